#!/usr/bin/env python3
"""Every record quorvel --format jsonl writes holds to the published schema.

Runs the program with the scripted fixture modules on a small tree (a clean,
a damaged, a warned, an ignored and an untyped file, an empty one, a name
that is not UTF-8, a file named twice, a name that is not there) as a plain
run, as two shards, merged, with a cache, identifying, and cut short; then
validates each line. Skipped (77) without python3-jsonschema.

Usage: report_schema.py QUORVEL SCHEMA FIXTURE_DIR MODULE_SUFFIX
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(77)


def config(fixtures, suffix, record):
    return (
        "[Quorvel]\nModPath=" + fixtures + "\nIgnoreExt=*.skip\n"
        "DumpSuccessful=y\n[Quorvel.Modules]\n"
        f"Alpha{suffix}=*.good\nbeta{suffix}=*.bad\nDelta{suffix}=*.warn\n"
        f"Avi{suffix}=*.slow\n"
        "[Quorvel.Report]\nFormat.Report.Header=== report\n"
        "Format.Report.Footer=== end\nFormat.File.Header=%F: ok (%T)\n"
        "Format.File.ErrorHeader=%F: errors (%T)\n"
        "Format.File.WarningHeader=%F: warnings (%T)\n"
        "Format.File.Error=|  error: %x\nFormat.File.Warning=|  warning: %x\n"
        "Format.File.Unknown=%F: unmatched\n"
        "[beta]\nTestActions=error(3):damaged at %d s\nTestResult=1\n"
        "[Delta]\nTestActions=warning:odd header|message:looked\n"
        "TestResult=1\nIdentifyResult=0\nIdentifyActions=type:odd\n"
        f"[Avi]\nRecord={record}\nTestActions=sleep(30)\n"
    )


def main():
    quorvel, schema_path, fixtures = (os.path.abspath(a) for a in sys.argv[1:4])
    suffix = sys.argv[4]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    scratch = tempfile.mkdtemp(prefix="quorvel-schema-")
    record = os.path.join(scratch, "record.txt")
    ini = os.path.join(scratch, "quorvel.ini")
    with open(ini, "w", encoding="utf-8") as f:
        f.write(config(fixtures, suffix, record))
    tree = os.path.join(scratch, "tree")
    os.makedirs(os.path.join(tree, "sub"))
    files = {
        "a.good": b"fine",
        "b.bad": b"broken",
        "c.warn": b"odd",
        "d.skip": b"skipped",
        "e.unk": b"unknown",
        "empty.good": b"",
        "sub/f.good": b"fine too",
    }
    for name, data in files.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    with open(os.fsencode(tree) + b"/odd\xff.bad", "wb") as f:
        f.write(b"x")
    missing = os.path.join(scratch, "missing.good")
    twice = os.path.join(tree, "sub", "f.good")

    def run(*args, stop_after=None):
        argv = [quorvel, "-c", ini, *args]
        if stop_after is None:
            done = subprocess.run(argv, capture_output=True, check=False)
            return done.stdout, done.returncode
        child = subprocess.Popen(argv, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(record):
                with open(record, "rb") as f:
                    if stop_after.encode() in f.read():
                        break
            time.sleep(0.02)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=10)
        return out, child.returncode

    reports = {}
    reports["plain"] = run("--format", "jsonl", tree, twice, missing)
    for k in (1, 2):
        path = os.path.join(scratch, f"shard{k}.jsonl")
        out, status = run("--format", "jsonl", "--shard", f"{k}/2", "-o", path,
                          tree, twice, missing)
        with open(path, "rb") as f:
            reports[f"shard {k}/2"] = (f.read(), status)
    reports["merged"] = (
        subprocess.run(
            [quorvel, "merge", "--format", "jsonl",
             os.path.join(scratch, "shard1.jsonl"),
             os.path.join(scratch, "shard2.jsonl")],
            capture_output=True, check=False).stdout, 2)
    cache = os.path.join(scratch, "cache.db")
    run("--cache", cache, tree)
    reports["cached"] = run("--format", "jsonl", "--cache", cache, tree)
    reports["identify"] = run("--format", "jsonl", "--identify", tree)
    slow = os.path.join(scratch, "z.slow")
    with open(slow, "wb") as f:
        f.write(b"slow")
    reports["interrupted"] = run("--format", "jsonl", "-j", "1",
                                 os.path.join(tree, "a.good"), slow,
                                 stop_after="Avi Test file=")

    failures = 0
    checked = 0
    for name, (out, _status) in reports.items():
        lines = out.decode("utf-8").splitlines()
        if not lines or "summary" not in json.loads(lines[-1]):
            print(f"{name}: no summary record at the end", file=sys.stderr)
            failures += 1
        for number, line in enumerate(lines, 1):
            checked += 1
            errors = sorted(validator.iter_errors(json.loads(line)),
                            key=lambda e: e.path)
            for error in errors:
                failures += 1
                print(f"{name}, line {number}: {error.message}\n  {line}",
                      file=sys.stderr)

    # The schema tells a record that lacks what it promises: a file record
    # without its size, a problem without its words.
    plain = [json.loads(l) for l in reports["plain"][0].decode().splitlines()]
    damaged = next(r for r in plain if r.get("outcome") == "errors")
    for broken in ({k: v for k, v in damaged.items() if k != "size"},
                   dict(damaged, problems=[{"level": "error",
                                            "module": "beta"}]),
                   dict(damaged, outcome="damaged")):
        if validator.is_valid(broken):
            failures += 1
            print(f"the schema takes a broken record: {broken}",
                  file=sys.stderr)
    if damaged["problems"] != [{"level": "error", "module": "beta",
                                "text": "damaged at 3 s"}]:
        failures += 1
        print(f"the problems are not the module's words: {damaged}",
              file=sys.stderr)

    if failures:
        sys.exit(1)
    print(f"{checked} records of {len(reports)} reports hold to the schema")


if __name__ == "__main__":
    main()
