#!/usr/bin/env bash
# Times ImageCheck (through the quorvel program) against pngcheck,
# jpeginfo -c and ImageMagick's "convert FILE null:" on the same images in
# one run, and compares what each tool and the other per-format peers
# (giftext, dwebp, tiffinfo -D, identify -regard-warnings) caught.
#
#   bench/compare_images.sh [BUILD_DIR]
#
# The images are made afresh in a scratch folder: photo-sized pictures of
# every format (from ImageMagick, cjpeg, cwebp, tiffcp), the images of
# testdata/images, and damaged copies of all of them (cut at half, the last
# 16 bytes cut, 8 random bytes in the middle, 64 bytes zeroed at a third, a
# bit flipped at 60%, 1 KiB of garbage appended). SIZE (default 2000x1500)
# sets the photo size. A tool "caught" a file when it failed or complained;
# ImageCheck when the report had an error (a warning for appended garbage).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
quorvel="$build/bin/quorvel"
[ -x "$quorvel" ] || { echo "no $quorvel: build the project first" >&2; exit 1; }
size=${SIZE:-2000x1500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/intact" "$work/damaged"

photo="$work/photo.ppm"
convert -size "$size" -seed 3 plasma:'#204080-#e0c060' \
  \( -size "$size" xc: -seed 5 +noise Gaussian -channel G -separate \) \
  -compose blend -define compose:args=8 -composite -depth 8 "$photo"
cjpeg -quality 90 -outfile "$work/intact/photo.jpg" "$photo"
cjpeg -quality 85 -progressive -outfile "$work/intact/photo_progressive.jpg" \
  "$photo"
cjpeg -quality 85 -restart 1 -outfile "$work/intact/photo_restart.jpg" "$photo"
convert "$photo" "$work/intact/photo.png"
convert "$photo" -interlace PNG "$work/intact/photo_interlaced.png"
convert "$photo" -colors 256 "$work/intact/photo.gif"
cwebp -quiet -q 85 "$photo" -o "$work/intact/photo.webp"
cwebp -quiet -lossless "$photo" -o "$work/intact/photo_lossless.webp"
convert "$photo" -compress lzw "$work/intact/photo.tif"
convert "$photo" -compress zip "$work/intact/photo_deflate.tif"
convert "$photo" "BMP3:$work/intact/photo.bmp"
find testdata/images -type f ! -name 'fuzz-*' -exec cp {} "$work/intact/" \;

python3 - "$work/intact" "$work/damaged" <<'PYTHON'
import os, random, sys
source, target = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(source)):
    data = open(os.path.join(source, name), "rb").read()
    n = len(data)
    stem, ext = os.path.splitext(name)
    rng = random.Random(name)
    middle = bytearray(data)
    middle[n // 2:n // 2 + 8] = bytes(rng.randrange(256) for _ in range(8))
    zeroed = bytearray(data)
    zeroed[n // 3:n // 3 + 64] = bytes(64)
    flipped = bytearray(data)
    flipped[n * 6 // 10] ^= 0x10
    copies = {"half": data[:n // 2], "cut16": data[:-16],
              "random": bytes(middle), "zeroed": bytes(zeroed),
              "bitflip": bytes(flipped),
              "garbage": data + bytes(rng.randrange(256) for _ in range(1024))}
    for kind, bytes_ in copies.items():
        open(os.path.join(target, f"{stem}.{kind}{ext}"), "wb").write(bytes_)
PYTHON

results="$work/results"
: >"$results"
# seconds TOOL FILE... : wall-clock seconds for the whole list.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
}
# caught TOOL FILE: 1 when the tool failed or complained about the file.
caught() {
  local tool=$1 file=$2 output status=0
  case $tool in
    pngcheck) output=$(pngcheck -q "$file" 2>&1) || status=$? ;;
    jpeginfo) output=$(jpeginfo -c "$file" 2>&1 | grep -E 'WARNING|ERROR') || true ;;
    convert) output=$(convert "$file" null: 2>&1) || status=$? ;;
    identify) output=$(identify -regard-warnings "$file" 2>&1 >/dev/null) || status=$? ;;
    giftext) output=$(giftext "$file" 2>&1 >/dev/null) || status=$? ;;
    dwebp) output=$(dwebp -quiet "$file" -o /dev/null 2>&1) || status=$? ;;
    tiffinfo) output=$(tiffinfo -D "$file" 2>&1 >/dev/null) || status=$? ;;
  esac
  if [ $status -ne 0 ] || [ -n "$output" ]; then echo 1; else echo 0; fi
}
peers_of() {
  case $1 in
    *.png | *.apng) echo "pngcheck convert identify" ;;
    *.jpg) echo "jpeginfo convert identify" ;;
    *.gif) echo "giftext convert identify" ;;
    *.webp) echo "dwebp convert identify" ;;
    *.tif) echo "tiffinfo convert identify" ;;
    *.bmp) echo "convert identify" ;;
  esac
}

