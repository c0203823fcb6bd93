// Every object and stream of a PDF: decoded to the end of its data, fonts
// and images held to what they say.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pdf_checker.h"

namespace pdf_check {

// Works in two passes, object streams first and then all objects, with the font programs looked up
// in between because CheckStream asks for them. Both passes end once stopped_ is set, as the
// budget is shared. CheckPages later charges page contents by the sizes gathered here, so it has
// to run afterwards.
void PdfChecker::CheckObjects(QPDF& pdf) {
  // qpdf decodes an object stream into memory, through pipelines of its
  // own, as soon as one of its objects is read: each is decoded through
  // ours first, so that one that expands without end stops within the
  // budget before qpdf meets it.
  std::set<int> object_streams;
  for (const auto& entry : pdf.getXRefTable()) {
    if (entry.second.getType() == 2) {
      object_streams.insert(entry.second.getObjStreamNumber());
    }
  }
  std::set<QPDFObjGen> checked;
  for (int number : object_streams) {
    QPDFObjectHandle stream = pdf.getObjectByID(number, 0);
    if (!stream.isStream()) continue;
    CheckStream(pdf, stream);
    checked.insert(stream.getObjGen());
    if (stopped_) return;
  }
  // Listing the objects makes qpdf resolve them, object streams included, so this must not move
  // above the loop.
  const std::vector<QPDFObjectHandle> objects = pdf.getAllObjects();
  FindFontPrograms(objects);
  for (QPDFObjectHandle object : objects) {
    if (!WithinTimeBudget()) return;
    ++result_.objects;
    if (!object.isStream()) continue;
    ++result_.streams;
    if (checked.count(object.getObjGen()) == 0) CheckStream(pdf, object);
    if (stopped_) return;
  }
}

// What a font program should be is read from the key under which another dictionary refers to it,
// so the dictionaries are scanned before the remaining streams are checked. If one stream is named
// under two keys, the last one seen wins.
void PdfChecker::FindFontPrograms(
    const std::vector<QPDFObjectHandle>& objects) {
  for (QPDFObjectHandle object : objects) {
    if (!object.isDictionary()) continue;
    for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
      QPDFObjectHandle program = object.getKey(key);
      if (program.isStream()) font_programs_[program.getObjGen()] = key;
    }
  }
}

// Runs the stored bytes through our chain into a counting sink, then leaves at the first fault,
// because later checks on partly decoded data would only report its consequences.
void PdfChecker::CheckStream(QPDF& pdf, QPDFObjectHandle stream) {
  const std::string name = "object " + stream.getObjGen().unparse(' ');
  QPDFObjectHandle dict = stream.getDict();
  CountingSink sink(&budget_);
  DecodeChain chain(dict, &sink);
  const auto program = font_programs_.find(stream.getObjGen());
  // The JPEG checker and Type1Problem are given the data as a whole, so both need every byte kept;
  // the JPEG 2000 test below looks at no more than the first 12.
  sink.KeepAll(
      (chain.undecoded() == "/DCTDecode" &&
       static_cast<bool>(settings_.jpeg_checker)) ||
      (program != font_programs_.end() && program->second == "/FontFile"));
  bool read = false;
  try {
    bool filtered = false;
    // With qpdf_dl_none qpdf hands over the data with its filters still applied; decoding is left
    // to the chain, whose sink holds the budget.
    read = stream.pipeStreamData(chain.head(), &filtered, 0, qpdf_dl_none,
                                 false, false);
  } catch (const BudgetReached&) {
    // qpdf lets it through where it does not catch it itself.
  }
  // The budget is asked here, not the catch above, because an exception that qpdf swallowed would
  // otherwise pass for an ordinary read failure.
  if (budget_.exhausted()) {
    TakeWarnings(pdf);
    Add(Finding::Level::kError, name + ": decoding stopped after " +
                                    std::to_string(sink.total()) +
                                    " bytes of its data: " + budget_.reason() +
                                    "; the rest of the file is not checked");
    stopped_ = true;
    return;
  }
  TakeWarnings(pdf);
  // Recorded before the checks that may return, so that CheckPages can charge for a damaged
  // content stream too.
  decoded_sizes_[stream.getObjGen()] = sink.total();
  if (!read) {
    Add(Finding::Level::kError, name + ": its stored data cannot be read");
    return;
  }
  if (chain.malformed()) {
    Add(Finding::Level::kError,
        name +
            ": its /Filter is no name or array of names, so no reader "
            "can decode its data");
    return;
  }
  const StreamFault& fault = chain.fault();
  if (fault.found) {
    Add(fault.damage ? Finding::Level::kError : Finding::Level::kWarning,
        name + ": " + fault.text);
    return;
  }
  if (chain.checksummed() && stream.getObjGen().getGen() == 0) {
    checksummed_streams_.insert(stream.getObjGen().getObj());
  }
  // Names the filter at which the chain stopped, and is empty when all the data was decoded. A
  // known filter without a branch of its own below gets no finding.
  const std::string& rest = chain.undecoded();
  if (rest == "/DCTDecode") {
    CheckJpeg(sink.kept(), name);
  } else if (rest == "/JPXDecode") {
    // Accepts the signature of a JP2 file or the opening markers of a bare codestream. Lengths are
    // passed because the first pattern begins with zero bytes, which would end a C string.
    if (!StartsWith(sink.kept(), "\x00\x00\x00\x0cjP  \r\n\x87\n", 12) &&
        !StartsWith(sink.kept(), "\xff\x4f\xff\x51", 4)) {
      Add(Finding::Level::kError,
          name + ": its JPXDecode data starts as no JPEG 2000 image does");
    }
  } else if (!rest.empty() && !IsKnownFilter(rest)) {
    Add(Finding::Level::kError,
        name + ": its filter " + rest + " is known to no PDF reader");
  } else if (rest.empty()) {
    CheckFontProgram(stream, name, sink);
    CheckImageSize(dict, name, sink.total(), chain.predictor());
  }
}

