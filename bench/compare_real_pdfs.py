#!/usr/bin/env python3
"""PdfCheck on real PDFs from Debian documentation packages, against the
PDF tools that read them: qpdf --check, pdftoppm (poppler), Ghostscript's
nullpage device and mutool draw.

  compare_real_pdfs.py gather CACHE          download the packages, unpack
                                             their PDFs (needs the mirror;
                                             PACKAGES="a b" for others)
  compare_real_pdfs.py peers CACHE           the peers' verdicts on every PDF
                                             and on damaged copies of those
                                             every peer calls clean
  compare_real_pdfs.py measure CACHE BUILD   quorvel's verdicts, quick and
                                             full, and the table

The peers' verdicts are kept in CACHE/peers.json, so a changed PdfCheck is
measured again with `measure` alone. Nothing here runs in CI.
"""
import concurrent.futures
import glob
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

PACKAGES = """asymptote-doc auto-multiple-choice-doc-pdf camlidl-doc dblatex-doc
docbook-xsl-doc-pdf engauge-digitizer-doc erlang-doc freefem-doc gcl-doc
ghostscript-doc gnuplot-doc gri-pdf-doc lilypond-doc-pdf maxima-doc octave-doc
python-reportlab-doc r-doc-pdf texlive-fonts-recommended-doc
texlive-humanities-doc texlive-latex-base-doc texlive-latex-recommended-doc
texlive-metapost-doc""".split()
# Another set of packages, for files the checks were not tuned on.
PACKAGES = os.environ.get("PACKAGES", " ".join(PACKAGES)).split()

JOBS = int(os.environ.get("JOBS", "6"))
PEER_TIMEOUT = 120


def gather(cache):
    debs = os.path.join(cache, "debs")
    pdfs = os.path.join(cache, "intact")
    os.makedirs(debs, exist_ok=True)
    os.makedirs(pdfs, exist_ok=True)
    missing = [p for p in PACKAGES
               if not glob.glob(os.path.join(debs, p + "_*.deb"))]
    if missing:
        subprocess.run(["apt-get", "download"] + missing, cwd=debs, check=True)
    for package in PACKAGES:
        deb = sorted(glob.glob(os.path.join(debs, package + "_*.deb")))[-1]
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
            for root, _, names in os.walk(unpacked):
                for name in names:
                    if not name.lower().endswith(".pdf"):
                        continue
                    path = os.path.join(root, name)
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    with open(path, "rb") as f:
                        digest = hashlib.sha1(f.read()).hexdigest()[:12]
                    shutil.copyfile(path, os.path.join(
                        pdfs, "%s__%s.pdf" % (package, digest)))
    print(len(os.listdir(pdfs)), "PDFs in", pdfs)


def run(command):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT,
                              timeout=PEER_TIMEOUT)
    except subprocess.TimeoutExpired:
        return True, "timeout"
    text = done.stdout.decode("utf-8", "replace")
    return done.returncode != 0, text


def peer_verdicts(path):
    """True where the peer complains, with its first line."""
    verdicts = {}
    failed, text = run(["qpdf", "--check", path])
    verdicts["qpdf"] = failed or "WARNING" in text
    with tempfile.TemporaryDirectory() as out:
        failed, text = run(["pdftoppm", "-r", "10", path,
                            os.path.join(out, "p")])
    verdicts["pdftoppm"] = failed or bool(text.strip())
    failed, text = run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                        "-sDEVICE=nullpage", path])
    verdicts["gs"] = failed or bool(re.search(r"error|\*\*\*\*", text, re.I))
    failed, text = run(["mutool", "draw", "-q", "-r", "10", path])
    # Said on every file by a build without colour management.
    text = text.replace("warning: ICC support is not available", "")
    verdicts["mutool"] = failed or bool(
        re.search(r"error|warning", text, re.I))
    return path, verdicts


