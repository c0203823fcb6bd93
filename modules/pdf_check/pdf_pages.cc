// The pages of a PDF, their contents and inline images, and the
// linearization hints.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pdf_checker.h"

namespace pdf_check {

void PdfChecker::CheckPages(QPDF& pdf) {
  const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  result_.pages = static_cast<int64_t>(pages.size());
  for (size_t i = 0; i < pages.size() && WithinTimeBudget(); ++i) {
    // qpdf decodes a page's contents once more, into memory, to parse
    // them: that is charged to the budget before it starts.
    uint64_t contents = 0;
    for (const QPDFObjectHandle& stream :
         QPDFPageObjectHelper(pages[i]).getPageContents()) {
      const auto size = decoded_sizes_.find(stream.getObjGen());
      if (size != decoded_sizes_.end()) contents += size->second;
    }
    if (!budget_.Spend(contents)) {
      Add(Finding::Level::kError,
          "page " + std::to_string(i + 1) + ": its " +
              std::to_string(contents) + " bytes of contents are not parsed: " +
              budget_.reason() + "; the rest of the file is not checked");
      stopped_ = true;
      break;
    }
    try {
      inline_images_ = 0;
      ContentSink sink(
          [&](const QPDFObjectHandle& dict, const std::string& data) {
            CheckInlineImage(i + 1, dict, data);
          });
      QPDFPageObjectHelper(pages[i]).parseContents(&sink);
    } catch (const std::exception& problem) {
      Add(Finding::Level::kError, "page " + std::to_string(i + 1) +
                                      ": its contents do not parse (" +
                                      problem.what() + ")");
    }
    TakeWarnings(pdf);
  }
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  QPDFObjectHandle count = root.getKey("/Count");
  if (count.isInteger() && count.getIntValue() != result_.pages) {
    Add(Finding::Level::kWarning,
        "the page tree counts " + std::to_string(count.getIntValue()) +
            " pages but holds " + std::to_string(result_.pages));
  }
}

void PdfChecker::CheckLinearization(QPDF& pdf) {
  // qpdf's own check trusts the parameter dictionary: with a length or a
  // hint offset that is not a number inside the file it can loop for
  // minutes, out of reach of the time budget. Such a dictionary is itself
  // the fault to report.
  const std::string malformed = MalformedLinearizationParameters(pdf);
  if (!malformed.empty()) {
    Add(Finding::Level::kWarning, "linearization: the parameter dictionary " +
                                      malformed +
                                      "; the hints were not checked");
    return;
  }
  output_.clear();
  if (pdf.checkLinearization()) return;
  std::istringstream lines(output_);
  std::string line;
  bool any = false;
  while (std::getline(lines, line)) {
    if (line.empty() || Contains(line, "File is linearized")) continue;
    if (line.rfind("WARNING: ", 0) == 0) line = line.substr(9);
    any = true;
    Add(Finding::Level::kWarning, "linearization: " + line);
  }
  if (!any) {
    Add(Finding::Level::kWarning,
        "linearization: the hints do not match the file");
  }
}

std::string PdfChecker::MalformedLinearizationParameters(QPDF& pdf) {
  const size_t head = std::min<size_t>(length_, 1024);
  const std::string text(reinterpret_cast<const char*>(data_), head);
  size_t at = 0;
  int number = -1, generation = -1;
  while ((at = text.find("obj", at)) != std::string::npos) {
    if (std::sscanf(text.c_str() + FirstDigitBefore(text, at), "%d %d obj",
                    &number, &generation) == 2) {
      break;
    }
    at += 3;
  }
  if (number < 0) return "is not found";
  QPDFObjectHandle dict = pdf.getObjectByID(number, generation);
  if (!dict.isDictionary()) return "is not a dictionary";
  const auto fits = [&](const char* key) {
    QPDFObjectHandle value = dict.getKey(key);
    return value.isInteger() && value.getIntValue() >= 0 &&
           static_cast<unsigned long long>(value.getIntValue()) <= length_;
  };
  for (const char* key : {"/L", "/O", "/E", "/N", "/T"}) {
    if (!fits(key)) return std::string("has no usable ") + (key + 1);
  }
  if (static_cast<unsigned long long>(dict.getKey("/L").getIntValue()) !=
      length_) {
    return "gives a length other than the file's";
  }
  QPDFObjectHandle hints = dict.getKey("/H");
  if (!hints.isArray() ||
      (hints.getArrayNItems() != 2 && hints.getArrayNItems() != 4)) {
    return "has no usable H";
  }
  for (int i = 0; i < hints.getArrayNItems(); i += 2) {
    QPDFObjectHandle offset = hints.getArrayItem(i);
    QPDFObjectHandle size = hints.getArrayItem(i + 1);
    if (!offset.isInteger() || !size.isInteger()) return "has no usable H";
    if (offset.getIntValue() < 0 || size.getIntValue() < 0 ||
        static_cast<unsigned long long>(offset.getIntValue()) +
                static_cast<unsigned long long>(size.getIntValue()) >
            length_) {
      return "places its hints outside the file";
    }
    // libqpdf 11.3 reads a hint "stream" at byte 0, the header, and
    // crashes on it later, when the document is destroyed: no offset is
    // given to it where no object starts.
    if (i == 0 &&
        !AnObjectStartsAt(data_, length_,
                          static_cast<uint64_t>(offset.getIntValue()))) {
      return "places its hint stream at byte " +
             std::to_string(offset.getIntValue()) + ", where no object starts";
    }
  }
  return "";
}

size_t PdfChecker::FirstDigitBefore(const std::string& text, size_t at) {
  size_t start = at;
  int numbers = 0;
  while (start > 0 && numbers < 2) {
    size_t end = start;
    while (end > 0 && text[end - 1] == ' ') --end;
    size_t begin = end;
    while (begin > 0 &&
           std::isdigit(static_cast<unsigned char>(text[begin - 1]))) {
      --begin;
    }
    if (begin == end) break;
    start = begin;
    ++numbers;
  }
  return start;
}

}  // namespace pdf_check
