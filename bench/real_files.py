#!/usr/bin/env python3
"""Real-file benchmark: Debian packages' files, the peer tools' verdicts,
damaged copies, and quorvel's verdicts against them.

Steps (each reads what the one before left in the cache folder):
  fetch    download the listed packages (apt-get download, apt-get source
           --download-only), unpack them with dpkg-deb -x and keep every file
           whose name the configuration's module patterns match, once per
           content hash
  peers    run the peer tools on every file kept
  damage   make damaged copies of the files that every peer calls clean, and
           run the peers on them
  quorvel  run a quorvel build, quick and full, over both sets
  report   print the table per kind from the stored verdicts
  all      every step in turn

Downloaded code is never run: packages are only unpacked.
"""

import argparse
import concurrent.futures
import fnmatch
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(BENCH_DIR)
KIND_OF_MODULE = {
    "MediaCheck": "media",
    "FlacCheck": "flac",
    "ImageCheck": "image",
    "ArchiveCheck": "archive",
    "PdfCheck": "pdf",
}
KINDS = ["media", "flac", "image", "archive", "package", "pdf"]
DAMAGES = ["cut50", "cut90", "random-block", "zero-block", "flipped-bytes"]
# ZIP-based documents and packages, which ArchiveCheck tests with the rules
# of their kind: their own kind here, with their own peers and damages.
PACKAGE_SUFFIXES = (".docx", ".docm", ".xlsx", ".xlsm", ".pptx", ".pptm", ".3mf", ".odt", ".ods", ".odp",
                    ".odg", ".epub", ".jar", ".war", ".whl", ".apk", ".xpi", ".kmz", ".npz", ".cbz")
# A byte changed inside the largest deflated member, and the part the kind
# cannot do without taken out (the ZIP rewritten without it).
PACKAGE_DAMAGES = ["flipped-member", "removed-part"]
MODES = ["quick", "full"]


def log(*words):
    print("real_files:", *words, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- settings


def read_patterns(config_path):
    """Kind -> patterns, from the [Quorvel.Modules] section of a configuration."""
    patterns = {}
    section = None
    with open(config_path, encoding="utf-8") as config:
        for line in config:
            line = line.strip()
            if not line or line.startswith(";"):
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1].strip().lower()
                continue
            if section != "quorvel.modules" or "=" not in line:
                continue
            module, value = (part.strip() for part in line.split("=", 1))
            module = re.sub(r"@[A-Z_]+@", "", module)
            module = os.path.splitext(os.path.basename(module))[0]
            kind = KIND_OF_MODULE.get(module)
            if kind is None:
                continue
            words = re.split(r"[\s,;]+", re.sub(r"@[A-Z_]+@", "", value))
            patterns.setdefault(kind, []).extend(w.lower() for w in words if w)
    return patterns


def kind_of_name(name, patterns):
    lowered = name.lower()
    for kind in KINDS:
        for pattern in patterns.get(kind, []):
            if fnmatch.fnmatchcase(lowered, pattern):
                if kind == "archive" and lowered.endswith(PACKAGE_SUFFIXES):
                    return "package"
                return kind
    return None


def read_package_list(path):
    """(group, package) pairs; a package 'src:NAME' is a source package."""
    entries = []
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if len(words) < 2 or words[0] not in ("bench", "holdout"):
                raise SystemExit(f"{path}: not 'bench|holdout PACKAGE': {line}")
            entries.append((words[0], words[1]))
    return entries


# ---------------------------------------------------------------- running tools


# English messages, and file names in UTF-8 (bsdtar cannot convert names to
# the C locale's ASCII).
PEER_ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8", LANGUAGE="")


