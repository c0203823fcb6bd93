#!/usr/bin/env python3
"""The HTML report as a browser shows it: Debian's headless Chromium opens
the page of a run over a tree with hostile names, and its DOM must give the
counts of the same run's JSON lines, list its problem files by their names
as text, load nothing from elsewhere, and filter and sort from the address.
A screenshot of the page is kept for people to look at.

Usage: html_report_chromium.py QUORVEL MODULE_DIR MODULE_SUFFIX OUT_DIR
  MODULE_DIR holds the scripted fixture modules; the screenshot is written
  to OUT_DIR/html_report.png. Exits 77 (skipped) without Chromium.
"""

import base64
import hashlib
import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


class Dom(html.parser.HTMLParser):
    """The elements of a page: tag, attributes, text, parent."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = []
        self.open = []

    def handle_starttag(self, tag, attrs):
        element = {"tag": tag, "attrs": dict(attrs), "text": "",
                   "children": [], "parent": self.open[-1] if self.open else None}
        if element["parent"] is not None:
            element["parent"]["children"].append(element)
        self.elements.append(element)
        if tag not in ("meta", "input", "br", "img", "link"):
            self.open.append(element)

    def handle_endtag(self, tag):
        while self.open:
            if self.open.pop()["tag"] == tag:
                break

    def handle_data(self, data):
        for element in self.open:
            element["text"] += data

    def find(self, tag=None, **attrs):
        return [e for e in self.elements
                if (tag is None or e["tag"] == tag) and
                all(e["attrs"].get(k.replace("_", "-")) == v
                    for k, v in attrs.items())]

    def by_id(self, id):
        found = self.find(id=id)
        return found[0] if found else None


def descendants(element, tag):
    found = []
    for child in element["children"]:
        if child["tag"] == tag:
            found.append(child)
        found.extend(descendants(child, tag))
    return found


def shown(path_bytes):
    """A name as the report shows it: controls and bytes that are not UTF-8
    as escapes, backslashes doubled."""
    text = ""
    data = path_bytes
    i = 0
    while i < len(data):
        byte = data[i]
        if byte == 0x5C:
            text += "\\\\"
            i += 1
            continue
        if byte < 0x20 and byte != 0x09 or byte == 0x7F:
            short = {7: "a", 8: "b", 9: "t", 10: "n", 11: "v", 12: "f", 13: "r"}
            text += "\\" + short[byte] if byte in short else "\\x%02x" % byte
            i += 1
            continue
        for length in (1, 2, 3, 4):
            try:
                text += data[i:i + length].decode("utf-8")
                i += length
                break
            except UnicodeDecodeError:
                continue
        else:
            text += "\\x%02x" % byte
            i += 1
    return text


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    quorvel, modules, suffix, out_dir = sys.argv[1:]
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        skip("Chromium is not installed (Debian package chromium, "
             "scripts/install-deps.sh --ci)")

    with tempfile.TemporaryDirectory(prefix="quorvel-html.") as work:
        work_b = os.fsencode(work)
        tree = os.path.join(work_b, b"tree")
        os.makedirs(os.path.join(tree, b"sub <dir> & more"))
        names = {
            b"good 1.good": b"fine",
            b"good 2.good": b"fine",
            b"sub <dir> & more/good 3.good": b"fine",
            b"<img src=x onerror=alert(1)>.bad": b"broken",
            b"\"quoted\" 'name' & amp;.bad": b"broken",
            b"not utf-8 \xff\xfe.bad": b"broken",
            b"line\nbreak.warn": b"odd",
            b"back\\slash.warn": b"odd",
            b"<script>alert(2)<\\script>.throw": b"data",
            b"sub <dir> & more/ignored.skip": b"skipped",
            b"notes.unk": b"unknown",
        }
        for name, data in names.items():
            with open(os.path.join(tree, name), "wb") as f:
                f.write(data)
        config = os.path.join(work, "quorvel.ini")
        with open(config, "w") as f:
            f.write(f"""[Quorvel]
