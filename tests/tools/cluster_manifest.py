#!/usr/bin/env python3
"""The Kubernetes recipe checked offline: kubectl's client dry-run needs an
API server to look its kinds up, so the manifest is read here against the
fields its Jobs and claims must have, and the pods' commands are run under
sh with a stand-in quorvel that records its arguments.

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

    for failure in failures:
        print("FAIL", failure)
    print(f"{len(documents)} documents checked, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