mapfile -t all < <(find "$work/intact" "$work/damaged" -type f | sort)
mapfile -t pngs < <(printf '%s\n' "${all[@]}" | grep -E '\.a?png$')
mapfile -t jpegs < <(printf '%s\n' "${all[@]}" | grep -E '\.jpg$')

# Speed, side by side: the same file lists, one run each.
"$quorvel" --format jsonl -j 1 "${all[@]}" >"$work/quorvel.jsonl" 2>/dev/null || true
t_q_png=$(seconds "$quorvel" -j 1 "${pngs[@]}")
t_pngcheck=$(seconds pngcheck -q "${pngs[@]}")
t_q_jpeg=$(seconds "$quorvel" -j 1 "${jpegs[@]}")
t_jpeginfo=$(seconds jpeginfo -c "${jpegs[@]}")
t_q_all=$(seconds "$quorvel" -j 1 "${all[@]}")
t_q_all_parallel=$(seconds "$quorvel" "${all[@]}")
t_convert=$(seconds bash -c 'for f; do convert "$f" null: >/dev/null 2>&1; done' _ "${all[@]}")

for file in "${all[@]}"; do
  for tool in $(peers_of "$file"); do
    echo "$file $tool $(caught "$tool" "$file")" >>"$results"
  done
done

python3 - "$work/quorvel.jsonl" "$results" "${#pngs[@]}" "${#jpegs[@]}" \
  "${#all[@]}" "$t_q_png" "$t_pngcheck" "$t_q_jpeg" "$t_jpeginfo" \
  "$t_q_all" "$t_q_all_parallel" "$t_convert" <<'PYTHON'
import json, os, sys
(jsonl, results, n_png, n_jpeg, n_all, q_png, pngcheck, q_jpeg, jpeginfo,
 q_all, q_all_par, convert) = sys.argv[1:]
ours = {}
for line in open(jsonl):
    record = json.loads(line)
    if "path" in record:
        ours[record["path"]] = (record.get("errors", 0), record.get("warnings", 0))
def rate(n, t):
    return float(n) / max(float(t), 1e-6)
print("files per second, same files, one run (ImageCheck single-threaded):")
for label, n, q, t in (("PNG vs pngcheck", n_png, q_png, pngcheck),
                       ("JPEG vs jpeginfo -c", n_jpeg, q_jpeg, jpeginfo),
                       ("all vs convert null:", n_all, q_all, convert)):
    print(f"  {label:24} ImageCheck {rate(n, q):8.1f}  peer {rate(n, t):8.1f}"
          f"  ratio {rate(n, q) / rate(n, t):6.1f}x")
print(f"  all, ImageCheck on every processor: {rate(n_all, q_all_par):.1f} files/s")

tools = {}
for line in open(results):
    path, tool, hit = line.split()
    tools.setdefault(path, {})[tool] = int(hit)
def expected(path):
    name = os.path.basename(path)
    if "/intact/" in path:
        return "clean"
    return "warning" if ".garbage." in name else "error"
rows = {}
for path, peer in sorted(tools.items()):
    errors, warnings = ours.get(path, (0, 0))
    want = expected(path)
    got = "error" if errors else ("warning" if warnings else "clean")
    rows[path] = (want, got, peer)
print()
print("verdicts (expected: intact clean, damaged an error, garbage a warning)")
summary = {}
for path, (want, got, peer) in rows.items():
    key = "ImageCheck"
    s = summary.setdefault(key, [0, 0, 0])
    s[0] += 1
    if want == "clean" and got != "clean":
        s[1] += 1
        print("  false alarm, ImageCheck:", path)
    if want != "clean" and got == "clean":
        s[2] += 1
    for tool, hit in peer.items():
        s = summary.setdefault(tool, [0, 0, 0])
        s[0] += 1
        if want == "clean" and hit:
            s[1] += 1
        if want != "clean" and not hit:
            s[2] += 1
    if want != "clean" and got == "clean" and any(peer.values()):
        print("  missed by ImageCheck, caught by", ",".join(
            t for t, h in peer.items() if h), ":", path)
missed_by_kind = {}
for path, (want, got, peer) in rows.items():
    if want != "clean" and got == "clean":
        name = os.path.basename(path)
        kind = name.split(".")[-2] + " " + os.path.splitext(name)[1]
        missed_by_kind[kind] = missed_by_kind.get(kind, 0) + 1
print("  missed by ImageCheck, by damage and format:",
      ", ".join(f"{k} {v}" for k, v in sorted(missed_by_kind.items())))
print(f"  {'tool':12} {'files':>6} {'false alarms':>13} {'missed':>7}")
for tool, (files, false_alarms, missed) in sorted(summary.items()):
    print(f"  {tool:12} {files:6} {false_alarms:13} {missed:7}")
PYTHON