ModPath={modules}
IgnoreExt=*.skip
[Quorvel.Modules]
Alpha{suffix}=*.good
beta{suffix}=*.bad
Delta{suffix}=*.warn
epsilon{suffix}=*.throw
[Quorvel.Report]
Format.File.Error=error: %x
Format.File.Warning=warning: %x
[beta]
TestActions=error:</td></tr><iframe src=//x> at byte 12 & more|error:second problem
TestResult=1
[Delta]
TestActions=warning:a size 3 bytes off, every sample intact
TestResult=1
[epsilon]
TestActions=throw:<b>boom</b>
""")

        def run(fmt, extra=()):
            return subprocess.run(
                [quorvel, "-c", config, "-j", "2", "--format", fmt, *extra,
                 tree], stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        jsonl = run("jsonl")
        text = run("text")
        page_path = os.path.join(work, "report.html")
        page_run = run("html", ["-o", page_path])
        check(page_run.returncode == jsonl.returncode == text.returncode,
              "the same exit status: html %d, jsonl %d, text %d" %
              (page_run.returncode, jsonl.returncode, text.returncode))
        records = [json.loads(line) for line in jsonl.stdout.splitlines()]
        summary = records[-1]["summary"]
        files = records[:-1]
        with open(page_path, "rb") as f:
            page = f.read().decode("utf-8")  # the page is UTF-8 throughout

        # The policy allows the page's own style and script and nothing
        # else; their hashes are the ones in it.
        source = Dom()
        source.feed(page)
        policy = [m["attrs"]["content"] for m in source.find("meta")
                  if m["attrs"].get("http-equiv") == "Content-Security-Policy"]
        check(len(policy) == 1, "one Content-Security-Policy")
        for tag, directive in (("style", "style-src"), ("script", "script-src")):
            blocks = source.find(tag)
            check(len(blocks) == 1, "one <%s>" % tag)
            digest = base64.b64encode(hashlib.sha256(
                blocks[0]["text"].encode("utf-8")).digest()).decode()
            check(policy and ("%s 'sha256-%s'" % (directive, digest)) in policy[0],
                  "%s has the hash of the page's %s" % (directive, tag))
        check(policy and "default-src 'none'" in policy[0], "default-src 'none'")

        profile = os.path.join(work, "profile")
        browser = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                   "--no-default-browser-check", "--disable-extensions",
                   "--disable-background-networking", "--disable-sync",
                   "--disable-component-update",
                   # Nothing reaches the network, whatever the page asks.
                   "--host-resolver-rules=MAP * ~NOTFOUND",
                   "--proxy-server=127.0.0.1:9",
                   "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            browser.append("--no-sandbox")  # Chromium refuses root otherwise

        def dump(fragment=""):
            done = subprocess.run(
                browser + ["--dump-dom", "file://" + page_path + fragment],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            if done.returncode != 0 or not done.stdout:
                print(done.stderr.decode(errors="replace"))
                skip("Chromium cannot run here (exit status %d)" %
                     done.returncode)
            dom = Dom()
            dom.feed(done.stdout.decode("utf-8"))
            return dom

        dom = dump()
        check(dom.find("html")[0]["attrs"].get("data-ready") is not None,
              "the page's script ran under its policy")
        # Nothing that loads: no element with a source or a link.
        for element in dom.elements:
            for attr in ("src", "href", "srcset", "action", "data", "poster"):
                check(attr not in element["attrs"],
                      "<%s %s=...> in the page" % (element["tag"], attr))
        for tag in ("img", "iframe", "object", "embed", "link", "b"):
            check(not dom.find(tag), "no <%s> in the page" % tag)
        check(len(dom.find("script")) == 1, "one script in the page")

        # The counts are the JSON summary's.
        for key in ("files", "clean", "errors", "warnings", "unreadable",
                    "failed", "untyped", "ignored", "skipped"):
            cards = dom.find("li", data_outcome=key)
            check(len(cards) == 1, "one count of " + key)
            if cards:
                number = cards[0]["children"][0]["text"].replace(",", "")
                check(cards[0]["attrs"]["data-count"] == str(summary[key]) and
                      number == str(summary[key]),
                      "%s: page %s, JSON %d" % (key, number, summary[key]))
        line = text.stdout.decode("utf-8", "replace").splitlines()[-1]
        check(dom.by_id("summary-line")["text"] == line[len("quorvel: "):],
              "the summary line is the text report's")

        # The problem files, by their names as text.
        table = dom.by_id("problems")
        rows = descendants(table, "tr")[1:] if table else []
        listed = {}
        for row in rows:
            cells = descendants(row, "td")
            listed[cells[0]["text"]] = row["attrs"]["data-outcome"]
        expected = {}
        for record in files:
            if record["outcome"] in ("errors", "warnings", "unreadable", "failed"):
                path = (base64.b64decode(record["path_bytes"])
                        if "path_bytes" in record
                        else record["path"].encode("utf-8"))
                expected[shown(path)] = record["outcome"]
        check(listed == expected, "problem rows %r, expected %r" %
              (listed, expected))
        check(dom.by_id("shown")["text"] == str(len(expected)),
              "all rows shown")
        problems = [r for r in rows if r["attrs"]["data-outcome"] == "errors"]
        for row in problems:
            check("</td></tr><iframe src=//x> at byte 12 & more" in row["text"],
                  "the message is text in its row")
            check(len(descendants(row, "details")) == 1,
                  "a damaged file's problems fold below the first")

        # The counts by type are the JSON summary's.
        by_type = summary.get("by_type")
        check(by_type is not None, "the JSON summary has the counts by type")
        for table_id, key in (("modules", "modules"),
                              ("extensions", "extensions")):
            table = dom.by_id(table_id)
            check(table is not None, "a table by " + key)
            if table is None or by_type is None:
                continue
            head = [c["text"] for c in descendants(table, "th")]
            names = ["files", "clean", "damaged", "warnings only", "failed",
                     "unreadable", "skipped", "bytes"]
            check(head[1:] == names, "the columns of the table by " + key)
            columns = ["files", "clean", "damaged", "warnings", "failed",
                       "unreadable", "skipped", "bytes"]
            seen = {}
            for row in descendants(table, "tr")[1:]:
                cells = descendants(row, "td")
                name = cells[0]["text"]
                values = [int(c["attrs"]["data-value"]) for c in cells[1:]]
                seen["" if name == "(none)" else name] = dict(zip(columns, values))
            check(seen == by_type[key], "by %s: page %r, JSON %r" %
                  (key, seen, by_type[key]))
        check(dom.by_id("chart-extensions") is not None, "a chart by extension")

        # A view in the address: outcomes left out, sorted by path from
        # the end.
        view = dump("#hide=errors,failed&sort=-path")
        rows = descendants(view.by_id("problems"), "tr")[1:]
        visible = [descendants(r, "td")[0]["text"] for r in rows
                   if "hidden" not in r["attrs"]]
        warned = sorted((p for p, o in expected.items() if o == "warnings"),
                        key=str.lower, reverse=True)
        check(visible == warned, "the warnings only, by path from the end: %r"
              % visible)
        check(view.by_id("shown")["text"] == str(len(warned)),
              "as many rows shown")
        heads = [h for h in view.find("th") if h["attrs"].get("data-sort")]
        check([h["attrs"]["data-sort"] for h in heads
               if h["attrs"].get("aria-sort") == "descending"] == ["path"],
              "the path column marked as sorted")
        # A text filter of names and messages, the largest files first.
        view = dump("#filter=UTF&sort=-size")
        rows = descendants(view.by_id("problems"), "tr")[1:]
        visible = [descendants(r, "td")[0]["text"] for r in rows
                   if "hidden" not in r["attrs"]]
        check(visible == [shown(b"%s/not utf-8 \xff\xfe.bad" % tree)],
              "the filter leaves %r" % visible)
        sizes = [int(descendants(r, "td")[6]["attrs"]["data-value"])
                 for r in rows]
        check(sizes == sorted(sizes, reverse=True),
              "sorted by size, largest first: %r" % sizes)

        # quorvel merge writes the page of the whole run from two shards'.
        def counts_and_rows(dom):
            counts = {c["attrs"]["data-outcome"]: c["attrs"]["data-count"]
                      for c in dom.find("li") if "data-count" in c["attrs"]}
            table = dom.by_id("problems")
            rows = sorted((descendants(r, "td")[0]["text"],
                           r["attrs"]["data-outcome"])
                          for r in descendants(table, "tr")[1:]) if table else []
            return counts, rows

        shards = []
        for k in (1, 2):
            shard = os.path.join(work, "shard-%d.jsonl" % k)
            run("jsonl", ["--shard", "%d/2" % k, "-o", shard])
            shards.append(shard)
        merged_path = os.path.join(work, "merged.html")
        merged = subprocess.run([quorvel, "merge", "--format", "html", "-o",
                                 merged_path] + shards,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(merged.returncode == jsonl.returncode,
              "merge exits %d as the run does" % merged.returncode)
        merged_dom = Dom()
        with open(merged_path, encoding="utf-8") as f:
            merged_dom.feed(f.read())
        check(counts_and_rows(merged_dom) == counts_and_rows(source),
              "the merged page has the run's counts and rows")

        # quorvel show writes the page from a cache: a file gone since is
        # listed as unreadable, missing.
        cache = os.path.join(work, "cache.db")
        run("jsonl", ["--cache", cache])
        os.remove(os.path.join(tree, b"good 1.good"))
        shown_page = subprocess.run([quorvel, "show", "--cache", cache,
                                     "--format", "html"],
                                    stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        check(shown_page.returncode == 1, "show finds the missing file")
        show_dom = Dom()
        show_dom.feed(shown_page.stdout.decode("utf-8"))
        show_counts, show_rows = counts_and_rows(show_dom)
        tested = [r for r in files if r["outcome"] in
                  ("clean", "errors", "warnings")]
        check(show_counts.get("files") == str(len(tested)),
              "show counts the %d files the cache knows: %r" %
              (len(tested), show_counts))
        gone = shown(os.path.join(tree, b"good 1.good"))
        check((gone, "unreadable") in show_rows and
              "missing since the check of" in show_dom.by_id("problems")["text"],
              "the file gone is listed as missing: %r" % show_rows)

        # The screenshot, for people to look at.
        os.makedirs(out_dir, exist_ok=True)
        shot = os.path.join(out_dir, "html_report.png")
        if os.path.exists(shot):
            os.remove(shot)
        subprocess.run(browser + ["--hide-scrollbars", "--window-size=1280,1500",
                                  "--screenshot=" + shot,
                                  "file://" + page_path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
        png = open(shot, "rb").read() if os.path.exists(shot) else b""
        check(png[:8] == b"\x89PNG\r\n\x1a\n", "a PNG screenshot")
        if len(png) > 24:
            width, height = struct.unpack(">II", png[16:24])
            check((width, height) == (1280, 1500),
                  "a screenshot of 1280x1500, not %dx%d" % (width, height))
        print("screenshot: " + shot)

    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("the page in Chromium has the run's counts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