def damage(source, target_dir):
    """Three damaged copies: cut at 60 %, 512 random bytes at half, and
    three bytes flipped inside a Flate stream's data."""
    with open(source, "rb") as f:
        data = f.read()
    rng = random.Random(os.path.basename(source))
    base = os.path.join(target_dir, os.path.basename(source)[:-4])
    copies = {}
    copies[base + ".cut.pdf"] = data[: len(data) * 6 // 10]
    at = len(data) // 2
    copies[base + ".block.pdf"] = (data[:at] + bytes(
        rng.randrange(256) for _ in range(512)) + data[at + 512:])
    streams = [m.end() for m in re.finditer(
        rb"/FlateDecode[^>]*>>\s*stream\r?\n", data)]
    streams = [s for s in streams if data.find(b"endstream", s) - s > 64]
    if streams:
        start = streams[len(streams) // 2]
        end = data.find(b"endstream", start)
        flipped = bytearray(data)
        for _ in range(3):
            flipped[rng.randrange(start + 16, end - 16)] ^= 0x5A
        copies[base + ".flate.pdf"] = bytes(flipped)
    for path, content in copies.items():
        with open(path, "wb") as f:
            f.write(content)
    return list(copies)


def peers(cache):
    intact = sorted(glob.glob(os.path.join(cache, "intact", "*.pdf")))
    store = os.path.join(cache, "peers.json")
    verdicts = {}
    if os.path.exists(store):
        with open(store) as f:
            verdicts = json.load(f)
    damaged_dir = os.path.join(cache, "damaged")
    os.makedirs(damaged_dir, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        todo = [p for p in intact if p not in verdicts]
        for path, v in pool.map(peer_verdicts, todo):
            verdicts[path] = v
        damaged = []
        for path in intact:
            if not any(verdicts[path].values()):
                damaged += damage(path, damaged_dir)
        todo = [p for p in damaged if p not in verdicts]
        for path, v in pool.map(peer_verdicts, todo):
            verdicts[path] = v
    with open(store, "w") as f:
        json.dump(verdicts, f, indent=0, sort_keys=True)
    print(len(intact), "intact,", len(damaged), "damaged copies")


def quorvel(build, paths, full):
    with tempfile.NamedTemporaryFile("w", suffix=".lst") as listing:
        listing.write("\n".join(paths) + "\n")
        listing.flush()
        command = [os.path.join(build, "bin", "quorvel"), "--format", "jsonl",
                   "-j", str(JOBS), "--isolate", "--files-from", listing.name]
        if full:
            command.append("--full")
        done = subprocess.run(command, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    outcome = {}
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        record = json.loads(line)
        if "path" in record:
            outcome[record["path"]] = record
    return outcome


def measure(cache, build):
    with open(os.path.join(cache, "peers.json")) as f:
        verdicts = json.load(f)
    intact = [p for p in verdicts if "/intact/" in p]
    damaged = [p for p in verdicts if "/damaged/" in p]
    names = ["qpdf", "pdftoppm", "gs", "mutool"]
    print("| | files | quorvel quick | quorvel full | " +
          " | ".join(names) + " |")
    print("|---|---:|---:|---:|" + "---:|" * len(names))
    results = {mode: quorvel(build, intact + damaged, mode == "full")
               for mode in ("quick", "full")}

    def error(mode, path):
        record = results[mode].get(path)
        return record is None or record["errors"] > 0

    clean = [p for p in intact if not any(verdicts[p].values())]
    row = ["false alarms (errors on files every peer calls clean)",
           str(len(clean))]
    for mode in ("quick", "full"):
        row.append(str(sum(error(mode, p) for p in clean)))
    for name in names:
        row.append(str(sum(verdicts[p][name] for p in clean)))
    print("| " + " | ".join(row) + " |")
    caught_by_peer = [p for p in damaged if any(verdicts[p].values())]
    row = ["damaged copies caught", str(len(damaged))]
    for mode in ("quick", "full"):
        n = sum(error(mode, p) for p in damaged)
        row.append("%d (%.1f %%)" % (n, 100.0 * n / max(len(damaged), 1)))
    for name in names:
        n = sum(verdicts[p][name] for p in damaged)
        row.append("%d (%.1f %%)" % (n, 100.0 * n / max(len(damaged), 1)))
    print("| " + " | ".join(row) + " |")
    for mode in ("quick", "full"):
        misses = [p for p in caught_by_peer if not error(mode, p)]
        print("%s: %d misses of %d copies a peer catches" %
              (mode, len(misses), len(caught_by_peer)))
        for p in misses[:20]:
            print("  miss", os.path.basename(p),
                  [n for n in names if verdicts[p][n]])
        for p in clean:
            if error(mode, p):
                record = results[mode].get(p, {})
                print("  false alarm", os.path.basename(p),
                      json.dumps(record.get("lines", [])[:2]))
    other = [p for p in intact if any(verdicts[p].values())]
    print("intact files a peer complains about:", len(other))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    step, cache = sys.argv[1], sys.argv[2]
    if step == "gather":
        gather(cache)
    elif step == "peers":
        peers(cache)
    elif step == "measure" and len(sys.argv) == 4:
        measure(cache, sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
