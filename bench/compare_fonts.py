#!/usr/bin/python3
"""FontCheck against ots-sanitize, ttx and fc-validate on real fonts.

    bench/compare_fonts.py BUILD_DIR WORK_DIR FONT...

Checks every font as it is, then two damaged copies of each: cut at 60 %
of its length, and 64 bytes overwritten with 0x5A in the middle of its
outlines (the `glyf` or `CFF ` table; in a WOFF, WOFF2 or collection the
middle of the file). A tool catches a file when it exits with a failure
(quorvel: when the file's report has an error). Prints, per kind of font,
the intact files each tool flags (false alarms) and the damaged ones it
catches, then the times of each tool over all files, side by side."""
import json
import os
import shutil
import struct
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

build, work, fonts = sys.argv[1], sys.argv[2], sys.argv[3:]
config = os.path.join(work, "fonts.ini")
os.makedirs(work, exist_ok=True)
with open(os.path.join(build, "share/quorvel/quorvel.ini")) as shipped:
    text = shipped.read()
text = text.replace(
    "ModPath = ", "ModPath = " + os.path.join(os.path.abspath(build),
                                            "lib/quorvel/modules") + ";", 1)
with open(config, "w") as out:
    out.write(text)


def outline_range(data):
    """The byte range of the outlines of a single TrueType/OpenType font."""
    if data[:4] not in (b"\0\1\0\0", b"OTTO", b"true"):
        return None
    tables = struct.unpack(">H", data[4:6])[0]
    for t in range(tables):
        tag, _, offset, length = struct.unpack(
            ">4sIII", data[12 + 16 * t:28 + 16 * t])
        if tag in (b"glyf", b"CFF ", b"CFF2"):
            return offset, length
    return None


def damaged_copies(path, index):
    data = open(path, "rb").read()
    name = "%04d-%s" % (index, os.path.basename(path))
    cut = os.path.join(work, "cut", name)
    with open(cut, "wb") as out:
        out.write(data[:len(data) * 6 // 10])
    where = outline_range(data)
    middle = (where[0] + where[1] // 2) if where else len(data) // 2
    block = bytearray(data)
    block[middle:middle + 64] = b"\x5a" * len(block[middle:middle + 64])
    overwritten = os.path.join(work, "block", name)
    with open(overwritten, "wb") as out:
        out.write(block)
    return cut, overwritten


def kind_of(path):
    return os.path.splitext(path)[1].lower().lstrip(".")


def run_quorvel(paths):
    start = time.monotonic()
    listing = os.path.join(work, "list.txt")
    with open(listing, "w") as out:
        out.write("\n".join(paths) + "\n")
    result = subprocess.run(
        [os.path.join(build, "bin/quorvel"), "-c", config, "-j6",
         "--format", "jsonl", "--files-from", listing],
        capture_output=True, text=True)
    caught = set()
    for line in result.stdout.splitlines():
        record = json.loads(line)
        if record.get("path") and record.get("errors", 0) > 0:
            caught.add(record["path"])
    return caught, time.monotonic() - start


def peer_command(tool, path):
    scratch = os.path.join(work, "out", os.path.basename(path))
    if tool == "ots-sanitize":
        return ["ots-sanitize", path, scratch]
    if tool == "ttx":
        return ["ttx", "-q", "-o", scratch + ".ttx", path]
    return ["fc-validate", path]


def run_peer(tool, paths):
    start = time.monotonic()

    def one(path):
        result = subprocess.run(peer_command(tool, path),
                                capture_output=True)
        return path, result.returncode != 0

    with ThreadPoolExecutor(6) as pool:
        caught = {path for path, bad in pool.map(one, paths) if bad}
    return caught, time.monotonic() - start


for folder in ("cut", "block", "out"):
    shutil.rmtree(os.path.join(work, folder), ignore_errors=True)
    os.makedirs(os.path.join(work, folder))
intact = [os.path.abspath(path) for path in fonts]
cuts, blocks = [], []
for index, path in enumerate(intact):
    cut, block = damaged_copies(path, index)
    cuts.append(cut)
    blocks.append(block)
everything = intact + cuts + blocks
tools = ["quorvel", "ots-sanitize", "ttx", "fc-validate"]
caught, seconds = {}, {}
caught["quorvel"], seconds["quorvel"] = run_quorvel(everything)
for tool in tools[1:]:
    caught[tool], seconds[tool] = run_peer(tool, everything)

kinds = sorted({kind_of(path) for path in intact})
print("| kind | fonts | false alarms: quorvel / ots / ttx / fc-validate "
      "| cut at 60 %: caught | 64 bytes overwritten: caught "
      "| damaged caught by the peers together |")
print("|---|---|---|---|---|---|")
for kind in kinds + ["all"]:
    pick = [i for i, path in enumerate(intact)
            if kind == "all" or kind_of(path) == kind]

    def count(tool, group):
        return sum(1 for i in pick if group[i] in caught[tool])

    alarms = " / ".join(str(count(tool, intact)) for tool in tools)
    cut = " / ".join(str(count(tool, cuts)) for tool in tools)
    block = " / ".join(str(count(tool, blocks)) for tool in tools)
    together = sum(1 for i in pick for group in (cuts, blocks)
                   if any(group[i] in caught[tool] for tool in tools[1:]))
    print("| %s | %d | %s | %s | %s | %d of %d (quorvel %d) |" % (
        kind, len(pick), alarms, cut, block, together, 2 * len(pick),
        count("quorvel", cuts) + count("quorvel", blocks)))
print()
print("Times over all %d files (6 at a time): %s" % (len(everything), ", ".join(
    "%s %.1f s" % (tool, seconds[tool]) for tool in tools)))
missed = [group[i] for i in range(len(intact)) for group in (cuts, blocks)
          if group[i] not in caught["quorvel"]
          and any(group[i] in caught[tool] for tool in tools[1:])]
if missed:
    print("Caught by a peer, not by quorvel:", *missed, sep="\n  ")
alarms = [path for path in intact if path in caught["quorvel"]]
if alarms:
    print("quorvel's false alarms:", *alarms, sep="\n  ")
