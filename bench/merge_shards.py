#!/usr/bin/env python3
"""Synthetic shard reports and caches for bench/merge_scale.sh: RECORDS
files of an archive split into SHARDS shards as `quorvel --shard K/N`
splits them (the same path hash), each shard's JSON lines report (its
files in list order, then its summary with the run's id) and its cache
(verdicts and shard keys in the program's layout).

    bench/merge_shards.py OUT_DIR SHARDS RECORDS
"""
import json
import os
import sqlite3
import sys

MASK = (1 << 64) - 1


def shard_hash(key):
    """The program's ShardHash: FNV-1a over the bytes, then MurmurHash3's
    64-bit finaliser."""
    h = 14695981039346656037
    for byte in key:
        h = ((h ^ byte) * 1099511628211) & MASK
    h ^= h >> 33
    h = (h * 0xFF51AFD7ED558CCD) & MASK
    h ^= h >> 33
    h = (h * 0xC4CEB9FE1A85EC53) & MASK
    h ^= h >> 33
    return h


# The cache's layout as the program writes it (layout 2), so that the merge
# takes these caches for its own.
SCHEMA = """
CREATE TABLE verdicts ( path BLOB NOT NULL, mode TEXT NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, fingerprint TEXT NOT NULL, outcome TEXT NOT NULL, errors INTEGER NOT NULL, warnings INTEGER NOT NULL, digest TEXT NOT NULL DEFAULT '', checked_at INTEGER NOT NULL DEFAULT 0, module_versions TEXT NOT NULL DEFAULT '', problems TEXT NOT NULL DEFAULT '', PRIMARY KEY (path, mode));
CREATE TABLE setups ( config BLOB NOT NULL, options TEXT NOT NULL, fingerprint TEXT NOT NULL, module_dirs TEXT NOT NULL, modules TEXT NOT NULL, PRIMARY KEY (config, options));
CREATE TABLE shard_keys ( path BLOB NOT NULL PRIMARY KEY, shard_key BLOB NOT NULL);
PRAGMA user_version = 2;
"""


def main(out, shards, records):
    os.makedirs(out, exist_ok=True)
    reports = [open(os.path.join(out, f"shard-{k}.jsonl"), "w")
               for k in range(1, shards + 1)]
    rows = [[] for _ in range(shards)]
    for index in range(records):
        key = f"disc {index // 1000:05d}/track {index:08d}.flac"
        path = "/archive/" + key
        shard = shard_hash(key.encode()) % shards
        reports[shard].write(json.dumps(
            {"path": path, "outcome": "clean", "errors": 0, "warnings": 0,
             "lines": [],
             "index": index}, separators=(",", ":")) + "\n")
        rows[shard].append((path.encode(), key.encode()))
    for number, report in enumerate(reports, 1):
        files = len(rows[number - 1])
        report.write(json.dumps({"summary": {
            "files": files, "clean": files, "warnings": 0, "errors": 0,
            "unreadable": 0, "failed": 0, "ignored": 0, "skipped": 0,
            "untyped": 0, "complete": True, "exit_status": 0,
            "shard": f"{number}/{shards}", "run_id": "bench",
            "started": "2027-01-02T10:00:00Z",
            "ended": "2027-01-02T11:00:00Z"}}, separators=(",", ":")) + "\n")
        report.close()
        db = sqlite3.connect(os.path.join(out, f"cache-{number}.db"))
        db.executescript(SCHEMA)
        db.executemany(
            "INSERT INTO verdicts VALUES (?, 'quick', 1000, 1, 'fp', 'clean',"
            " 0, 0, '', 1798884000, '', '')",
            [(path,) for path, _ in rows[number - 1]])
        db.executemany("INSERT INTO shard_keys VALUES (?, ?)", rows[number - 1])
        db.commit()
        db.close()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