void PdfChecker::CheckFontProgram(QPDFObjectHandle stream,
                                  const std::string& name,
                                  const CountingSink& sink) {
  const auto program = font_programs_.find(stream.getObjGen());
  if (program == font_programs_.end()) return;
  QPDFObjectHandle dict = stream.getDict();
  const std::string& key = program->second;
  const std::string kind = FontProgramMismatch(key, dict, sink.kept());
  if (!kind.empty()) {
    Add(Finding::Level::kError,
        name + ": its font program (" + key.substr(1) + ") does not start as " +
            kind + " does, so a renderer cannot load the font");
    return;
  }
  if (key == "/FontFile") {
    const std::string problem = Type1Problem(sink.kept());
    if (!problem.empty()) {
      Add(Finding::Level::kError,
          name + ": its Type 1 font program is damaged: " + problem +
              ", so a renderer cannot load the font");
      return;
    }
  }
  // An entry that is absent or no integer becomes -1, which can never exceed the total and so
  // draws no warning.
  const auto length = [&](const char* entry) -> long long {
    QPDFObjectHandle value = dict.getKey(entry);
    return value.isInteger() ? value.getIntValue() : -1;
  };
  const long long total = static_cast<long long>(sink.total());
  // The lengths of the program's parts: a writer's bookkeeping, which a
  // renderer reading the whole program does without.
  long long announced = -1;
  if (key == "/FontFile2") announced = length("/Length1");
  // Both parts must be given: /Length1 1200 and /Length2 30000 announce 31200, so a program of
  // 31000 bytes is reported and one of 31200 is not.
  if (key == "/FontFile" && length("/Length1") >= 0 &&
      length("/Length2") >= 0) {
    announced = length("/Length1") + length("/Length2");
  }
  if (announced > total) {
    Add(Finding::Level::kWarning,
        name + ": its font program decodes whole to " + std::to_string(total) +
            " bytes, where its /Length entries " + "announce " +
            std::to_string(announced) + ": a writer's slip");
  }
}

void PdfChecker::CheckImageSize(QPDFObjectHandle dict, const std::string& name,
                                uint64_t decoded, int predictor) {
  QPDFObjectHandle subtype = dict.getKey("/Subtype");
  if (!subtype.isName() || subtype.getName() != "/Image") return;
  const uint64_t needed = ImageBytes(dict, predictor);
  // Zero leaves nothing to compare with, and spare bytes are accepted. If 50 rows of 300 bytes
  // need 15000, data of 14400 bytes lacks two rows and is reported.
  if (needed == 0 || decoded >= needed) return;
  Add(Finding::Level::kWarning,
      name + ": the image's samples take " + std::to_string(needed) +
          " bytes, its data decodes whole to " + std::to_string(decoded) +
          ": its last rows are missing, as its writer stored it");
}

void PdfChecker::CheckJpeg(const std::vector<uint8_t>& jpeg,
                           const std::string& name) {
  // CheckStream calls this without testing for a checker, and in that case has not asked the sink
  // to keep the whole image.
  if (!settings_.jpeg_checker) return;
  for (const ImageFinding& finding :
       settings_.jpeg_checker(jpeg.data(), jpeg.size())) {
    Add(finding.level, name + ", embedded JPEG, at byte " +
                           std::to_string(finding.offset) +
                           " of the image: " + finding.text);
  }
}

// Called back from CheckPages while qpdf parses a page. The data is already in memory and goes
// straight into the chain, so BudgetReached can be caught and reported here.
void PdfChecker::CheckInlineImage(size_t page, QPDFObjectHandle dict,
                                  const std::string& data) {
  if (stopped_) return;
  const std::string name = "page " + std::to_string(page) + ", inline image " +
                           std::to_string(++inline_images_);
  CountingSink sink(&budget_);
  DecodeChain chain(dict, &sink);
  try {
    chain.head()->write(reinterpret_cast<const unsigned char*>(data.data()),
                        data.size());
    chain.head()->finish();
  } catch (const BudgetReached&) {
    Add(Finding::Level::kError, name + ": decoding stopped after " +
                                    std::to_string(sink.total()) +
                                    " bytes of its data: " + budget_.reason() +
                                    "; the rest of the file is not checked");
    stopped_ = true;
    return;
  }
  const StreamFault& fault = chain.fault();
  if (fault.found) {
    Add(fault.damage ? Finding::Level::kError : Finding::Level::kWarning,
        name + ": " + fault.text);
  } else if (chain.undecoded().empty()) {
    // CheckImageSize ignores a dictionary without this entry, which inline images need not carry.
    // The handle shares its object, so the caller's dictionary changes too.
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    CheckImageSize(dict, name, sink.total(), chain.predictor());
  }
}

}  // namespace pdf_check
