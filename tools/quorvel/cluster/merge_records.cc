/*
 * Reads shards' JSON lines reports record by record, interleaves them in the order of the run's
 * file list and decides whether they make one complete run. ShardReportReader parses and checks
 * one report; ListOrderMerge keeps one pending file per reader in a ListOrder heap, which also
 * notes places that come twice or not at all. CheckShardReports drives such a merge to its end and
 * only then judges the reports, since a summary is a report's last record. A bad record does not
 * throw: it ends its reader and is kept as that report's problem, which MergeProblems passes on.
 * CombinedSummary then joins the summaries.
 */
#include "cluster/merge_records.h"

#include <algorithm>
#include <map>

namespace quorvel_cli {

namespace {

using nlohmann::json;

// The report line kinds the library defines lie in this range; others are
// written as "kind-N".
constexpr int32_t kFirstKind = -16;
// Inclusive, as the loop in KindFromName uses it.
constexpr int32_t kLastKind = 8;

// Tries the names in the known range first, then the numbered form: "kind-42" gives 42. "kind-4x"
// gives nothing, because stoi used one character of the two that follow the dash.
std::optional<int32_t> KindFromName(const std::string& name) {
  for (int32_t kind = kFirstKind; kind <= kLastKind; ++kind) {
    if (LineKindName(kind) == name) return kind;
  }
  if (name.rfind("kind-", 0) == 0) {
    try {
      size_t used = 0;
      const int value = std::stoi(name.substr(5), &used);
      // stoi stops at the first character that is no digit, so the count of characters used is
      // what shows trailing text. It throws for "kind-" with no number and for one beyond int;
      // both end as no kind.
      if (used == name.size() - 5) return value;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Three names become "a, b and c", two "a and b", one stays as it is, and none gives an empty
// text.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The shards' reports that a shard number came from.
std::map<uint32_t, std::vector<std::string>> SourcesByShard(
    const std::vector<ShardReport>& reports) {
  std::map<uint32_t, std::vector<std::string>> sources;
  for (const ShardReport& report : reports) {
    // A report with a problem is left out even when its shard is known, so MergeProblems also
    // lists that shard as missing.
    if (report.shard && report.problem.empty()) {
      sources[report.shard->number].push_back(report.source);
    }
  }
  return sources;
}

// A record is one file's result: far below these, whatever the file.
constexpr size_t kMaxRecordBytes = size_t{64} << 20;
constexpr size_t kMaxRecordDepth = 16;

// kUnended is a last line with text but no newline; kEnd means that nothing was left to read.
// After kTooLong the stream stands in the middle of a line, so the caller must not read on.
enum class LineRead { kLine, kUnended, kTooLong, kEnd };

// One line without its newline, read no further than max bytes.
LineRead ReadBoundedLine(std::istream& in, size_t max, std::string* line) {
  line->clear();
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    // The buffer is read directly and a character at a time, so an endless line costs no more than
    // max bytes of memory. sbumpc returns an int, which keeps the byte 0xff apart from the end of
    // the file.
    const int c =
        buffer == nullptr ? std::char_traits<char>::eof() : buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      return line->empty() ? LineRead::kEnd : LineRead::kUnended;
    }
    if (c == '\n') return LineRead::kLine;
    // Tested after the newline, so a line of exactly max bytes passes and the next byte is what
    // makes it too long.
    if (line->size() == max) return LineRead::kTooLong;
    line->push_back(static_cast<char>(c));
  }
}

// How deep the arrays and objects of a JSON text nest, strings skipped:
// read before parsing, since a deep value would later be copied and
// destroyed recursively.
size_t NestingDepth(const std::string& text) {
  // Counts brackets without checking that they match; the parser does that later.
  // {"lines":[{"kind":"x"}]} gives 3, and {"a":"[["} gives 1 because the brackets are inside a
  // string.
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Closing brackets without an opening one are ignored below, so the unsigned depth cannot
      // wrap below zero.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Why a summary record is not one the program writes, "" when it is: its
// counts are numbers, "complete" is true or false, "exit_status" a status,
// "shard", "run_id", "started" and "ended" texts; other values (of later
// versions) are single values.
std::string SummaryProblem(const json& summary) {
  if (!summary.is_object()) return "the summary record is not an object";
  // The later reads of these keys with value() rely on this check: nlohmann's value() throws when
  // a key is present with a type that does not convert.
  for (const auto& [key, value] : summary.items()) {
    // A structured binding cannot be captured by its plain name in C++17, hence the capture with
    // an initializer.
    const auto wrong = [&key = key](const char* what) {
      return "the summary's \"" + key + "\" is not " + what;
    };
    if (key == "complete") {
      if (!value.is_boolean()) return wrong("true or false");
    } else if (key == "exit_status") {
      // An unsigned number too large for int64_t comes out negative here and is refused as well,
      // as 18446744073709551615 becomes -1.
      if (!value.is_number_integer() || value.get<int64_t>() < 0 ||
          value.get<int64_t>() > 255) {
        return wrong("an exit status (0 to 255)");
      }
    } else if (key == "shard") {
      if (!value.is_string()) return wrong("a shard (K/N)");
    } else if (key == "run_id" || key == "started" || key == "ended") {
      if (!value.is_string()) return wrong("a text");
    } else if (key == "by_type") {
      // Made again from the files' records.
      if (!value.is_object()) return wrong("an object");
    } else if (!value.is_primitive() || value.is_null() ||
               (value.is_number() && !value.is_number_unsigned() &&
                !value.is_number_float())) {
      // Reached for an array, an object, null or a negative integer such as -3. Texts, booleans,
      // unsigned integers and fractions pass under a key that is not known here.
      return wrong("a count");
    }
  }
  return std::string();
}

// The shards' reports grouped by the run their summaries name, each run with
// its earliest start; "" when they are all of one run (or all name none).
std::string DifferentRunsProblem(const std::vector<ShardReport>& reports) {
  struct Run {
    std::vector<std::string> sources;
    std::string started;  // the earliest, "" when no shard says
  };
  std::map<std::string, Run> runs;
  for (const ShardReport& report : reports) {
    // A report without a usable summary has no run id to go by; counted in, it would look like a
    // run without an id.
    if (!report.shard || !report.problem.empty()) continue;
    // Reports without an id share the empty key, so a mix of reports with and without an id counts
    // as two runs.
    Run& run = runs[report.run_id];
    run.sources.push_back(report.source + " (" + ShardName(*report.shard) +
                          ")");
    const std::string started = report.summary.value("started", "");
    if (!started.empty() && (run.started.empty() || started < run.started)) {
      run.started = started;
    }
  }
  if (runs.size() < 2) return std::string();
  // The run that started first is the one whose reports were left over;
  // a report without a start (of an older version) cannot be placed.
  const bool all_started =
      std::all_of(runs.begin(), runs.end(),
                  [](const auto& run) { return !run.second.started.empty(); });
  // An empty start sorts first, so the result means something only when all_started holds; it is
  // used only then. There are at least two runs here, so it is never the end of the map.
  const auto oldest = std::min_element(
      runs.begin(), runs.end(), [](const auto& a, const auto& b) {
        return a.second.started < b.second.started;
      });
  std::vector<std::string> groups;
  for (const auto& [id, run] : runs) {
    std::string group = id.empty() ? std::string("no run id") : "run " + id;
    if (!run.started.empty()) group += ", started " + run.started;
    // Compares addresses: run refers to the map's own element, so exactly one group is marked,
    // even when two runs started at the same time.
    if (all_started && &run == &oldest->second) group += ", the oldest";
    groups.push_back(group + ": " + JoinNames(run.sources));
  }
  std::string text =
      "the reports are shards of different runs, not merged (a "
      "report left from an earlier run is stale: run that "
      "shard again with the run's --run-id): ";
  for (size_t i = 0; i < groups.size(); ++i) {
    text += (i > 0 ? "; " : "") + groups[i];
  }
  return text;
}

}  // namespace

// The stream is not owned and must outlive the reader.
ShardReportReader::ShardReportReader(std::istream* in, std::string source)
    : in_(in) {
  report_.source = std::move(source);
}

// Reads on to the next file record and returns true with its path, result and place held until the
// following call. The summary record is taken in on the way. Every break ends the reader for good
// through done_, so later calls return false; whether it ended well is told by report(), through
// its problem and has_summary.
bool ShardReportReader::Next() {
  while (!done_) {
    const LineRead read = ReadBoundedLine(*in_, kMaxRecordBytes, &line_);
    if (read == LineRead::kEnd) break;
    // Counted before any check, so messages number lines from 1.
    ++line_number_;
    // A last line without its newline is one the shard was still writing.
    const bool ended = read == LineRead::kLine;
    const std::string where =
        report_.source + ", line " + std::to_string(line_number_);
    if (read == LineRead::kTooLong) {
      report_.problem = where + ": a record longer than " +
                        std::to_string(kMaxRecordBytes >> 20) +
                        " MiB, which the program does not write";
      break;
    }
    // Even an empty line after the summary counts as more. This comes before parsing, so it does
    // not matter what the line holds.
    if (report_.has_summary) {
      report_.problem = where + ": more follows the summary record";
      break;
    }
    if (NestingDepth(line_) > kMaxRecordDepth) {
      report_.problem = where + ": nested more than " +
                        std::to_string(kMaxRecordDepth) +
                        " levels deep, which the program does not write";
      break;
    }
    // The last argument turns exceptions off: broken JSON comes back as a discarded value.
    json object = json::parse(line_, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
      // A line cut off in the middle sets no problem; the missing summary makes MergeProblems call
      // the report unfinished. A last line that lacks only its newline still parses and is used.
      if (!ended) break;  // unfinished: no summary
      report_.problem = where +
                        ": not a JSON object; the merge reads the "
                        "reports of --format jsonl";
      break;
    }
    if (object.contains("summary")) {
      const json& summary = object["summary"];
      const std::string wrong = SummaryProblem(summary);
      if (!wrong.empty()) {
        report_.problem = where + ": " + wrong;
        break;
      }
      report_.has_summary = true;
      report_.summary = summary;
      report_.complete = summary.value("complete", false);
      // A summary without a shard is no problem at this point: report_.shard stays empty, and
      // MergeProblems says that this is not a shard's report.
      if (summary.contains("shard")) {
        Shard shard;
        std::string error;
        if (!ParseShard(summary["shard"].get<std::string>(), &shard, &error)) {
          report_.problem = where + ": " + error;
          break;
        }
        report_.shard = shard;
      }
      report_.run_id = summary.value("run_id", std::string());
      continue;  // to see that nothing follows it
    }
    if (!object.contains("index") || !object["index"].is_number_unsigned()) {
      report_.problem = where +
                        ": a file without its place in the list (\"index\"): "
                        "not the report of a --shard run";
      break;
    }
    const uint64_t index = object["index"].get<uint64_t>();
    object.erase("index");
    if (!ResultFromJson(object, &path_, &result_)) {
      report_.problem =
          where + ": a file object that the program does not write";
      break;
    }
    // Places must rise strictly, which ListOrder depends on. The first file is exempt, since there
    // is no earlier place to compare it with. Places count from 0 and messages from 1, so index 4
    // is shown as file 5.
    if (report_.files > 0 && index <= index_) {
      report_.problem = where + ": file " + std::to_string(index + 1) +
                        " of the list after file " +
                        std::to_string(index_ + 1) +
                        ", not in the order of the list as a shard writes it";
      break;
    }
    index_ = index;
    ++report_.files;
    return true;
  }
  done_ = true;
  return false;
}

// std::greater makes this a min-heap of pairs: the lowest place is on top, and of equal places the
// one from the lower report number.
void ListOrder::Offer(size_t report, uint64_t index) {
  heap_.emplace_back(index, report);
  std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
}

// expected_ is the place after the highest one taken. With it at 1, the places 1, 1, 3 go like
// this: the first 1 moves it to 2, the second 1 is below it and is noted as held twice, and 3 is
// above it, so place 2 is noted as the gap and expected_ becomes 4. Only the first case of either
// kind is kept.
bool ListOrder::Take(size_t* report) {
  if (heap_.empty()) return false;
  std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
  const auto [index, taken] = heap_.back();
  heap_.pop_back();
  // Places of one report rise, so a place taken twice is taken right after
  // itself.
  if (index < expected_) {
    if (!twice_) twice_ = HeldTwice{index, last_report_, taken};
  } else {
    if (index > expected_ && !gap_) gap_ = expected_;
    expected_ = index + 1;
  }
  // Set after the test above, which needs the report of the previous place.
  last_report_ = taken;
  *report = taken;
  return true;
}

// Empty when no place came twice. As with Missing, the answer is final only when Take has run out,
// since cases are found while places are taken.
std::string ListOrder::Twice(const std::vector<std::string>& sources) const {
  if (!twice_) return std::string();
  return "file " + std::to_string(twice_->place + 1) + " of the list is in " +
         sources[twice_->first_report] + " and in " +
         sources[twice_->second_report] +
         ": the shards were not run over the same files";
}

std::string ListOrder::Missing() const {
  if (!gap_) return std::string();
  return "file " + std::to_string(*gap_ + 1) +
         " of the list is in no shard: the shards were not run over the same "
         "files";
}

// The two lists are parallel, and a position in them is the report number that the heap, the
// ledger and the messages use.
ListOrderMerge::ListOrderMerge(const std::vector<std::istream*>& streams,
                               const std::vector<std::string>& sources)
    : sources_(sources), order_(streams.size()) {
  readers_.reserve(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    readers_.emplace_back(streams[i], sources[i]);
  }
}

// Each reader has at most one file in the heap. The reader whose file was handed out is moved on
// only at the next call, so reader() keeps showing the current file until then. With places 0, 2
// in one report and 1, 3 in another, the heap holds 0 and 1, gives 0, takes in 2, gives 1, and so
// on.
bool ListOrderMerge::Next() {
  if (!started_) {
    started_ = true;
    for (size_t i = 0; i < readers_.size(); ++i) {
      // A reader that has ended, well or with a problem, puts nothing in the heap, and the others
      // go on without it. Its problem is seen in Reports().
      if (readers_[i].Next()) order_.Offer(i, readers_[i].index());
    }
  } else if (readers_[current_].Next()) {
    order_.Offer(current_, readers_[current_].index());
  }
  return order_.Take(&current_);
}

// Copies the reports as far as they have been read, so they are complete only after Next has
// returned false.
std::vector<ShardReport> ListOrderMerge::Reports() const {
  std::vector<ShardReport> reports;
  reports.reserve(readers_.size());
  for (const ShardReportReader& reader : readers_) {
    reports.push_back(reader.report());
  }
  return reports;
}

std::vector<std::string> MergeProblems(
    const std::vector<ShardReport>& reports) {
  std::vector<std::string> problems;
  if (reports.empty()) return {"no shard reports to merge"};
  std::map<uint32_t, std::vector<std::string>> by_count;
  for (const ShardReport& report : reports) {
    // One finding per report from here to the shard test, in this order: a report that stopped at
    // a bad record usually lacks its summary too, and the bad record is the cause to name.
    if (!report.problem.empty()) {
      problems.push_back(report.problem);
    } else if (!report.has_summary) {
      problems.push_back(report.source +
                         ": unfinished: no summary record at its end (the "
                         "shard was stopped, failed to start, or is still "
                         "running)");
    } else if (!report.shard) {
      problems.push_back(report.source +
                         ": not the report of a shard: its summary names no "
                         "shard (run with --shard K/N)");
    } else {
      // A shard cut short is still counted below, so it is not listed as missing as well.
      if (!report.complete) {
        problems.push_back(report.source + ": shard " +
                           ShardName(*report.shard) +
                           " was cut short (\"complete\": false)");
      }
      // A summary without "files" gives null here and is not compared.
      const json& files = report.summary.value("files", json());
      if (files.is_number_unsigned() && files.get<uint64_t>() != report.files) {
        problems.push_back(report.source + ": its summary counts " +
                           std::to_string(files.get<uint64_t>()) +
                           " files, but it reports " +
                           std::to_string(report.files));
      }
      by_count[report.shard->count].push_back(report.source + " (" +
                                              ShardName(*report.shard) + ")");
    }
  }
  // Reports of different runs or splits end the check early: which shards are missing or doubled
  // can only be told within one split of one run.
  const std::string runs = DifferentRunsProblem(reports);
  if (!runs.empty()) {
    problems.push_back(runs);
    return problems;
  }
  if (by_count.size() > 1) {
    std::vector<std::string> groups;
    groups.reserve(by_count.size());
    for (const auto& [count, sources] : by_count) {
      groups.push_back(JoinNames(sources));
    }
    problems.push_back("the reports are shards of different splits: " +
                       JoinNames(groups));
    return problems;
  }
  // No report had a usable summary, so there is no count to check against; the problems above say
  // why.
  if (by_count.empty()) return problems;
  const uint32_t count = by_count.begin()->first;
  const auto sources = SourcesByShard(reports);
  std::vector<std::string> missing;
  // Shards are numbered from 1 to count. With reports for 1/3 and 3/3 only, the lookup fails at 2,
  // and the message says that shard 2/3 is missing.
  for (uint32_t number = 1; number <= count; ++number) {
    const auto found = sources.find(number);
    const std::string name = ShardName({number, count});
    if (found == sources.end()) {
      missing.push_back(name);
    } else if (found->second.size() > 1) {
      problems.push_back("shard " + name +
                         " comes more than once: " + JoinNames(found->second));
    }
  }
  if (!missing.empty()) {
    problems.push_back((missing.size() == 1 ? "shard " : "shards ") +
                       JoinNames(missing) +
                       (missing.size() == 1 ? " is" : " are") + " missing");
  }
  return problems;
}

std::vector<std::string> CheckShardReports(
    const std::vector<std::istream*>& streams,
    const std::vector<std::string>& sources, PathLedger* ledger,
    std::vector<ShardReport>* reports) {
  // Reads all the reports side by side and fills *reports even when it goes on to return problems.
  ListOrderMerge merge(streams, sources);
  std::string ledger_problem;
  while (merge.Next()) {
    // After the ledger's first failure no more paths are added, but the reading goes on, because
    // the reports' own problems are known only at their ends.
    if (ledger_problem.empty()) {
      ledger->Add(merge.reader().path(), merge.report(), &ledger_problem);
    }
  }
  *reports = merge.Reports();
  // Comes before the checks of places and paths: a missing or unfinished shard leaves gaps in the
  // list too, and the shard is the better thing to name.
  std::vector<std::string> problems = MergeProblems(*reports);
  if (!problems.empty()) return problems;
  // The shards of one run hold every place of the list once, and one file
  // is in one shard's share: one that two shards report is claimed by one
  // of them beside its owner.
  const std::string twice = merge.PlaceTwice();
  if (!twice.empty()) return {twice};
  std::optional<SharedPath> shared;
  // Asked only when every path was added; a failure to look up ends in the same variable as a
  // failure to add.
  if (ledger_problem.empty()) ledger->Shared(&shared, &ledger_problem);
  if (!ledger_problem.empty()) return {ledger_problem};
  if (shared) {
    // Both shards are set, since MergeProblems found nothing and it reports any report without
    // one.
    const ShardReport& first = (*reports)[shared->first_report];
    const ShardReport& second = (*reports)[shared->second_report];
    return {shared->path + " is reported by shard " + ShardName(*first.shard) +
            " (" + first.source + ") and by shard " + ShardName(*second.shard) +
            " (" + second.source + "): a file belongs to one shard only"};
  }
  const std::string missing = merge.PlaceMissing();
  if (!missing.empty()) return {missing};
  return {};
}

// Starts from the first value seen for a key and folds in those of the later shards. Counts add
// up, 3 and 4 files giving 7; "complete" is true only if it is true in each shard that has it.
// Texts and objects keep the first value, so "started", "ended" and "by_type" are not those of the
// whole run; TimesOfRun works out the times from the reports instead.
json CombinedSummary(const std::vector<ShardReport>& reports) {
  json combined = json::object();
  for (const ShardReport& report : reports) {
    for (const auto& [key, value] : report.summary.items()) {
      if (key == "shard") continue;
      if (!combined.contains(key)) {
        // Also how a key that only some shards have gets into the result.
        combined[key] = value;
      } else if (key == "exit_status" && value.is_number_integer()) {
        // Tested before the counts are added, since an exit status is a number too: two shards
        // with status 1 must give 1, not 2.
        combined[key] =
            std::max(combined[key].get<int64_t>(), value.get<int64_t>());
      } else if (value.is_number_unsigned() &&
                 combined[key].is_number_unsigned()) {
        combined[key] = combined[key].get<uint64_t>() + value.get<uint64_t>();
      } else if (value.is_number_float() && combined[key].is_number()) {
        combined[key] = combined[key].get<double>() + value.get<double>();
      } else if (value.is_boolean() && combined[key].is_boolean()) {
        combined[key] = combined[key].get<bool>() && value.get<bool>();
      }
    }
  }
  return combined;
}

// Reads back one file record. On false, *path and *result may be partly filled and are not to be
// used.
bool ResultFromJson(const json& object, std::string* path, FileResult* result) {
  if (!object.is_object() || !object.contains("path") ||
      !object["path"].is_string() || !object.contains("outcome") ||
      !object["outcome"].is_string()) {
    return false;
  }
  *path = object["path"].get<std::string>();
  // Where present, the encoded bytes replace the path read above: a JSON text is Unicode, and a
  // path may hold bytes that are not. The plain path must still be there as a text.
  if (object.contains("path_bytes") &&
      (!object["path_bytes"].is_string() ||
       !DecodeBase64(object["path_bytes"].get<std::string>(), path))) {
    return false;
  }
  const std::optional<Outcome> outcome =
      OutcomeFromName(object["outcome"].get<std::string>());
  if (!outcome) return false;
  *result = FileResult();
  result->outcome = *outcome;
  const auto count = [&](const char* key, uint32_t* value) {
    // The default has to be unsigned: json(0) is a signed integer and would fail the next test, so
    // a record without the key would be refused instead of counting 0. A value above 32 bits is
    // refused, not cut: 4294967296 would otherwise become 0.
    const json number = object.value(key, json(0u));
    if (!number.is_number_unsigned() || number.get<uint64_t>() > UINT32_MAX) {
      return false;
    }
    *value = number.get<uint32_t>();
    return true;
  };
  if (!count("errors", &result->errors) ||
      !count("warnings", &result->warnings)) {
    return false;
  }
  // A missing list reads as an empty one. value() returns a copy, which the const reference keeps
  // alive to the end of the function.
  const json& lines = object.value("lines", json::array());
  if (!lines.is_array()) return false;
  for (const json& line : lines) {
    // A missing key gives null, which is no string, so missing and mistyped are refused alike. The
    // [] below must come after this test, because on a const object it requires the key to exist.
    if (!line.is_object() || !line.value("kind", json()).is_string() ||
        !line.value("text", json()).is_string()) {
      return false;
    }
    const std::optional<int32_t> kind = KindFromName(line["kind"]);
    if (!kind) return false;
    result->lines.push_back({*kind, line["text"].get<std::string>()});
  }
  const json& problems = object.value("problems", json::array());
  if (!problems.is_array()) return false;
  for (const json& problem : problems) {
    if (!problem.is_object() || !problem.value("level", json()).is_string() ||
        !problem.value("module", json()).is_string() ||
        !problem.value("text", json()).is_string()) {
      return false;
    }
    // Levels are written with the same names as line kinds, so the same lookup reads them.
    const std::optional<int32_t> kind = KindFromName(problem["level"]);
    if (!kind) return false;
    result->problems.push_back({*kind, problem["module"].get<std::string>(),
                                problem["text"].get<std::string>()});
  }
  // A tested file names its modules, an identified one its type: either
  // way what the reports show of it.
  for (const auto& [key, field] :
       {std::pair{"message", &result->message},
        std::pair{"module", &result->type}, std::pair{"type", &result->type},
        std::pair{"modified", &result->modified}}) {
    // A null counts as absent. "module" and "type" fill the same field, and "type" is read later,
    // so it would win if a record had both.
    if (!object.contains(key) || object[key].is_null()) continue;
    if (!object[key].is_string()) return false;
    *field = object[key].get<std::string>();
  }
  const json size = object.value("size", json(0u));
  if (!size.is_number_unsigned()) return false;
  result->size = size.get<uint64_t>();
  return true;
}

// Strict about length, alphabet and padding, and *bytes is changed only on success. An empty text
// gives no bytes and returns true.
bool DecodeBase64(const std::string& text, std::string* bytes) {
  if (text.size() % 4 != 0) return false;
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string decoded;
  for (size_t i = 0; i < text.size(); i += 4) {
    // Only the last group may be padded; an '=' in an earlier one has no value and makes the text
    // invalid.
    const bool last = i + 4 == text.size();
    const size_t padding =
        last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') return false;  // "x=y="
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Padding positions count as zero bits, so that the group is always 24 bits long.
      const int v = j >= 4 - padding ? 0 : value(text[i + j]);
      if (v < 0) return false;
      group = group << 6 | static_cast<uint32_t>(v);
    }
    // The top 8 of the 24 bits, so no mask is needed. Without padding a group gives three bytes,
    // with one '=' two and with two '=' one: "TWE=" gives "Ma" and "TQ==" gives "M".
    decoded += static_cast<char>(group >> 16);
    if (padding < 2) decoded += static_cast<char>(group >> 8 & 0xff);
    if (padding < 1) decoded += static_cast<char>(group & 0xff);
  }
  *bytes = std::move(decoded);
  return true;
}

}  // namespace quorvel_cli
