#!/usr/bin/env python3
"""The Kubernetes recipe checked offline: kubectl's client dry-run needs an
API server to look its kinds up, so the manifest is read here against the
fields its Jobs and claims must have, and the pods' commands are run under
sh with a stand-in quorvel that records its arguments. Every field is also
checked against the API's types as the Kubernetes Python client
(python3-kubernetes) models them, offline: its name, the type of its value
and the fields a kind requires; edits of the manifest that break each show
that the check refuses them.

Usage: cluster_manifest.py MANIFEST
"""
import os
import subprocess
import sys
import tempfile

try:
    import yaml
except ImportError:
    print("SKIPPED: PyYAML is not installed (Debian package python3-yaml)")
    sys.exit(77)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def require(mapping, path, kind):
    """The value at a dotted path, recording a failure when it is missing or
    not of the kind."""
    value = mapping
    for key in path.split("."):
        if not isinstance(value, dict) or key not in value:
            failures.append(f"{path} is missing")
            return kind()
        value = value[key]
    if not isinstance(value, kind):
        failures.append(f"{path} is a {type(value).__name__}, not {kind.__name__}")
        return kind()
    return value


# Fields of Kubernetes versions newer than the client's models, which the
# schema check names as not checked instead of refusing them.
NEWER_THAN_THE_MODELS = {
    ("V1JobSpec", "backoffLimitPerIndex"): "Kubernetes 1.28",
}

# The model of each kind of the manifest.
MODELS = {("v1", "PersistentVolumeClaim"): "V1PersistentVolumeClaim",
          ("batch/v1", "Job"): "V1Job"}


def check_schema(documents):
    """Each document's fields against the client's models; returns the
    fields it could not check."""
    from kubernetes import client
    unchecked = []
    scalars = {"str": str, "int": int, "bool": bool, "float": (int, float)}

    def walk(value, type_name, where):
        if type_name.startswith("list["):
            check(isinstance(value, list), f"{where}: not a list")
            for i, item in enumerate(value if isinstance(value, list) else []):
                walk(item, type_name[5:-1], f"{where}[{i}]")
        elif type_name.startswith("dict("):
            check(isinstance(value, dict), f"{where}: not a mapping")
            inner = type_name[5:-1].split(", ", 1)[1]
            for key, item in (value if isinstance(value, dict) else {}).items():
                walk(item, inner, f"{where}.{key}")
        elif type_name in scalars:
            check(isinstance(value, scalars[type_name])
                  and (type_name == "bool") == isinstance(value, bool),
                  f"{where}: {value!r} is not of type {type_name}")
        elif type_name != "object":
            model = getattr(client.models, type_name)
            if not isinstance(value, dict):
                check(False, f"{where}: not a {type_name}")
                return
            attributes = {json: attr for attr, json in model.attribute_map.items()}
            present = {}
            for key, item in value.items():
                if (type_name, key) in NEWER_THAN_THE_MODELS:
                    unchecked.append(f"{where}.{key} ("
                                     f"{NEWER_THAN_THE_MODELS[(type_name, key)]})")
                elif key not in attributes:
                    check(False, f"{where}.{key}: not a field of {type_name}")
                else:
                    present[attributes[key]] = item
                    walk(item, model.openapi_types[attributes[key]],
                         f"{where}.{key}")
            # The model's own check: the fields it requires.
            try:
                model(**present)
            except ValueError as error:
                check(False, f"{where}: {error}")

    for doc in documents:
        kind = (doc.get("apiVersion"), doc.get("kind"))
        name = doc.get("metadata", {}).get("name")
        check(kind in MODELS, f"{name}: a kind the check does not know: {kind}")
        if kind in MODELS:
            walk(doc, MODELS[kind], f"{kind[1]} {name}")
    return unchecked


# Edits of the manifest that the schema check must refuse, with a part of
# its message.
SCHEMA_FAULTS = [
    ("completionMode: Indexed", "completionsMode: Indexed",
     "completionsMode: not a field of V1JobSpec"),
    ("completions: 8", 'completions: "8"', "'8' is not of type int"),
    ("readOnly: true", 'readOnly: "yes"', "'yes' is not of type bool"),
    ("- name: quorvel\n          image:", "- image:",
     "Invalid value for `name`, must not be `None`"),
]


def schema_faults_missed(text):
    """The edits of SCHEMA_FAULTS that the schema check lets through."""
    global failures
    missed = []
    kept = failures
    for old, new, message in SCHEMA_FAULTS:
        failures = []
        check(old in text, f"the manifest holds {old!r}")
        edited = text.replace(old, new, 1)
        check_schema([d for d in yaml.safe_load_all(edited) if d is not None])
        if not any(message in failure for failure in failures):
            missed.append(f"{new!r}: {failures}")
    failures = kept
    return missed


def run_command(container, env, stand_in_dir):
    """Runs the container's command under sh with quorvel replaced; returns
    the argument lists it was called with."""
    record = os.path.join(stand_in_dir, "calls")
    if os.path.exists(record):
        os.remove(record)
    command = container.get("command", [])
    check(command[:2] == ["sh", "-c"], f"{container.get('name')}: command is sh -c")
    full_env = dict(os.environ, PATH=stand_in_dir + ":" + os.environ["PATH"], **env)
    subprocess.run(command, env=full_env, check=False)
    if not os.path.exists(record):
        return []
    with open(record) as calls:
        return [line.rstrip("\n").split("\x1f")[:-1] for line in calls]


