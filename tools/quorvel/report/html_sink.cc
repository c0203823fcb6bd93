// --format html: one page that needs nothing but itself. The problem files
// are kept as rows while the run goes; the page is written with the
// summary, which comes first on it.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "quorvel.h"
#include "report/report_sink.h"
#include "report/sink_output.h"
#include "report/type_summary.h"
#include "report/utf8.h"

namespace quorvel_cli {

namespace {

// The page lists at most this many problem files (the others are counted),
// so that a run that finds damage everywhere still gives a page that opens.
constexpr size_t kListedProblems = 20000;
// The chart shows the extensions with the most files, up to this many.
constexpr size_t kChartedExtensions = 24;

// The text goes into the page's style element unchanged and is hashed from this same constant, so
// an edit here needs no second change. Several selectors meet class names built in the code: those
// under .counts match the keys in Counts, and the .badge, .legend and .s- ones match what
// OutcomeName returns. Rename one side and the colour falls back to the default.
constexpr char kStyle[] = R"(
:root{--ink:#1f2328;--muted:#59636e;--line:#d1d9e0;--paper:#fff;--ground:#f6f8fa;
--clean:#1a7f37;--warnings:#bf8700;--errors:#cf222e;--failed:#8250df;
--unreadable:#57606a;--skipped:#9aa7b4;--other:#d8dee4}
*{box-sizing:border-box}
body{margin:0;background:var(--ground);color:var(--ink);
font:15px/1.45 system-ui,-apple-system,"Segoe UI","Noto Sans",Roboto,sans-serif}
main{max-width:1240px;margin:0 auto;padding:24px 28px 48px}
h1{font-size:26px;margin:0 0 2px}
h2{font-size:19px;margin:32px 0 10px}
h3{font-size:15px;margin:18px 0 8px;color:var(--muted)}
p{margin:6px 0}
.run{color:var(--muted);margin:0 0 18px}
.stopped{background:#fff8c5;border:1px solid #d4a72c;border-radius:6px;padding:10px 14px;margin:0 0 16px}
.counts{display:flex;flex-wrap:wrap;gap:10px;margin:0;padding:0;list-style:none}
.counts li{background:var(--paper);border:1px solid var(--line);border-left:6px solid var(--other);
border-radius:6px;padding:8px 14px 10px;min-width:112px}
.counts .n{display:block;font-size:24px;font-weight:650;font-variant-numeric:tabular-nums}
.counts .w{color:var(--muted);font-size:13px}
.counts .clean{border-left-color:var(--clean)}
.counts .errors{border-left-color:var(--errors)}
.counts .warnings{border-left-color:var(--warnings)}
.counts .failed{border-left-color:var(--failed)}
.counts .unreadable{border-left-color:var(--unreadable)}
.counts .skipped,.counts .verified{border-left-color:var(--skipped)}
.counts .files{border-left-color:var(--ink)}
table{border-collapse:collapse;width:100%;background:var(--paper);border:1px solid var(--line)}
th,td{padding:6px 10px;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
th{background:#eff2f5;font-weight:600;white-space:nowrap;font-size:13px}
.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.types{width:auto;min-width:60%;margin:0 0 18px}
.types td:first-child{font-family:ui-monospace,"SF Mono",Menlo,Consolas,"DejaVu Sans Mono",monospace;font-size:13px}
th button{font:inherit;color:inherit;background:none;border:0;padding:0;cursor:pointer}
th button::after{content:"";display:inline-block;width:1em}
th[aria-sort=ascending] button::after{content:"\25B4"}
th[aria-sort=descending] button::after{content:"\25BE"}
.path{font-family:ui-monospace,"SF Mono",Menlo,Consolas,"DejaVu Sans Mono",monospace;font-size:13px;
overflow-wrap:anywhere;min-width:22em}
.badge{display:inline-block;border-radius:10px;padding:0 8px;font-size:12px;font-weight:600;
color:#fff;white-space:nowrap}
.badge.errors{background:var(--errors)}
.badge.warnings{background:var(--warnings)}
.badge.failed{background:var(--failed)}
.badge.unreadable{background:var(--unreadable)}
.problem{overflow-wrap:anywhere}
.when{white-space:nowrap}
details summary{cursor:pointer}
details ol{margin:6px 0 2px;padding-left:22px}
details li{margin:2px 0}
.level{font-size:12px;font-weight:600;text-transform:uppercase;margin-right:6px}
.level.error{color:var(--errors)}
.level.warning{color:var(--warnings)}
.module{color:var(--muted);font-size:13px;margin-right:6px}
.tools{display:flex;flex-wrap:wrap;gap:8px 18px;align-items:center;margin:0 0 10px}
.tools input[type=search]{font:inherit;padding:6px 10px;border:1px solid var(--line);border-radius:6px;
min-width:22em;background:var(--paper)}
.tools label{white-space:nowrap}
.shown{color:var(--muted)}
.chart{background:var(--paper);border:1px solid var(--line);border-radius:6px;padding:10px 12px;margin:0 0 12px}
.chart svg{display:block;width:100%;height:auto}
.chart text{font:12px system-ui,-apple-system,"Segoe UI","Noto Sans",sans-serif;fill:var(--ink)}
.chart .label{font-family:ui-monospace,"SF Mono",Menlo,Consolas,"DejaVu Sans Mono",monospace}
.chart .total{fill:var(--muted)}
.s-clean{fill:var(--clean)}.s-warnings{fill:var(--warnings)}.s-errors{fill:var(--errors)}
.s-failed{fill:var(--failed)}.s-unreadable{fill:var(--unreadable)}.s-skipped{fill:var(--skipped)}
.legend{display:flex;flex-wrap:wrap;gap:4px 16px;margin:0 0 8px;padding:0;list-style:none;font-size:13px}
.legend li::before{content:"";display:inline-block;width:10px;height:10px;border-radius:2px;margin-right:6px;
background:var(--other)}
.legend .clean::before{background:var(--clean)}.legend .warnings::before{background:var(--warnings)}
.legend .errors::before{background:var(--errors)}.legend .failed::before{background:var(--failed)}
.legend .unreadable::before{background:var(--unreadable)}.legend .skipped::before{background:var(--skipped)}
.note{color:var(--muted);font-size:13px}
)";

// Filters the problem rows by a text and by outcome, and sorts them by a
// column, with the view kept in the page's address; the page is whole
// without it.
constexpr char kScript[] = R"(
"use strict";
(function () {
  var table = document.getElementById("problems");
  if (!table) return;
  var body = table.tBodies[0];
  var entries = Array.prototype.map.call(body.rows, function (row) {
    return {row: row, text: row.textContent.toLowerCase()};
  });
  var filter = document.getElementById("filter");
  var boxes = Array.prototype.slice.call(
      document.querySelectorAll("input[name=outcome]"));
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  var shown = document.getElementById("shown");
  var sorted = "";

  function apply() {
    var wanted = filter.value.toLowerCase();
    var hidden = {};
    boxes.forEach(function (box) { hidden[box.value] = !box.checked; });
    var count = 0;
    entries.forEach(function (entry) {
      var show = !hidden[entry.row.dataset.outcome] &&
          entry.text.indexOf(wanted) >= 0;
      entry.row.hidden = !show;
      if (show) ++count;
    });
    shown.textContent = String(count);
  }

  function sortBy(name, descending) {
    var column = heads.findIndex(function (head) {
      return head.dataset.sort === name;
    });
    if (column < 0) return;
    heads.forEach(function (head) { head.removeAttribute("aria-sort"); });
    heads[column].setAttribute("aria-sort",
                               descending ? "descending" : "ascending");
    var numeric = heads[column].classList.contains("num");
    var keyed = entries.map(function (entry, i) {
      var cell = entry.row.cells[column];
      var value = cell.hasAttribute("data-value") ?
          cell.getAttribute("data-value") : cell.textContent.toLowerCase();
      return {entry: entry, i: i, key: numeric ? Number(value) : value};
    });
    keyed.sort(function (a, b) {
      var order = a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
      return (descending ? -order : order) || a.i - b.i;
    });
    var rows = document.createDocumentFragment();
    entries = keyed.map(function (k) {
      rows.appendChild(k.entry.row);
      return k.entry;
    });
    body.appendChild(rows);
    sorted = (descending ? "-" : "") + name;
  }

  // The view lives in the address (#filter=...&hide=...&sort=-size), so
  // that a reload or a link opens it again.
  function save() {
    var view = new URLSearchParams();
    if (filter.value) view.set("filter", filter.value);
    var hidden = boxes.filter(function (box) { return !box.checked; })
        .map(function (box) { return box.value; });
    if (hidden.length) view.set("hide", hidden.join(","));
    if (sorted) view.set("sort", sorted);
    try {
      history.replaceState(null, "", "#" + view.toString());
    } catch (e) {
    }
  }

  var view = new URLSearchParams(location.hash.slice(1));
  filter.value = view.get("filter") || "";
  var hide = (view.get("hide") || "").split(",");
  boxes.forEach(function (box) { box.checked = hide.indexOf(box.value) < 0; });
  var sort = view.get("sort") || "";
  if (sort) sortBy(sort.replace(/^-/, ""), sort.charAt(0) === "-");
  function changed() {
    apply();
    save();
  }
  filter.addEventListener("input", changed);
  boxes.forEach(function (box) { box.addEventListener("change", changed); });
  heads.forEach(function (head) {
    var button = head.querySelector("button");
    if (!button) return;
    button.addEventListener("click", function () {
      sortBy(head.dataset.sort, head.getAttribute("aria-sort") === "ascending");
      save();
    });
  });
  apply();
  document.documentElement.setAttribute("data-ready", "");
})();
)";

// 'sha256-...' of an inline style or script, for the page's
// Content-Security-Policy: nothing else runs or styles it, whatever a name
// might smuggle in.
std::string CspHash(std::string_view text) {
  // The hash has to cover exactly what stands between the tags, so Summary writes kStyle and
  // kScript with nothing added before or after, not even a line break.
  std::string digest;
  // With no digest the policy allows no style or script at all. The page then opens plain, but its
  // counts, tables and rows are ordinary HTML and can still be read.
  if (!host::Sha256(text, &digest)) return "'none'";
  // The policy takes the digest in Base64, inside single quotes that are part of the syntax.
  return "'sha256-" + Base64(digest) + "'";
}

// The outcomes the page lists a file for, in their order on it.
constexpr Outcome kListed[] = {Outcome::kErrors, Outcome::kWarnings,
                               Outcome::kUnreadable, Outcome::kFailed};

// The outcomes a row of the counts by type is split into, in the chart's
// order.
constexpr Outcome kCharted[] = {Outcome::kClean,      Outcome::kWarnings,
                                Outcome::kErrors,     Outcome::kFailed,
                                Outcome::kUnreadable, Outcome::kSkipped};

// Ties each outcome in kCharted to its field in the counts. The names differ in one place: kErrors
// is counted as damaged.
uint64_t CountOf(const TypeCounts& counts, Outcome outcome) {
  switch (outcome) {
    case Outcome::kClean:
      return counts.clean;
    case Outcome::kWarnings:
      return counts.warnings;
    case Outcome::kErrors:
      return counts.damaged;
    case Outcome::kFailed:
      return counts.failed;
    case Outcome::kUnreadable:
      return counts.unreadable;
    case Outcome::kSkipped:
      return counts.skipped;
    // An outcome the chart has no colour for counts as nothing, which gives it no width and so no
    // segment in the bar.
    default:
      return 0;
  }
}

// Searches the same array that Problems writes the checkboxes from, so a row that gets onto the
// page has a box that can hide it. Add an outcome to kListed and both follow.
bool IsListed(Outcome outcome) {
  return std::find(std::begin(kListed), std::end(kListed), outcome) !=
         std::end(kListed);
}

// What the page calls an outcome.
const char* OutcomeLabel(Outcome outcome) {
  // These words are for the reader only. Classes, data-outcome and checkbox values use OutcomeName
  // instead, so a label can be reworded without touching the style or the script.
  switch (outcome) {
    case Outcome::kErrors:
      return "damaged";
    case Outcome::kWarnings:
      return "warnings only";
    case Outcome::kSkipped:
      return "skipped (cached)";
    case Outcome::kUntyped:
      return "untyped";
    default:
      return OutcomeName(outcome);
  }
}

// Plain digits for attributes. The script turns a numeric column's data-value into a number, and a
// text with commas would become NaN there and spoil the sort.
std::string Number(uint64_t value) { return std::to_string(value); }

// A count as people read it: "1,234,567".
std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so that a comma put in never shifts the places still to come: 1234567
  // becomes 1234,567 with at = 7, then 1,234,567 with at = 4, and at = 1 ends the loop. Three
  // digits or fewer get no comma.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// Takes finished HTML and escapes nothing: callers pass text from file names or modules through
// HtmlText first. Without a css class the cell has no class attribute.
std::string Cell(const std::string& html, const char* css = nullptr) {
  return css == nullptr
             ? "<td>" + html + "</td>"
             : "<td class=\"" + std::string(css) + "\">" + html + "</td>";
}

// With its value for sorting: the text has commas.
std::string NumberCell(uint64_t value) {
  return "<td class=\"num\" data-value=\"" + Number(value) + "\">" +
         Grouped(value) + "</td>";
}

// Between calls the sink holds only finished table rows and a count of problem files. The two part
// ways once kListedProblems is reached, and Problems reports the difference. The totals and the
// counts by type come from the RunSummary, not from what File saw.
class HtmlSink final : public ReportSink {
 public:
  // Nothing is written yet, so a run that never reaches Summary leaves the output without even a
  // page head.
  explicit HtmlSink(std::FILE* out) : out_(out) {}

  // The page is built from File and Summary alone, so the report's text lines are dropped.
  void ReportFrame(const std::vector<ReportLine>&) override {}

  void File(const std::string& path, const FileResult& result) override {
    // A file with another outcome gets no row; it can show only in the counts that come with the
    // summary.
    if (!IsListed(result.outcome)) return;
    // Counted before the limit is looked at, so that the files without a row are still known:
    // 20,003 problem files give 20,000 rows and 3 reported as not listed.
    ++problem_files_;
    // The row is turned into HTML at once, so neither the path nor the result has to outlive this
    // call. Past the limit the work of building it is spared; the rows kept are the first ones
    // reported.
    if (rows_.size() < kListedProblems) rows_.push_back(Row(path, result));
  }

  void Summary(const RunSummary& summary) override {
    std::string page;
    // A rough guess at the size, a fixed part plus 512 bytes a row, to spare repeated copying as
    // the text grows. A page that needs more simply grows.
    page.reserve(64 * 1024 + rows_.size() * 512);
    page +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
        "charset=\"utf-8\">\n";
    // The policy has to stand ahead of the style and the script, since a policy in a meta element
    // governs only what follows it. Everything starts as forbidden, then the two hashes let in
    // this one style and this one script.
    page +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
        "'none'; style-src " +
        CspHash(kStyle) + "; script-src " + CspHash(kScript) +
        "; base-uri 'none'; form-action 'none'\">\n";
    page +=
        "<meta name=\"viewport\" content=\"width=device-width, "
        "initial-scale=1\">\n";
    // Needs no escaping: Title puts together only fixed words, digits and commas.
    page += "<title>" + Title(summary) + "</title>\n";
    page +=
        "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n<main>\n";
    page += "<h1>Quorvel report</h1>\n";
    page += "<p class=\"run\" id=\"summary-line\">" +
            HtmlText(SummaryLine(summary)) + "</p>\n";
    if (!summary.complete) {
      page += "<p class=\"stopped\" id=\"stopped\">The run was stopped (" +
              HtmlText(summary.stopped_by) +
              ") before every file was checked: the counts are those of the "
              "files done so far.</p>\n";
    }
    Counts(summary, &page);
    ByType(summary.by_type, &page);
    Problems(&page);
    // The script stands after the tables because it runs as soon as it is read and looks up the
    // problem table and its filter straight away. Higher up it would find no table and stop.
    page += "</main>\n<script>" + std::string(kScript) +
            "</script>\n</body>\n</html>\n";
    // The whole page goes out in one call, after all its parts have been built in memory.
    Put(out_, page);
  }

 private:
  static std::string Title(const RunSummary& summary) {
    const Totals& totals = summary.totals;
    // Adds up the totals of the same four outcomes that kListed names; a change to that list needs
    // one here too, or the title and the list of problem files disagree.
    const uint64_t problems = totals.with_errors + totals.with_warnings +
                              totals.unreadable + totals.failed;
    // Only the first number decides between singular and plural: "1 problem file of 1,234", but "0
    // problem files of 1".
    return "Quorvel report: " + Grouped(problems) + " problem file" +
           (problems == 1 ? "" : "s") + " of " + Grouped(totals.files);
  }

  static void Counts(const RunSummary& summary, std::string* page) {
    const Totals& totals = summary.totals;
    struct Count {
      const char* key;
      const char* label;
      uint64_t value;
      // False for counts that matter only in some runs: they are left out when zero, while the
      // others are shown even as 0.
      bool always;
    };
    // The key becomes both the class that picks the border colour and the data-outcome of the
    // item; the label is what is read. The order here is the order on the page. The links not
    // followed are labelled as part of the skipped, so adding up all the figures would count them
    // twice.
    const Count counts[] = {
        {"files", "files", totals.files, true},
        {"clean", OutcomeLabel(Outcome::kClean), totals.clean, true},
        {"errors", OutcomeLabel(Outcome::kErrors), totals.with_errors, true},
        {"warnings", OutcomeLabel(Outcome::kWarnings), totals.with_warnings,
         true},
        {"unreadable", OutcomeLabel(Outcome::kUnreadable), totals.unreadable,
         true},
        {"failed", OutcomeLabel(Outcome::kFailed), totals.failed, true},
        {"untyped", OutcomeLabel(Outcome::kUntyped), totals.untyped, true},
        {"ignored", OutcomeLabel(Outcome::kIgnored), totals.ignored, true},
        {"skipped", OutcomeLabel(Outcome::kSkipped), totals.skipped, true},
        {"not_followed", "of the skipped: links not followed",
         totals.not_followed, false},
        {"verified", "verified unchanged", totals.verified, false},
        {"identified", OutcomeLabel(Outcome::kIdentified), totals.identified,
         false},
        {"unrecognised", OutcomeLabel(Outcome::kUnrecognised),
         totals.unrecognised, false},
    };
    *page += "<h2>Summary</h2>\n<ul class=\"counts\" id=\"counts\">\n";
    for (const Count& count : counts) {
      if (!count.always && count.value == 0) continue;
      *page += "<li class=\"" + std::string(count.key) + "\" data-outcome=\"" +
               count.key + "\" data-count=\"" + Number(count.value) +
               "\"><span class=\"n\">" + Grouped(count.value) +
               "</span><span class=\"w\">" + count.label + "</span></li>\n";
    }
    *page += "</ul>\n";
    // Without this note a reader could take a file that was never tested for one that passed.
    if (totals.untyped > 0) {
      *page +=
          "<p class=\"note\">Untyped files are of a type no module checks: "
          "they were not tested.</p>\n";
    }
  }

  static void ByType(const TypeSummary& by_type, std::string* page) {
    *page += "<h2>By type</h2>\n";
    // Leaves before the legend and the charts, which would have nothing to show; the heading
    // stays, with a sentence in place of the tables.
    if (by_type.empty()) {
      *page += "<p class=\"note\">No file was given to a module.</p>\n";
      return;
    }
    *page += "<ul class=\"legend\">";
    // The legend runs over the same array as the bars, so its entries stand in the order of the
    // segments.
    for (const Outcome outcome : kCharted) {
      *page += "<li class=\"" + std::string(OutcomeName(outcome)) + "\">" +
               OutcomeLabel(outcome) + "</li>";
    }
    *page += "</ul>\n";
    // There can be extensions but no modules. The module chart, its heading and, further down, its
    // table are then all left out.
    if (!by_type.by_module().empty()) {
      *page += "<h3>By module</h3>\n";
      // Passing the number of rows as the limit means that no module is ever left out of this
      // chart.
      Chart("chart-modules", by_type.by_module(), by_type.by_module().size(),
            page);
    }
    *page += "<h3>By extension</h3>\n";
    // Only the extensions are cut to a limit. The full table that follows them is what the chart's
    // note about further rows points to.
    Chart("chart-extensions", by_type.by_extension(), kChartedExtensions, page);
    if (!by_type.by_module().empty()) {
      TypeTable("modules", "module", by_type.by_module(), page);
    }
    TypeTable("extensions", "extension", by_type.by_extension(), page);
  }

  // Gives a row without a name something to read; the chart, its tooltips and the tables all go
  // through here and so agree.
  static std::string RowName(const std::string& name) {
    return name.empty() ? "(none)" : name;
  }

  // A bar per row, its length split by outcome: the share of each, with
  // every outcome that has files at least a sliver wide.
  static void Chart(const char* id,
                    const std::map<std::string, TypeCounts>& rows, size_t most,
                    std::string* page) {
    // A copy, because the map is ordered by name and cannot be sorted by anything else.
    std::vector<std::pair<std::string, TypeCounts>> charted(rows.begin(),
                                                            rows.end());
    // Rows with equally many files keep the map's order by name, so the same counts give the same
    // chart each time, also in which rows fall past the limit.
    std::stable_sort(charted.begin(), charted.end(),
                     [](const auto& a, const auto& b) {
                       return a.second.files > b.second.files;
                     });
    // Compared before subtracting, as the sizes are unsigned and would wrap round with fewer rows
    // than the limit. With 30 rows and a limit of 24 this is 6, and the resize drops the 6 with
    // the fewest files.
    const size_t left_out = charted.size() > most ? charted.size() - most : 0;
    charted.resize(charted.size() - left_out);
    // Units of the viewBox, not pixels: the style stretches the drawing to the page's width.
    // Labels take 0 to 180, bars 180 to 680, and the totals start at 690 and have the rest up to
    // 880.
    constexpr double kLabelWidth = 180, kBarWidth = 500, kRowHeight = 24,
                     kBarHeight = 15, kWidth = 880;
    // Three rows give 3 * 24 + 6 = 78. The last bar then starts at 4 + 48 = 52 and ends at 67,
    // inside the drawing.
    const double height = kRowHeight * static_cast<double>(charted.size()) + 6;
    char number[64];
    // Returns a copy of the shared buffer, so that several calls can stand in one expression
    // without overwriting each other's text.
    const auto at = [&](double value) {
      std::snprintf(number, sizeof number, "%.1f", value);
      return std::string(number);
    };
    *page += "<div class=\"chart\"><svg id=\"" + std::string(id) +
             "\" viewBox=\"0 0 " + at(kWidth) + " " + at(height) +
             "\" role=\"img\" aria-label=\"files by outcome\">\n";
    double y = 4;
    for (const auto& [name, counts] : charted) {
      // The tooltips carry the full name, the visible label a shortened one. Shortening comes
      // before escaping, since a cut made afterwards could fall inside an entity.
      const std::string label = HtmlText(RowName(name));
      const std::string files =
          Grouped(counts.files) + (counts.files == 1 ? " file" : " files");
      *page += "<g><title>" + label + ": " + files +
               "</title><text class=\"label\" x=\"0\" y=\"" +
               at(y + kBarHeight - 3) + "\">" +
               HtmlText(ShortLabel(RowName(name))) + "</text>\n";
      // Filled in the order of kCharted, so one index serves the count, its width, its class and
      // its label in the loop below.
      std::vector<uint64_t> parts;
      for (const Outcome outcome : kCharted) {
        parts.push_back(CountOf(counts, outcome));
      }
      // Each bar with any counted part fills the whole 500 units however many files it stands for.
      // Bars compare shares, and the text at their end gives the number.
      const std::vector<double> widths = SegmentWidths(parts, kBarWidth);
      double x = kLabelWidth;
      for (size_t i = 0; i < parts.size(); ++i) {
        // A width of zero means no files with this outcome; an empty rectangle would add only a
        // tooltip nobody can reach.
        if (widths[i] <= 0) continue;
        *page += "<rect class=\"s-" + std::string(OutcomeName(kCharted[i])) +
                 "\" x=\"" + at(x) + "\" y=\"" + at(y) + "\" width=\"" +
                 at(widths[i]) + "\" height=\"" + at(kBarHeight) +
                 "\"><title>" + label + ": " + Grouped(parts[i]) + " " +
                 OutcomeLabel(kCharted[i]) + "</title></rect>\n";
        x += widths[i];
      }
      *page += "<text class=\"total\" x=\"" + at(kLabelWidth + kBarWidth + 10) +
               "\" y=\"" + at(y + kBarHeight - 3) + "\">" + files + ", " +
               HtmlText(ByteCount(counts.bytes)) + "</text></g>\n";
      y += kRowHeight;
    }
    *page += "</svg>";
    if (left_out > 0) {
      *page += "<p class=\"note\">" + Grouped(left_out) +
               " more with fewer files: see the table below.</p>";
    }
    *page += "</div>\n";
  }

  // A chart's label: long names keep their end, where an extension or a
  // module's name is told apart.
  static std::string ShortLabel(const std::string& name) {
    // Counted in characters, not bytes, so that a name in another script is not cut sooner than an
    // ASCII one.
    constexpr size_t kMost = 24;
    size_t characters = 0;
    // The byte offset at which each character starts. Cutting at one of these cannot split a UTF-8
    // sequence.
    std::vector<size_t> starts;
    for (size_t at = 0; at < name.size(); ++characters) {
      starts.push_back(at);
      const size_t length =
          DecodeUtf8(std::string_view(name).substr(at)).length;
      // Bytes that do not decode have length 0 and are stepped over one at a time; without that
      // the loop would never end.
      at += length == 0 ? 1 : length;
    }
    if (characters <= kMost) return name;
    // One ellipsis and the last 23 characters make 24. With 30 characters the cut is at starts[7],
    // which keeps characters 7 to 29.
    return "\xe2\x80\xa6" + name.substr(starts[characters - (kMost - 1)]);
  }

  // Shares out the width in proportion, raises small parts to the sliver and takes the excess from
  // the widest. With parts 997, 2 and 1 and a width of 500, the shares 498.5, 1 and 0.5 become
  // 498.5, 2 and 2, which is 2.5 too much; the result is 496, 2 and 2.
  static std::vector<double> SegmentWidths(const std::vector<uint64_t>& parts,
                                           double width) {
    constexpr double kSliver = 2;
    uint64_t total = 0;
    for (const uint64_t part : parts) total += part;
    std::vector<double> widths(parts.size(), 0);
    // Avoids a division by zero below, and also the final correction, which would otherwise hand
    // the full width to a part with no files.
    if (total == 0) return widths;
    double used = 0;
    size_t widest = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] == 0) continue;
      widths[i] = std::max(kSliver, width * static_cast<double>(parts[i]) /
                                        static_cast<double>(total));
      used += widths[i];
      // On equal widths the earlier part stays the widest and bears the correction.
      if (widths[i] > widths[widest]) widest = i;
    }
    // The slivers' room comes off the widest part.
    widths[widest] -= used - width;
    // The widest part cannot run out: Chart passes six parts and 500 units, so it has at least 83,
    // and five slivers take 10 at most.
    return widths;
  }

  // The headings are fixed text and have to stay in step with the order of the cells below, which
  // differs from the order of the chart's segments. The script does not sort these tables; the
  // rows keep the map's order by name.
  static void TypeTable(const char* id, const char* heading,
                        const std::map<std::string, TypeCounts>& rows,
                        std::string* page) {
    *page += "<table class=\"types\" id=\"" + std::string(id) +
             "\">\n<thead><tr><th>" + heading +
             "</th><th class=\"num\">files</th><th class=\"num\">clean</th><th "
             "class=\"num\">damaged</th><th class=\"num\">warnings "
             "only</th><th class=\"num\">failed</th><th "
             "class=\"num\">unreadable</th><th class=\"num\">skipped</th><th "
             "class=\"num\">bytes</th></tr></thead>\n<tbody>\n";
    for (const auto& [name, counts] : rows) {
      *page += "<tr>" + Cell(HtmlText(RowName(name))) +
               NumberCell(counts.files) + NumberCell(counts.clean) +
               NumberCell(counts.damaged) + NumberCell(counts.warnings) +
               NumberCell(counts.failed) + NumberCell(counts.unreadable) +
               NumberCell(counts.skipped) + "<td class=\"num\" data-value=\"" +
               Number(counts.bytes) + "\" title=\"" + Grouped(counts.bytes) +
               " bytes\">" + ByteCount(counts.bytes) + "</td></tr>\n";
    }
    *page += "</tbody></table>\n";
  }

  // The script finds its parts by the ids and names written here: problems, filter, shown and the
  // outcome boxes. It also uses a heading's position to pick the cell in each row, so the headings
  // and the cells in Row must keep the same order. The problems column has no button and so cannot
  // be sorted by.
  void Problems(std::string* page) const {
    *page += "<h2>Problem files <span class=\"note\">(" +
             Grouped(problem_files_) + ")</span></h2>\n";
    if (problem_files_ == 0) {
      *page +=
          "<p id=\"no-problems\">No file was damaged, had warnings, could "
          "not be read or failed its test.</p>\n";
      // No table is written in this case, and the script, finding none, stops before it looks for
      // the filter.
      return;
    }
    // True only once the limit has been reached; the heading above still gives the full number.
    if (rows_.size() < problem_files_) {
      *page += "<p class=\"note\" id=\"not-listed\">The first " +
               Grouped(rows_.size()) + " are listed; " +
               Grouped(problem_files_ - rows_.size()) +
               " more are counted above but not listed. The CSV and JSON "
               "lines formats list every one.</p>\n";
    }
    *page +=
        "<div class=\"tools\"><input type=\"search\" id=\"filter\" "
        "placeholder=\"Filter by path, module or message\" aria-label=\"Filter "
        "by path, module or message\">";
    // The value has to equal the data-outcome of the rows, as the script hides rows by comparing
    // the two. All boxes start checked, which matches the rows shown when no script runs.
    for (const Outcome outcome : kListed) {
      *page += "<label><input type=\"checkbox\" name=\"outcome\" value=\"" +
               std::string(OutcomeName(outcome)) + "\" checked> " +
               OutcomeLabel(outcome) + "</label>";
    }
    *page += "<span class=\"shown\"><span id=\"shown\">" +
             Number(rows_.size()) + "</span> of " + Grouped(rows_.size()) +
             " shown</span></div>\n";
    *page +=
        "<table id=\"problems\">\n<thead><tr>"
        "<th data-sort=\"path\"><button type=\"button\">path</button></th>"
        "<th data-sort=\"outcome\"><button "
        "type=\"button\">outcome</button></th>"
        "<th class=\"num\" data-sort=\"errors\"><button "
        "type=\"button\">errors</button></th>"
        "<th class=\"num\" data-sort=\"warnings\"><button "
        "type=\"button\">warnings</button></th>"
        "<th data-sort=\"module\"><button type=\"button\">module</button></th>"
        "<th>problems</th>"
        "<th class=\"num\" data-sort=\"size\"><button "
        "type=\"button\">size</button></th>"
        "<th data-sort=\"modified\"><button "
        "type=\"button\">modified</button></th>"
        "</tr></thead>\n<tbody>\n";
    // The rows were escaped and closed when File made them, so they are only joined here, in the
    // order they were reported.
    for (const std::string& row : rows_) *page += row;
    *page += "</tbody></table>\n";
  }

  static std::string Row(const std::string& path, const FileResult& result) {
    const std::string outcome = OutcomeName(result.outcome);
    std::string modules;
    // A type can name more than one module; they are joined as "a, b", and with none the cell
    // stays empty.
    for (const std::string& module : TypeSummary::ModuleNames(result.type)) {
      modules += (modules.empty() ? "" : ", ") + module;
    }
    std::string row = "<tr data-outcome=\"" + outcome + "\">";
    row += Cell(HtmlText(path), "path");
    row += "<td><span class=\"badge " + outcome + "\">" +
           OutcomeLabel(result.outcome) + "</span></td>";
    row += NumberCell(result.errors) + NumberCell(result.warnings);
    row += Cell(HtmlText(modules));
    // ProblemList returns markup whose texts are already escaped. Passing it through HtmlText like
    // the modules would show its tags as text.
    row += Cell(ProblemList(result), "problem");
    // Sorts by the exact bytes and shows the short form, with the exact number in the tooltip.
    row += "<td class=\"num\" data-value=\"" + Number(result.size) +
           "\" title=\"" + Grouped(result.size) + " bytes\">" +
           ByteCount(result.size) + "</td>";
    row += When(result.modified);
    return row + "</tr>\n";
  }

  // "2027-01-02T13:26:16Z" as "2027-01-02 13:26", the whole time in its
  // title and its value for sorting.
  static std::string When(const std::string& modified) {
    const std::string time = HtmlText(modified);
    // Sixteen characters reach to the minutes. A shorter text is taken whole, and an empty one
    // gives an empty cell.
    std::string shown = time.substr(0, 16);
    // The length is checked first, since a time may be empty or short. In the title and the sort
    // value the T stays; there the year comes first, so comparing as text also orders by time.
    if (shown.size() > 10 && shown[10] == 'T') shown[10] = ' ';
    return "<td class=\"when\" data-value=\"" + time + "\" title=\"" + time +
           "\">" + shown + "</td>";
  }

  // The first problem, with every one folded below it when there are more.
  static std::string ProblemList(const FileResult& result) {
    // Every entry of the unfolded list: the file's own message first, if there is one, then the
    // problems in their order.
    std::vector<std::string> items;
    if (!result.message.empty()) items.push_back(HtmlText(result.message));
    for (const Problem& problem : result.problems) {
      std::string item;
      // A problem of no known level (a cache's line) has no label.
      for (const char* level : {"error", "warning"}) {
        // The word in the loop serves as class and label, and its first letter picks the kind to
        // compare with, so at most one of the two turns matches.
        const int32_t kind =
            level[0] == 'e' ? QV_FORMAT_FILE_ERROR : QV_FORMAT_FILE_WARNING;
        if (problem.kind == kind) {
          item = "<span class=\"level " + std::string(level) + "\">" + level +
                 "</span>";
        }
      }
      if (!problem.module.empty()) {
        item +=
            "<span class=\"module\">" + HtmlText(problem.module) + "</span>";
      }
      // Only the text is escaped at this point; the label and module before it are markup by now.
      items.push_back(item + HtmlText(problem.text));
    }
    std::string first = HtmlText(FirstProblem(result));
    // Falls back to the text of the first problem, so that a file with problems is not left with
    // an empty line to unfold.
    if (first.empty() && !result.problems.empty()) {
      first = HtmlText(result.problems.front().text);
    }
    // A single entry is shown as plain text, without its level or module; those labels appear only
    // in the unfolded list.
    if (items.size() <= 1) return first;
    // The element folds by itself, without the script. The number counts the whole list: a message
    // and two problems give (3).
    std::string list = "<details><summary>" + first +
                       " <span class=\"note\">(" + Number(items.size()) +
                       ")</span></summary><ol>";
    for (const std::string& item : items) list += "<li>" + item + "</li>";
    return list + "</ol></details>";
  }

  // Used only by Summary and not closed here.
  std::FILE* const out_;
  std::vector<std::string> rows_;  // of the problem files listed
  uint64_t problem_files_ = 0;
};

}  // namespace

// The caller has to keep the stream open until Summary has returned, since the page is written
// only then.
std::unique_ptr<ReportSink> MakeHtmlSink(std::FILE* out) {
  return std::make_unique<HtmlSink>(out);
}

// Makes text fit for both element content and quoted attribute values, which is why both kinds of
// quote are replaced. It goes through the text once, so the ampersand of an entity just written is
// not escaped again. Calling it twice on the same text would do that.
std::string HtmlText(std::string_view text) {
  // Controls are replaced first, so whatever stands in for them passes through the escaping below
  // as well.
  const std::string shown = ShowControls(text, ControlDisplay::kEscapes);
  std::string html;
  // An eighth more than the text leaves room for some entities; with more of them the string grows
  // by itself.
  html.reserve(shown.size() + shown.size() / 8);
  for (std::string_view rest = shown; !rest.empty();) {
    const size_t length = DecodeUtf8(rest).length;
    if (length == 0) {
      // Not UTF-8: the byte as the text report shows a control.
      char escape[8];
      // A byte 0xFF comes out as the four characters \xff. The cast matters where char is signed:
      // the byte would be widened as a negative number and print as more than two digits.
      std::snprintf(escape, sizeof escape, "\\x%02x",
                    static_cast<unsigned char>(rest[0]));
      html += escape;
      // Only the one bad byte is dropped, so a valid character right after it is still read as
      // such.
      rest.remove_prefix(1);
      continue;
    }
    // Looking at the first byte is enough: the five characters are ASCII, and no byte of a longer
    // UTF-8 sequence has an ASCII value.
    switch (rest[0]) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      case '\'':
        html += "&#39;";
        break;
      default:
        // Copies the whole character, which may be several bytes long.
        html += rest.substr(0, length);
    }
    // Reached from every case of the switch; for the five replaced characters the length is 1.
    rest.remove_prefix(length);
  }
  return html;
}

}  // namespace quorvel_cli