def run(command, timeout, stdin_path=None, keep=1 << 16, discard_stdout=False):
    """(returncode or None on time-out, start of stdout, start of stderr).

    The output goes to files of which only the first bytes are read: an
    extracting peer writes the whole contents to its standard output."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            process = subprocess.Popen(command, stdin=stdin, env=PEER_ENVIRONMENT, stdout=subprocess.DEVNULL if discard_stdout else out,
                                       stderr=err, start_new_session=True)
        except FileNotFoundError:
            return 127, b"", f"{command[0]}: not installed".encode()
        finally:
            if stdin_path:
                stdin.close()
        try:
            code = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.wait()
            code = None
        out.seek(0)
        err.seek(0)
        return code, out.read(keep), err.read(keep)


def first_line(data):
    """The first line that says something ("ERRORS:" alone, as 7z writes
    before its findings, does not)."""
    for line in data.decode("utf-8", "replace").splitlines():
        line = line.strip()
        if line and not re.fullmatch(r"(ERRORS?|WARNINGS?):?", line):
            return line[:300]
    return ""


# ---------------------------------------------------------------- peers

# How each peer reads a file; "{}" is the file. stderr_is_damage: the tool
# reports damage on standard error with status 0 (ffmpeg -v error), so any
# line there counts; error_words: only stderr lines with these words count;
# warning_status: the exit status by which the tool says it found only
# things to warn about; warning_lines: complaints that are warnings when
# every line of the complaint matches one of them.
PEERS = {
    "ffmpeg": dict(cmd=["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i", "{}", "-f", "null", "-"],
                   stderr_is_damage=True),
    "flac": dict(cmd=["flac", "-t", "-s", "{}"]),
    "pngcheck": dict(cmd=["pngcheck", "-q", "{}"]),
    "jpeginfo": dict(cmd=["jpeginfo", "-c", "{}"], stdout_words=["ERROR", "WARNING", "Corrupt", "Premature"]),
    "imagemagick": dict(cmd=["convert", "-regard-warnings", "{}", "null:"],
                        warning_lines=[r"iCCP: ", r"sRGB: ", r"profile", r"tEXt: ", r"zTXt: ", r"iTXt: "]),
    "gifsicle": dict(cmd=["gifsicle", "--info", "{}", "-o", "/dev/null"], stderr_is_damage=True),
    "dwebp": dict(cmd=["dwebp", "-quiet", "{}", "-pgm", "-o", "/dev/null"]),
    "tiffinfo": dict(cmd=["tiffinfo", "-D", "{}"], error_words=["error", "Error", "ERROR"]),
    "7z": dict(cmd=["7z", "t", "-p", "-bso0", "-bsp0", "{}"]),
    "bsdtar": dict(cmd=["bsdtar", "-xf", "{}", "-O"], discard_stdout=True),
    "gnutar": dict(cmd=["tar", "-xOf", "{}"], discard_stdout=True),
    "unzip": dict(cmd=["unzip", "-tqq", "-P", "", "{}"], warning_status=1),
    "gzip": dict(cmd=["gzip", "-t", "{}"]),
    "bzip2": dict(cmd=["bzip2", "-t", "{}"]),
    "xz": dict(cmd=["xz", "-t", "{}"]),
    "lzma": dict(cmd=["xz", "-t", "--format=lzma", "{}"]),
    "zstd": dict(cmd=["zstd", "-t", "-q", "{}"]),
    "lzip": dict(cmd=["lzip", "-t", "-q", "{}"]),
    "lz4": dict(cmd=["lz4", "-t", "-q", "{}"]),
    "cpio": dict(cmd=["cpio", "-it", "--quiet"], stdin=True, error_words=["cpio:"]),
    "qpdf": dict(cmd=["qpdf", "--check", "{}"], warning_status=3),
    "pdftoppm": dict(cmd=["pdftoppm", "-r", "10", "-gray", "{}", "{out}"], error_words=["Error", "error"]),
    # Debian's epubcheck is a jar that the kernel's binfmt may not run.
    "epubcheck": dict(cmd=["java", "-jar", "/usr/share/java/epubcheck.jar", "-q", "{}"]),
    # xmllint --noout on every XML part of a package: see xmllint_parts.
    "xmllint": dict(run=lambda path, timeout: xmllint_parts(path, timeout)),
}

# The members of a package that are XML by their name.
XML_PART_SUFFIXES = (".xml", ".rels", ".opf", ".ncx", ".xhtml", ".kml", ".model", ".rdf")


def xmllint_parts(path, timeout):
    """The package's XML parts extracted (by Python's zipfile, nothing run)
    and read by xmllint --noout --nonet; a ZIP that does not read is
    unzip's and 7z's to judge, so it is clean here. Empty parts and a Mac's
    resource forks are skipped."""
    import zipfile
    try:
        archive = zipfile.ZipFile(path)
        infos = [i for i in archive.infolist()
                 if i.filename.lower().endswith(XML_PART_SUFFIXES) and i.file_size > 0
                 and not i.filename.startswith("__MACOSX/") and not os.path.basename(i.filename).startswith("._")]
    except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError):
        return {"verdict": "clean", "line": ""}
    with tempfile.TemporaryDirectory(prefix="qv-xmllint-") as scratch:
        for number, info in enumerate(infos):
            try:
                data = archive.read(info)
            except Exception:  # a member that does not decode: unzip's to judge
                continue
            part = os.path.join(scratch, f"{number}.xml")
            with open(part, "wb") as out:
                out.write(data)
            code, _, err = run(["xmllint", "--noout", "--nonet", part], timeout)
            if code is None:
                return {"verdict": "timeout", "line": f"no verdict in {timeout} s"}
            if code != 0:
                return {"verdict": "damaged", "line": f"{info.filename}: " + first_line(err)}
    return {"verdict": "clean", "line": ""}


def image_format(path):
    with open(path, "rb") as image:
        head = image.read(16)
    if head.startswith(b"\x89PNG"):
        return "png"
    if head.startswith(b"\xff\xd8"):
        return "jpeg"
    if head.startswith(b"GIF8"):
        return "gif"
    if head[:4] == b"RIFF" and head[8:12] == b"WEBP":
        return "webp"
    if head[:4] in (b"II*\0", b"MM\0*"):
        return "tiff"
    if head[:2] == b"BM":
        return "bmp"
    return "other"


ARCHIVE_PEERS = [
    # (name suffixes, peers); the first entry whose suffix ends the name wins.
    ((".tar.gz", ".tgz"), ["gzip", "gnutar", "bsdtar", "7z"]),
    ((".tar.bz2", ".tbz", ".tbz2"), ["bzip2", "gnutar", "bsdtar", "7z"]),
    ((".tar.xz", ".txz"), ["xz", "gnutar", "bsdtar", "7z"]),
    ((".tar.zst", ".tzst"), ["zstd", "gnutar", "bsdtar"]),
    ((".tar.lz", ".tlz"), ["lzip", "gnutar", "bsdtar"]),
    ((".tar",), ["gnutar", "bsdtar", "7z"]),
    ((".zip",), ["unzip", "7z", "bsdtar"]),
    ((".7z",), ["7z", "bsdtar"]),
    ((".gz",), ["gzip", "7z"]),
    ((".bz2",), ["bzip2", "7z"]),
    ((".xz",), ["xz", "7z"]),
    ((".lzma",), ["lzma", "7z"]),
    ((".zst",), ["zstd"]),
    ((".lz",), ["lzip"]),
    ((".lz4",), ["lz4"]),
    ((".cpio",), ["cpio", "bsdtar", "7z"]),
    ((".iso",), ["7z", "bsdtar"]),
]


def peers_for(kind, path):
    if kind == "media":
        return ["ffmpeg"]
    if kind == "flac":
        return ["flac", "ffmpeg"]
    if kind == "pdf":
        return ["qpdf", "pdftoppm"]
    if kind == "image":
        special = {
            "png": ["pngcheck"],
            "jpeg": ["jpeginfo"],
            "gif": ["gifsicle"],
            "webp": ["dwebp"],
            "tiff": ["tiffinfo"],
        }.get(image_format(path), [])
        return special + ["imagemagick"]
    lowered = path.lower()
    if kind == "package":
        # An Android package's .xml members are compiled binary XML.
        if lowered.endswith(".apk"):
            return ["unzip", "7z"]
        return ["unzip", "7z", "xmllint"] + (["epubcheck"] if lowered.endswith(".epub") else [])
    for suffixes, peers in ARCHIVE_PEERS:
        if lowered.endswith(suffixes):
            return peers
    return ["7z", "bsdtar"]


def run_peer(name, path, timeout):
    """{"verdict": clean|damaged|timeout, "line": first line of the complaint}."""
    peer = PEERS[name]
    if "run" in peer:
        return peer["run"](path, timeout)
    with tempfile.TemporaryDirectory(prefix="qv-peer-") as scratch:
        command = [part.replace("{}", path).replace("{out}", os.path.join(scratch, "p")) for part in peer["cmd"]]
        code, out, err = run(command, timeout, stdin_path=path if peer.get("stdin") else None,
                             discard_stdout=peer.get("discard_stdout", False))
    if code is None:
        return {"verdict": "timeout", "line": f"no verdict in {timeout} s"}
    complaint = b""
    if peer.get("stderr_is_damage") and err.strip():
        complaint = err
    words = peer.get("error_words")
    if words:
        lines = [l for l in err.splitlines() if any(w.encode() in l for w in words)]
        if lines:
            complaint = b"\n".join(lines)
    stdout_words = peer.get("stdout_words")
    if stdout_words:
        lines = [l for l in out.splitlines() if any(w.encode() in l for w in stdout_words)]
        if lines:
            complaint = b"\n".join(lines)
    if code != 0 and not complaint:
        complaint = err if err.strip() else out
        if not complaint.strip():
            complaint = f"exit status {code}".encode()
    if not complaint:
        return {"verdict": "clean", "line": ""}
    lines = [l for l in complaint.decode("utf-8", "replace").splitlines() if l.strip()]
    patterns = peer.get("warning_lines")
    if (code is not None and code == peer.get("warning_status")) or (
            patterns and all(any(re.search(p, l) for p in patterns) for l in lines)):
        return {"verdict": "warning", "line": first_line(complaint)}
    return {"verdict": "damaged", "line": first_line(complaint)}


def judge(entry, timeout):
    verdicts = {name: run_peer(name, entry["path"], timeout) for name in peers_for(entry["kind"], entry["path"])}
    return dict(entry, peers=verdicts)


# Peers that judge a file against its format's rules rather than its
# integrity: every EPUB in Debian breaks one of epubcheck's, so they do not
# keep a file out of the damage sample (its verdicts still count).
VALIDATORS = {"epubcheck"}


def all_clean(entry, ignoring=()):
    """No peer found damage and every peer gave a verdict (a warning counts as clean)."""
    return all(v["verdict"] in ("clean", "warning") for name, v in entry["peers"].items() if name not in ignoring)


def any_damaged(entry):
    return any(v["verdict"] == "damaged" for v in entry["peers"].values())


# ---------------------------------------------------------------- producers


def producer_of(kind, path):
    """Who made the file, where that is cheap to read; empty otherwise."""
    try:
        if kind == "pdf":
            with open(path, "rb") as pdf:
                data = pdf.read(1 << 20)
                if os.path.getsize(path) > len(data):
                    pdf.seek(max(0, os.path.getsize(path) - (1 << 20)))
                    data += pdf.read()
            found = re.search(rb"/Producer\s*\(((?:[^()\\]|\\.){0,120})\)", data)
            return found.group(1).decode("latin-1") if found else ""
        if kind in ("media", "flac"):
            code, out, _ = run(["ffprobe", "-v", "quiet", "-of", "json", "-show_entries",
                                "format=format_name:format_tags=encoder:stream=codec_name:stream_tags=encoder",
                                path], 30)
            if code != 0:
                return ""
            info = json.loads(out or b"{}")
            fmt = info.get("format", {})
            codecs = ",".join(s.get("codec_name", "?") for s in info.get("streams", []))
            encoders = {fmt.get("tags", {}).get("encoder", "")}
            encoders |= {s.get("tags", {}).get("encoder", "") for s in info.get("streams", [])}
            encoder = ";".join(sorted(e for e in encoders if e))
            return " ".join(p for p in (fmt.get("format_name", ""), codecs, encoder) if p)[:200]
        if kind == "package":
            return package_producer(path)
        if kind == "image":
            with open(path, "rb") as image:
                data = image.read(1 << 16)
            found = re.search(rb"Software\0([ -~]{1,80})", data) or re.search(rb"(GIMP|Adobe [ -~]{0,40}|ImageMagick|Inkscape)", data)
            return (image_format(path) + " " + (found.group(1).decode("latin-1") if found else "")).strip()
    except (OSError, ValueError):
        return ""
    return ""


def package_producer(path):
    """The application a package names as its maker, where its kind says."""
    import zipfile
    try:
        archive = zipfile.ZipFile(path)
        names = set(archive.namelist())
        for part, pattern in (("docProps/app.xml", rb"<Application>([^<]{1,80})</Application>"),
                              ("meta.xml", rb"<meta:generator>([^<]{1,80})</meta:generator>"),
                              ("META-INF/MANIFEST.MF", rb"Created-By: ([^\r\n]{1,80})")):
            if part in names:
                found = re.search(pattern, archive.read(part))
                if found:
                    return found.group(1).decode("utf-8", "replace")
        for name in names:
            if name.endswith(".dist-info/WHEEL"):
                found = re.search(rb"Generator: ([^\r\n]{1,80})", archive.read(name))
                return found.group(1).decode("utf-8", "replace") if found else ""
            if name.endswith(".opf"):
                found = re.search(rb'name="generator" content="([^"]{1,80})"', archive.read(name))
                return found.group(1).decode("utf-8", "replace") if found else ""
    except Exception:  # any package that does not read has no producer to tell
        return ""
    return ""


# ---------------------------------------------------------------- steps


def manifest_path(cache, group, damaged=False):
    return os.path.join(cache, group, "damaged.jsonl" if damaged else "manifest.jsonl")


def read_jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()]


def write_jsonl(path, entries):
    """The manifest as JSON lines, and beside it as a table (NAME.tsv) to read or grep."""
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        for entry in entries:
            out.write(json.dumps(entry, ensure_ascii=False, sort_keys=True) + "\n")
    os.replace(temporary, path)
    columns = ["path", "kind", "size", "sha256", "damage", "package", "version", "producer", "source"]
    with open(os.path.splitext(path)[0] + ".tsv", "w", encoding="utf-8") as table:
        table.write("\t".join(columns + ["peers"]) + "\n")
        for entry in entries:
            peers = "; ".join(f"{name} {v['verdict']}" + (f": {v['line']}" if v["line"] else "")
                              for name, v in entry.get("peers", {}).items())
            cells = [str(entry.get(column, "")) for column in columns] + [peers]
            table.write("\t".join(re.sub(r"[\t\n]", " ", cell) for cell in cells) + "\n")


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def deb_version(deb):
    code, out, _ = run(["dpkg-deb", "-f", deb, "Package", "Version"], 60)
    fields = dict(line.split(": ", 1) for line in out.decode().splitlines() if ": " in line)
    return fields.get("Version", "")


def ensure_deb_src():
    code, out, _ = run(["apt-get", "indextargets", "--format", "$(CREATED_BY)"], 60)
    if b"Sources" in out:
        return True
    log("apt knows no source packages (no 'Types: deb-src' line); run with --add-deb-src to add",
        "/etc/apt/sources.list.d/quorvel-deb-src.sources (a copy of the deb lines as deb-src) and",
        "'apt-get update', or add it yourself; the source packages are left out for now")
    return False


def add_deb_src():
    target = "/etc/apt/sources.list.d/quorvel-deb-src.sources"
    source = "/etc/apt/sources.list.d/debian.sources"
    if not os.path.exists(target):
        if not os.path.exists(source):
            raise SystemExit(f"{source} is missing: add a deb-src line to the apt sources by hand")
        with open(source, encoding="utf-8") as text:
            stanza = re.sub(r"(?m)^Types:.*$", "Types: deb-src", text.read())
        log(f"adding {target} (source packages from the same mirror) and running apt-get update")
        with open(target, "w", encoding="utf-8") as out:
            out.write(stanza)
    subprocess.run(["apt-get", "update", "-qq"], check=True)


def download(package, debs, sources):
    """Paths of the downloaded files of one entry of the list (cached)."""
    if package.startswith("src:"):
        name = package[4:]
        folder = os.path.join(sources, name)
        if not os.path.isdir(folder) or not os.listdir(folder):
            os.makedirs(folder, exist_ok=True)
            code, _, err = _run_in(folder, ["apt-get", "source", "--download-only", "-qq", name], 1800)
            if code != 0:
                log(f"{package}: apt-get source failed: {first_line(err)}")
                return []
        return [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if not f.endswith(".dsc")]
    existing = [f for f in os.listdir(debs) if f.startswith(package + "_") and f.endswith(".deb")]
    if not existing:
        code, _, err = _run_in(debs, ["apt-get", "download", "-qq", package], 1800)
        if code != 0:
            log(f"{package}: apt-get download failed: {first_line(err)}")
            return []
        existing = [f for f in os.listdir(debs) if f.startswith(package + "_") and f.endswith(".deb")]
    return [os.path.join(debs, sorted(existing)[-1])] if existing else []


def _run_in(folder, command, timeout):
    try:
        done = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired:
        return None, b"", b"timed out"


def safe_name(name):
    return re.sub(r"[^A-Za-z0-9._+-]", "_", name)[-100:]


def keep_file(source, kind, group_dir, seen, package, version, inner_path, entries):
    size = os.path.getsize(source)
    if size == 0:
        return
    digest = sha256_of(source)
    if digest in seen:
        return
    seen.add(digest)
    folder = os.path.join(group_dir, "files", kind)
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, digest[:12] + "_" + safe_name(os.path.basename(inner_path)))
    # Names carry the content's hash: a file already there is this one.
    if not os.path.exists(target):
        shutil.copyfile(source, target)
    entries.append(dict(path=target, kind=kind, size=size, sha256=digest, package=package,
                        version=version, source=inner_path))


def step_fetch(args, patterns):
    entries_by_group = {}
    # Content counts once over both groups: the hold-out set holds no file
    # of the benchmark's, also when it is fetched on its own.
    seen = set()
    if "bench" not in args.groups:
        seen = {e["sha256"] for e in read_jsonl(manifest_path(args.cache, "bench"))}
    debs = args.debs or os.path.join(args.cache, "debs")
    sources = os.path.join(args.cache, "sources")
    os.makedirs(debs, exist_ok=True)
    os.makedirs(sources, exist_ok=True)
    listed = read_package_list(args.packages)
    have_sources = False
    if any(p.startswith("src:") for _, p in listed):
        if args.add_deb_src:
            add_deb_src()
        have_sources = ensure_deb_src()
    for group, package in listed:
        if group not in args.groups:
            continue
        group_dir = os.path.join(args.cache, group)
        if group not in entries_by_group:
            os.makedirs(group_dir, exist_ok=True)
            entries_by_group[group] = []
        if package.startswith("src:") and not have_sources:
            continue
        for downloaded in download(package, debs, sources):
            before = len(entries_by_group[group])
            if downloaded.endswith(".deb"):
                version = deb_version(downloaded)
                with tempfile.TemporaryDirectory(prefix="qv-deb-", dir=args.cache) as unpacked:
                    code, _, err = run(["dpkg-deb", "-x", downloaded, unpacked], 1800)
                    if code != 0:
                        log(f"{package}: dpkg-deb -x failed: {first_line(err)}")
                        continue
                    for root, _, files in os.walk(unpacked):
                        for name in sorted(files):
                            full = os.path.join(root, name)
                            kind = kind_of_name(name, patterns)
                            if kind and os.path.isfile(full) and not os.path.islink(full):
                                keep_file(full, kind, group_dir, seen, package, version,
                                          os.path.relpath(full, unpacked), entries_by_group[group])
            else:
                kind = kind_of_name(os.path.basename(downloaded), patterns)
                if kind:
                    version = re.sub(r"^[^_]*_", "", os.path.basename(downloaded))
                    keep_file(downloaded, kind, group_dir, seen, package, version,
                              os.path.basename(downloaded), entries_by_group[group])
            log(f"{group} {package}: {len(entries_by_group[group]) - before} files")
    for group, entries in entries_by_group.items():
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            producers = list(pool.map(lambda e: producer_of(e["kind"], e["path"]), entries))
        # Verdicts already taken stay: a file's path names its content.
        judged = {e["path"]: e.get("peers") for e in read_jsonl(manifest_path(args.cache, group)) if "peers" in e}
        for entry, producer in zip(entries, producers):
            entry["producer"] = producer
            if entry["path"] in judged:
                entry["peers"] = judged[entry["path"]]
        write_jsonl(manifest_path(args.cache, group), entries)
        log(f"{group}: {len(entries)} files kept")


def judge_all(entries, args, what):
    judged = []
    started = time.time()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(judge, entry, args.timeout) for entry in entries]
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            judged.append(future.result())
            if done % 500 == 0:
                log(f"{what}: {done}/{len(entries)} judged by the peers, {time.time() - started:.0f} s")
    order = {entry["path"]: n for n, entry in enumerate(entries)}
    judged.sort(key=lambda e: order[e["path"]])
    return judged


def step_peers(args):
    for group in args.groups:
        path = manifest_path(args.cache, group)
        entries = read_jsonl(path)
        todo = [e for e in entries if args.kind in (None, e["kind"]) and (args.again or "peers" not in e)]
        judged = {e["path"]: e for e in judge_all(todo, args, group)}
        write_jsonl(path, [judged.get(e["path"], e) for e in entries])


def damage_bytes(data, damage, rng):
    size = len(data)
    if damage == "cut50":
        return data[: size // 2]
    if damage == "cut90":
        return data[: size * 9 // 10]
    block = max(16, min(4096, size // 20))
    middle = max(0, size // 2 - block // 2)
    if damage == "random-block":
        return data[:middle] + bytes(rng.getrandbits(8) for _ in range(block)) + data[middle + block:]
    if damage == "zero-block":
        start = max(0, size // 3 - block // 2)
        return data[:start] + bytes(min(block, size - start)) + data[start + block:]
    if damage == "flipped-bytes":
        changed = bytearray(data)
        for _ in range(16):
            where = rng.randrange(size // 10, size) if size > 10 else rng.randrange(size)
            changed[where] ^= 1 << rng.randrange(8)
        return bytes(changed)
    raise ValueError(damage)


def package_main_part(names, path):
    """The member a package cannot do without, by its kind; None for kinds
    that require none (a jar, a npz, a cbz)."""
    lowered = path.lower()
    candidates = {
        (".docx", ".docm"): ["word/document.xml"],
        (".xlsx", ".xlsm"): ["xl/workbook.xml"],
        (".pptx", ".pptm"): ["ppt/presentation.xml"],
        (".3mf",): ["3D/3dmodel.model"],
        (".odt", ".ods", ".odp", ".odg"): ["content.xml"],
        (".whl",): [n for n in names if n.endswith(".dist-info/RECORD")],
        (".apk",): ["AndroidManifest.xml"],
        (".xpi",): ["manifest.json", "install.rdf"],
        (".epub",): [n for n in names if n.endswith(".opf")],
    }
    for suffixes, parts in candidates.items():
        if lowered.endswith(suffixes):
            return next((p for p in parts if p in names), None)
    return None


def package_damage_bytes(data, damage, path, rng):
    """A package's damaged copy, or None when the damage does not apply."""
    import io
    import zipfile
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
        infos = archive.infolist()
        if damage == "flipped-member":
            deflated = [i for i in infos if i.compress_type == zipfile.ZIP_DEFLATED and i.compress_size >= 16]
            if not deflated:
                return None
            member = max(deflated, key=lambda i: i.compress_size)
            local = member.header_offset
            start = local + 30 + int.from_bytes(data[local + 26:local + 28], "little") + \
                int.from_bytes(data[local + 28:local + 30], "little")
            changed = bytearray(data)
            for _ in range(4):
                changed[start + rng.randrange(member.compress_size)] ^= 1 << rng.randrange(8)
            return bytes(changed)
        if damage == "removed-part":
            main = package_main_part({i.filename for i in infos}, path)
            if main is None:
                return None
            out = io.BytesIO()
            with zipfile.ZipFile(out, "w") as rewritten:
                for info in infos:
                    if info.filename != main:
                        rewritten.writestr(info, archive.read(info), compress_type=info.compress_type)
            return out.getvalue()
    except Exception:  # a package that does not read gets no package damage
        return None
    raise ValueError(damage)