def main(manifest):
    with open(manifest) as f:
        documents = [d for d in yaml.safe_load_all(f) if d is not None]
    by_name = {}
    for doc in documents:
        for key in ("apiVersion", "kind"):
            check(isinstance(doc.get(key), str), f"a document without {key}")
        name = require(doc, "metadata.name", str)
        check(isinstance(require(doc, "metadata.labels.step", str), str), name)
        by_name[(doc.get("kind"), name)] = doc

    claims = {n for (k, n) in by_name if k == "PersistentVolumeClaim"}
    check(claims == {"archive", "quorvel-results"}, f"the claims are {claims}")
    results = by_name.get(("PersistentVolumeClaim", "quorvel-results"), {})
    check(require(results, "spec.accessModes", list) == ["ReadWriteMany"],
          "the results claim is ReadWriteMany")
    for claim in claims:
        doc = by_name[("PersistentVolumeClaim", claim)]
        check(doc.get("apiVersion") == "v1", f"{claim}: apiVersion v1")
        require(doc, "spec.resources.requests.storage", str)

    shards = by_name.get(("Job", "quorvel-shards"), {})
    merge = by_name.get(("Job", "quorvel-merge"), {})
    for job in (shards, merge):
        check(job.get("apiVersion") == "batch/v1", "Jobs are batch/v1")
        pod = require(job, "spec.template.spec", dict)
        check(pod.get("restartPolicy") == "Never", "restartPolicy Never")
        volumes = {v["name"]: v for v in pod.get("volumes", [])}
        for volume in volumes.values():
            claim = volume.get("persistentVolumeClaim", {}).get("claimName")
            check(claim in claims, f"volume {volume['name']} names claim {claim}")
        for container in pod.get("containers", []):
            for mount in container.get("volumeMounts", []):
                check(mount["name"] in volumes, f"mount {mount['name']}")
    check(require(shards, "spec.completionMode", str) == "Indexed",
          "the shards Job is Indexed")
    completions = require(shards, "spec.completions", int)
    run_id_source = None
    container = require(shards, "spec.template.spec", dict).get("containers", [{}])[0]
    for variable in container.get("env", []):
        if variable["name"] == "QUORVEL_RUN_ID":
            run_id_source = variable.get("valueFrom", {}).get("fieldRef", {}).get("fieldPath")
    check(run_id_source == "metadata.labels['batch.kubernetes.io/controller-uid']",
          f"QUORVEL_RUN_ID comes from the Job's uid, not {run_id_source}")

    with tempfile.TemporaryDirectory() as scratch:
        stand_in = os.path.join(scratch, "quorvel")
        with open(stand_in, "w") as f:
            # Records its arguments and makes the report it is told to.
            f.write('#!/bin/sh\nout=\nfor a in "$@"; do printf "%s\\037" "$a"; '
                    '[ "$out" = next ] && out=$a; [ "$a" = -o ] && out=next; '
                    f'done >> "{scratch}/calls"\necho >> "{scratch}/calls"\n'
                    ': > "$out"\n')
        os.chmod(stand_in, 0o755)
        results_dir = os.path.join(scratch, "results")
        mounted = container["command"][2].replace("/results", results_dir)
        outputs = []
        for index in range(completions):
            for only, runs in (("", True), ("3 5", index + 1 in (3, 5))):
                calls = run_command(dict(container, command=["sh", "-c", mounted]),
                                    {"JOB_COMPLETION_INDEX": str(index),
                                     "QUORVEL_RUN_ID": "uid-1",
                                     "QUORVEL_SHARDS": only}, scratch)
                check(len(calls) == (1 if runs else 0),
                      f"index {index} with QUORVEL_SHARDS='{only}': {calls}")
                if not calls or only:
                    continue
                args = calls[0]
                for option in ("--isolate", "--exit-zero-when-complete"):
                    check(option in args, f"the shards run with {option}")
                check(args[args.index("--shard-count") + 1] == str(completions),
                      "--shard-count is the Job's completions")
                outputs.append(args[args.index("-o") + 1])
        check(outputs == [f"{results_dir}/run-uid-1/shard-{k}.jsonl"
                          for k in range(1, completions + 1)],
              f"the shards' reports are named by their numbers: {outputs}")

        merge_container = require(merge, "spec.template.spec", dict).get("containers", [{}])[0]
        merged = merge_container["command"][2].replace("/results", results_dir)
        calls = run_command(dict(merge_container, command=["sh", "-c", merged]),
                            {}, scratch)
        check(len(calls) == 1 and calls[0][0] == "merge"
              and f"{results_dir}/run-uid-1/shard-8.jsonl" in calls[0],
              f"the merge takes the run's shards: {calls}")

    try:
        unchecked = check_schema(documents)
        print("checked against the API's types of the Kubernetes Python "
              "client; not checked, newer than its models: "
              + (", ".join(unchecked) or "nothing"))
        with open(manifest) as f:
            for missed in schema_faults_missed(f.read()):
                check(False, f"the schema check let an edit through: {missed}")
    except ImportError:
        print("NOT checked against the API's types: the Kubernetes Python "
              "client (Debian package python3-kubernetes) is not installed")

    for failure in failures:
        print("FAIL", failure)
    print(f"{len(documents)} documents checked, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