def damage_sample(intact, args):
    """Up to --damage-per-kind files of each kind that every peer calls clean,
    taken in turn from each package (in a fixed shuffled order), so that a
    package with thousands of files does not fill the sample alone."""
    chosen = []
    for kind in KINDS:
        by_package = {}
        for entry in intact:
            if (entry["kind"] == kind and args.kind in (None, kind) and "peers" in entry
                    and all_clean(entry, ignoring=VALIDATORS)
                    and entry["size"] <= args.max_damage_size):
                by_package.setdefault(entry["package"], []).append(entry)
        rng = random.Random(f"damage sample/{kind}")
        queues = [rng.sample(files, len(files)) for _, files in sorted(by_package.items())]
        taken = []
        while queues and len(taken) < args.damage_per_kind:
            queues = [q for q in queues if q]
            for queue in queues:
                if queue and len(taken) < args.damage_per_kind:
                    taken.append(queue.pop())
        chosen += sorted(taken, key=lambda e: e["path"])
    return chosen


def step_damage(args):
    for group in args.groups:
        intact = read_jsonl(manifest_path(args.cache, group))
        earlier = read_jsonl(manifest_path(args.cache, group, damaged=True))
        old = [e for e in earlier if args.kind not in (None, e["kind"])]
        # A copy's name says which file and which damage: its content is fixed.
        judged_before = {e["path"]: e for e in earlier if "peers" in e and not args.again}
        made = []
        for entry in damage_sample(intact, args):
            with open(entry["path"], "rb") as original:
                data = original.read()
            folder = os.path.join(args.cache, group, "damaged", entry["kind"])
            os.makedirs(folder, exist_ok=True)
            base = os.path.basename(entry["path"])
            for damage in DAMAGES + (PACKAGE_DAMAGES if entry["kind"] == "package" else []):
                rng = random.Random(f"{entry['sha256']}/{damage}")
                target = os.path.join(folder, f"{damage}_{base}")
                if damage in PACKAGE_DAMAGES:
                    damaged = package_damage_bytes(data, damage, entry["path"], rng)
                    if damaged is None:
                        continue
                else:
                    damaged = damage_bytes(data, damage, rng)
                with open(target, "wb") as out:
                    out.write(damaged)
                made.append(dict(path=target, kind=entry["kind"], size=os.path.getsize(target),
                                 damage=damage, original=entry["path"], package=entry["package"],
                                 producer=entry.get("producer", "")))
        judged = judge_all([e for e in made if e["path"] not in judged_before], args, group + " damaged")
        judged = {e["path"]: e for e in judged}
        judged = [judged.get(e["path"]) or judged_before[e["path"]] for e in made]
        write_jsonl(manifest_path(args.cache, group, damaged=True), old + judged)
        log(f"{group}: {len(judged)} damaged copies")


def results_path(args, group, mode):
    return os.path.join(args.cache, group, "results", f"{args.label}-{mode}.jsonl")


def step_quorvel(args):
    if not args.quorvel:
        raise SystemExit("name the quorvel build: --quorvel build/bin/quorvel (or QUORVEL=...)")
    if not os.access(args.quorvel, os.X_OK):
        raise SystemExit(f"{args.quorvel}: no such program (build the project first)")
    for group in args.groups:
        files = [e["path"] for e in read_jsonl(manifest_path(args.cache, group))
                 + read_jsonl(manifest_path(args.cache, group, damaged=True))
                 if args.kind in (None, e["kind"])]
        os.makedirs(os.path.dirname(results_path(args, group, "quick")), exist_ok=True)
        for mode in args.modes:
            command = [args.quorvel, "--format", "jsonl", "-j", str(args.jobs), "--isolate",
                       "--timeout", str(args.quorvel_timeout), "--files-from", "-", "-0"]
            if args.config:
                command += ["-c", args.config]
            if mode == "full":
                command.append("--full")
            started = time.time()
            out_path = results_path(args, group, mode)
            old = [r for r in read_jsonl(out_path) if args.kind and r.get("kind") != args.kind]
            done = subprocess.run(command, input=b"\0".join(f.encode() for f in files) + b"\0",
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            seconds = time.time() - started
            if done.returncode not in (0, 1):
                log(f"quorvel stopped with status {done.returncode}: {first_line(done.stderr)}")
            kind_of = {e["path"]: e["kind"] for e in read_jsonl(manifest_path(args.cache, group))
                       + read_jsonl(manifest_path(args.cache, group, damaged=True))}
            records = []
            for line in done.stdout.decode("utf-8", "replace").splitlines():
                record = json.loads(line)
                if "path" not in record:
                    continue
                problems = [l["text"] for l in record.get("lines", []) if l.get("kind") in ("error", "warning")]
                records.append(dict(path=record["path"], kind=kind_of.get(record["path"]),
                                    outcome=record.get("outcome"), errors=record.get("errors", 0),
                                    warnings=record.get("warnings", 0), first=(problems or [""])[0][:300]))
            write_jsonl(out_path, old + records)
            log(f"{group} {mode}: {len(records)} files in {seconds:.0f} s")


def alarmed_by_quorvel(result):
    """An intact file that quorvel does not pass: errors, or not tested."""
    return result is not None and result["outcome"] in ("errors", "failed", "unreadable")


def caught_by_quorvel(result):
    """A damaged copy that quorvel reports with errors (one it could not
    test is not caught)."""
    return result is not None and result["outcome"] == "errors"


def step_report(args):
    for group in args.groups:
        intact = [e for e in read_jsonl(manifest_path(args.cache, group)) if args.kind in (None, e["kind"])]
        damaged = [e for e in read_jsonl(manifest_path(args.cache, group, damaged=True))
                   if args.kind in (None, e["kind"])]
        packages = len({e["package"] for e in intact})
        print(f"\n## {group}: {len(intact)} real files from {packages} packages, {len(damaged)} damaged copies"
              f" (build {args.label})\n")
        offenders = []
        for mode in args.modes:
            results = {r["path"]: r for r in read_jsonl(results_path(args, group, mode))}
            if not results:
                continue
            print(f"{mode} mode:\n")
            print("| kind | files | quorvel errors | false alarms | peers' alarms | quorvel warnings "
                  "| damaged | caught by quorvel | by a peer | misses |")
            print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
            for kind in KINDS + ["all"]:
                mine = [e for e in intact if kind in ("all", e["kind"]) and "peers" in e]
                hurt = [e for e in damaged if kind in ("all", e["kind"])]
                if not mine and not hurt:
                    continue
                errors = [e for e in mine if alarmed_by_quorvel(results.get(e["path"]))]
                false_alarms = [e for e in errors if all_clean(e)]
                peer_alarms = [e for e in mine if any_damaged(e)]
                warned = [e for e in mine if (results.get(e["path"]) or {}).get("outcome") == "warnings"]
                caught = [e for e in hurt if caught_by_quorvel(results.get(e["path"]))]
                by_peer = [e for e in hurt if any_damaged(e)]
                misses = [e for e in by_peer if not caught_by_quorvel(results.get(e["path"]))]
                untested = [e for e in mine + hurt if e["path"] not in results]

                def share(part, whole):
                    return f"{len(part)} ({100.0 * len(part) / len(whole):.1f} %)" if whole else "0"

                print(f"| {kind} | {len(mine)} | {len(errors)} | {len(false_alarms)} | {len(peer_alarms)} | {len(warned)} "
                      f"| {len(hurt)} | {share(caught, hurt)} | {share(by_peer, hurt)} | {len(misses)} |")
                if kind != "all":
                    for e in false_alarms:
                        offenders.append((mode, "false alarm", e, results[e["path"]]["first"]))
                    for e in misses:
                        peer_line = next(f"{n}: {v['line']}" for n, v in e["peers"].items() if v["verdict"] == "damaged")
                        offenders.append((mode, "miss", e, f"{results.get(e['path'], {}).get('outcome', 'not run')}"
                                          f"; {peer_line}"))
                    for e in untested:
                        offenders.append((mode, "not run", e, ""))
            print()
        listing = os.path.join(args.cache, group, "results", f"{args.label}-offenders{'-' + args.kind if args.kind else ''}.tsv")
        if offenders:
            with open(listing, "w", encoding="utf-8") as table:
                table.write("mode\tfinding\tkind\tpackage\tdamage\tpath\tmessage\n")
                for mode, what, entry, text in offenders:
                    table.write("\t".join([mode, what, entry["kind"], entry["package"], entry.get("damage", ""),
                                           entry["path"], re.sub(r"[\t\n]", " ", text)]) + "\n")
        if offenders and not args.quiet:
            print(f"Offending files (all of them in {listing}):\n")
            shown = {}
            for mode, what, entry, text in offenders:
                key = (mode, what, entry["kind"])
                shown[key] = shown.get(key, 0) + 1
                if shown[key] <= args.max_listed:
                    print(f"- {mode} {what} [{entry['package']}] {entry['path']}: {text}")
            for (mode, what, kind), count in shown.items():
                if count > args.max_listed:
                    print(f"- {mode} {what} {kind}: {count - args.max_listed} more")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("steps", nargs="*", default=["report"],
                        help="fetch, peers, damage, quorvel, report, all (default: report)")
    parser.add_argument("--cache", default=os.environ.get("QUORVEL_REAL_FILES",
                                                          os.path.expanduser("~/.cache/quorvel-real-files")))
    parser.add_argument("--debs", default=os.environ.get("QUORVEL_DEBS"),
                        help="folder for the downloaded .deb files (default CACHE/debs)")
    parser.add_argument("--packages", default=os.path.join(BENCH_DIR, "real_files_packages.txt"))
    parser.add_argument("--group", choices=["bench", "holdout", "both"], default="bench")
    parser.add_argument("--kind", choices=KINDS)
    parser.add_argument("--quorvel", default=os.environ.get("QUORVEL"), help="path to build/bin/quorvel")
    parser.add_argument("--config", default=os.environ.get("QUORVEL_CONFIG"),
                        help="configuration (default: the one beside the build)")
    parser.add_argument("--label", help="name of the build's results (default: its folder)")
    parser.add_argument("--mode", choices=["quick", "full", "both"], default="both")
    parser.add_argument("-j", "--jobs", type=int, default=6)
    parser.add_argument("--timeout", type=int, default=120, help="seconds per peer call")
    parser.add_argument("--quorvel-timeout", type=int, default=600, help="seconds per file for quorvel")
    parser.add_argument("--max-damage-size", type=int, default=64 << 20,
                        help="largest file that gets damaged copies (bytes)")
    parser.add_argument("--damage-per-kind", type=int, default=400,
                        help="intact files of each kind that get damaged copies")
    parser.add_argument("--again", action="store_true",
                        help="peers: judge again the files that have verdicts already")
    parser.add_argument("--add-deb-src", action="store_true",
                        help="add deb-src lines to apt's sources when missing (needs root)")
    parser.add_argument("--max-listed", type=int, default=20,
                        help="offending files printed per mode, finding and kind")
    parser.add_argument("--quiet", action="store_true", help="the tables only")
    args = parser.parse_args()
    args.groups = ["bench", "holdout"] if args.group == "both" else [args.group]
    args.modes = MODES if args.mode == "both" else [args.mode]
    if args.quorvel:
        args.quorvel = os.path.abspath(args.quorvel)
        if not args.config:
            beside = os.path.join(os.path.dirname(os.path.dirname(args.quorvel)), "share", "quorvel", "quorvel.ini")
            args.config = beside if os.path.exists(beside) else None
    if not args.label:
        args.label = (os.path.basename(os.path.dirname(os.path.dirname(os.path.dirname(args.quorvel))))
                      if args.quorvel else "main")
    steps = ["fetch", "peers", "damage", "quorvel", "report"] if "all" in args.steps else args.steps
    os.makedirs(args.cache, exist_ok=True)
    for step in steps:
        if step == "fetch":
            config = args.config or os.path.join(SOURCE_DIR, "share", "quorvel", "quorvel.ini.in")
            step_fetch(args, read_patterns(config))
        elif step == "peers":
            step_peers(args)
        elif step == "damage":
            step_damage(args)
        elif step == "quorvel":
            step_quorvel(args)
        elif step == "report":
            step_report(args)
        else:
            raise SystemExit(f"unknown step {step}")


if __name__ == "__main__":
    main()
