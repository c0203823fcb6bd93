/*
 * Decodes one PDF stream and records where its data breaks. DecodeChain turns /Filter and
 * /DecodeParms into linked stages, and bytes written to its head pass through them into the sink.
 * The stages share one StreamFault, which keeps the first fault found. A fault does not throw: the
 * stage drops its later input, while what it had decoded still goes on. A spent DecodeBudget does
 * throw, from CountingSink up through the stages. Writes must be closed with finish(), where
 * missing end markers are noticed.
 */
#include "stream_decoders.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace pdf_check {

DecodeBudget::DecodeBudget(uint64_t max_bytes, double seconds,
                           Clock::time_point started)
    : max_bytes_(max_bytes), seconds_(seconds), started_(started) {}

// Charges before it checks, so the piece that crosses the limit is counted too. With a limit of
// 100, a total of 100 passes and 101 fails. Once a reason is set, later calls charge nothing and
// the reason stays.
bool DecodeBudget::Spend(uint64_t bytes) {
  if (exhausted()) return false;
  spent_ += bytes;
  if (spent_ > max_bytes_) {
    reason_ = "the limit of " + std::to_string(max_bytes_) +
              " bytes decoded for one file is reached";
  } else if (std::chrono::duration<double>(Clock::now() - started_).count() >
             seconds_) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", seconds_);
    reason_ = std::string("the time budget of ") + seconds +
              " s for one file is spent";
  }
  return !exhausted();
}

CountingSink::CountingSink(DecodeBudget* budget)
    : Pipeline("counting sink", nullptr), budget_(budget) {}

// total_ includes the piece that broke the budget, kept_ does not. The throw is what stops the
// stages above in the middle of their decoding.
void CountingSink::write(unsigned char const* data, size_t length) {
  total_ += length;
  if (!budget_->Spend(length)) throw BudgetReached();
  // With 10 bytes kept and 100 arriving, room is 6. The inner min keeps the subtraction from
  // wrapping when kept_ already holds more than 16.
  const size_t room =
      keep_all_
          ? length
          : std::min<size_t>(length, 16 - std::min<size_t>(kept_.size(), 16));
  kept_.insert(kept_.end(), data, data + room);
}

namespace {

// A filter's decoder: counts its input, records the first fault and drops
// the rest of its input after one.
class Decoder : public Pipeline {
 public:
  Decoder(const char* filter, Pipeline* next, StreamFault* fault)
      : Pipeline(filter, next), filter_(filter), fault_(fault) {}

  // consumed_ grows only after Decode() returns, so inside Decode() it is the offset of data[0] in
  // this filter's whole input. Input behind a fault or an end marker is still counted.
  void write(unsigned char const* data, size_t length) override {
    if (!failed_ && !ended_) Decode(data, length);
    consumed_ += length;
    Flush();
  }
  // A stage that received no byte reports nothing. The stage's own fault is recorded before the
  // next one finishes, so when a cut leaves several filters unended, the earliest in the chain is
  // named.
  void finish() override {
    if (!failed_ && !ended_ && consumed_ > 0) Unended();
    Flush();
    getNext()->finish();
  }

 protected:
  virtual void Decode(unsigned char const* data, size_t length) = 0;
  // Called at the end of input without an end marker.
  virtual void Unended() {
    Fail(consumed_, false,
         "no end-of-data marker: the data is cut short or its writer left "
         "the marker out");
  }
  // Stops this stage in any case, but leaves the text of an earlier fault in place. The position
  // is one in this filter's input, not in the file.
  void Fail(uint64_t at, bool damage, const std::string& text) {
    failed_ = true;
    if (fault_->found) return;
    fault_->found = true;
    fault_->damage = damage;
    fault_->text = "its " + std::string(filter_ + 1) + " data, at byte " +
                   std::to_string(at) + ": " + text;
  }
  // Decoded bytes go on in pieces of some size, not a few at a time.
  void Emit(const uint8_t* data, size_t length) {
    output_.insert(output_.end(), data, data + length);
    if (output_.size() >= 64 * 1024) Flush();
  }
  void Flush() {
    if (output_.empty()) return;
    // Cleared first: the next stage may throw when the budget is spent.
    std::vector<uint8_t> pending;
    // A finish() after such a throw then finds nothing to send a second time.
    pending.swap(output_);
    getNext()->write(pending.data(), pending.size());
    pending.clear();
    output_.swap(pending);
  }

  const char* const filter_;
  StreamFault* const fault_;
  uint64_t consumed_ = 0;
  bool failed_ = false;
  bool ended_ = false;

 private:
  std::vector<uint8_t> output_;
};

class FlateDecoder : public Decoder {
 public:
  FlateDecoder(Pipeline* next, StreamFault* fault)
      : Decoder("/FlateDecode", next, fault), window_(64 * 1024) {
    ready_ = inflateInit(&zlib_) == Z_OK;
  }
  ~FlateDecoder() override {
    if (ready_) inflateEnd(&zlib_);
  }

 protected:
  void Decode(unsigned char const* data, size_t length) override {
    if (!ready_) return Fail(0, true, "zlib does not start");
    zlib_.next_in = const_cast<Bytef*>(data);
    zlib_.avail_in = static_cast<uInt>(length);
    int status = Z_OK;
    // One input buffer can fill window_ many times. A full window means zlib may hold more output,
    // even when no input is left.
    do {
      zlib_.next_out = window_.data();
      zlib_.avail_out = static_cast<uInt>(window_.size());
      status = inflate(&zlib_, Z_NO_FLUSH);
      Emit(window_.data(), window_.size() - zlib_.avail_out);
      if (status == Z_STREAM_END) {
        // What a writer puts behind the zlib end (a line end, padding) is
        // read by nobody.
        ended_ = true;
        return;
      }
      // Z_BUF_ERROR only says that no progress was possible, as when the output ended exactly at
      // the window's edge. More input may follow, and if none does, Unended() reports the cut.
      if (status != Z_OK && status != Z_BUF_ERROR) {
        // avail_in is what zlib left unread: with 1000 bytes consumed earlier and 200 of 500 left,
        // the fault is at byte 1300.
        const uint64_t at = consumed_ + (length - zlib_.avail_in);
        const std::string message = zlib_.msg ? zlib_.msg : "data error";
        return Fail(at, true,
                    message == "incorrect data check"
                        ? "its Adler-32 checksum fails (zlib: incorrect data "
                          "check): the decoded data is not what was stored"
                        : "does not inflate (zlib: " + message + ")");
      }
    } while (zlib_.avail_in > 0 || zlib_.avail_out == 0);
  }
  // Counts as damage, unlike in the base class: a zlib stream carries its own end and checksum, so
  // stopping before them means lost data.
  void Unended() override {
    Fail(consumed_, true,
         "the compressed data stops before its end: bytes are missing");
  }

 private:
  z_stream zlib_{};
  bool ready_ = false;
  std::vector<uint8_t> window_;
};

// Rebuilds the code table while reading. An entry is a prefix code plus one last byte, so its
// string is found by walking prefix_ back to a single byte. Codes 0 to 255 are set once and
// survive Reset(); those from 258 on are overwritten.
class LzwDecoder : public Decoder {
 public:
  LzwDecoder(Pipeline* next, StreamFault* fault, int early_change)
      : Decoder("/LZWDecode", next, fault), early_change_(early_change) {
    for (int i = 0; i < 256; ++i) {
      prefix_[i] = -1;
      last_[i] = first_[i] = static_cast<uint8_t>(i);
      length_[i] = 1;
    }
    Reset();
  }

 protected:
  // Codes come high bit first and cross byte and buffer borders, so bits_ and held_ last between
  // calls. Only the low held_ bits are unread; the mask removes older ones.
  void Decode(unsigned char const* data, size_t length) override {
    for (size_t i = 0; i < length && !failed_ && !ended_; ++i) {
      bits_ = (bits_ << 8) | data[i];
      held_ += 8;
      while (held_ >= code_size_ && !failed_ && !ended_) {
        held_ -= code_size_;
        Code(static_cast<int>((bits_ >> held_) & ((1u << code_size_) - 1)),
             consumed_ + i);
      }
    }
  }

 private:
  static constexpr int kClear = 256;
  static constexpr int kEnd = 257;

  void Reset() {
    next_code_ = 258;
    code_size_ = 9;
    previous_ = -1;
  }

  void Code(int code, uint64_t at) {
    if (code == kClear) return Reset();
    if (code == kEnd) {
      ended_ = true;
      return;
    }
    int entry = code;
    // After a clear there is no string to extend, so only a single byte may come. Later a code may
    // equal next_code_, the entry that this very code completes.
    if (previous_ < 0) {
      if (code > 255) {
        return Fail(at, true,
                    "code " + std::to_string(code) + " before any entry");
      }
    } else if (code > next_code_ ||
               (code == next_code_ && next_code_ >= 4096)) {
      return Fail(at, true,
                  "code " + std::to_string(code) + " is beyond the table of " +
                      std::to_string(next_code_) + " entries");
    }
    // Each code completes the entry begun by the one before. After a clear, 65 gives "A"; if 258
    // follows, it is the entry being added, with prefix 65 and last byte 65, and decodes to "AA".
    // A full table adds nothing and decoding goes on.
    if (previous_ >= 0 && next_code_ < 4096) {
      const int added = next_code_++;
      prefix_[added] = previous_;
      first_[added] = first_[previous_];
      // The new entry ends with the first byte of the code's string, which
      // for the entry being defined is its own first byte.
      last_[added] = code == added ? first_[previous_] : first_[code];
      length_[added] = length_[previous_] + 1;
    }
    // Holds the longest string possible: entry 258 has length 2 and each later one adds at most
    // one byte, so entry 4095 reaches 3839.
    std::array<uint8_t, 4096> text;
    const int size = length_[entry];
    for (int i = size, walk = entry; i-- > 0; walk = prefix_[walk]) {
      text[i] = last_[walk];
    }
    Emit(text.data(), size);
    previous_ = code;
    // With early_change_ 1 the width grows one code sooner: 10 bits start when next_code_ is 511,
    // with 0 when it is 512. The cap of 12 bits keeps codes below 4096, the size of the arrays.
    const int limit = next_code_ + early_change_;
    code_size_ = limit >= 2048   ? 12
                 : limit >= 1024 ? 11
                 : limit >= 512  ? 10
                                 : 9;
  }

  const int early_change_;
  std::array<int, 4096> prefix_;
  std::array<uint8_t, 4096> first_;
  std::array<uint8_t, 4096> last_;
  std::array<int, 4096> length_;
  int next_code_ = 258;
  int code_size_ = 9;
  int previous_ = -1;
  uint64_t bits_ = 0;
  int held_ = 0;
};

bool IsPdfSpace(uint8_t c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' ||
         c == '\0';
}

class Ascii85Decoder : public Decoder {
 public:
  Ascii85Decoder(Pipeline* next, StreamFault* fault)
      : Decoder("/ASCII85Decode", next, fault) {}

 protected:
  void Decode(unsigned char const* data, size_t length) override {
    for (size_t i = 0; i < length && !failed_ && !ended_; ++i) {
      const uint8_t c = data[i];
      const uint64_t at = consumed_ + i;
      // Tested before white space is skipped, so '>' must follow '~' directly, though the two may
      // arrive in separate writes.
      if (tilde_) {
        if (c != '>') return Fail(at, true, "'~' is not followed by '>'");
        return End(at);
      }
      if (IsPdfSpace(c)) continue;
      if (c == '~') {
        tilde_ = true;
      } else if (c == 'z' && digits_ == 0) {
        static const uint8_t kZeros[4] = {0, 0, 0, 0};
        Emit(kZeros, 4);
      } else if (c >= '!' && c <= 'u') {
        group_ = group_ * 85 + (c - '!');
        if (++digits_ == 5) Flush(at, 5);
      } else {
        return Fail(at, true,
                    "byte " + std::to_string(c) + " is no base-85 digit");
      }
    }
  }

 private:
  // A last group of n digits holds n - 1 bytes, so a lone digit holds none. Missing digits are
  // filled with the highest, 84. For "5l~>" the digits are 20 and 75, the padded group is
  // 1090685999 and its top byte is 65, "A".
  void End(uint64_t at) {
    ended_ = true;
    if (digits_ == 1) return Fail(at, true, "a lone digit before its end");
    if (digits_ > 0) {
      const int digits = digits_;
      for (int i = digits; i < 5; ++i) group_ = group_ * 85 + 84;
      Flush(at, digits);
    }
  }
  // Five digits can reach 4437053124, above the 32-bit limit of 4294967295; group_ has 64 bits so
  // that this shows instead of wrapping.
  void Flush(uint64_t at, int digits) {
    if (group_ > 0xFFFFFFFFull) {
      return Fail(at, true, "a group of five digits exceeds 32 bits");
    }
    const uint8_t bytes[4] = {
        static_cast<uint8_t>(group_ >> 24), static_cast<uint8_t>(group_ >> 16),
        static_cast<uint8_t>(group_ >> 8), static_cast<uint8_t>(group_)};
    Emit(bytes, static_cast<size_t>(digits - 1));
    group_ = 0;
    digits_ = 0;
  }

  uint64_t group_ = 0;
  int digits_ = 0;
  bool tilde_ = false;
};

class AsciiHexDecoder : public Decoder {
 public:
  AsciiHexDecoder(Pipeline* next, StreamFault* fault)
      : Decoder("/ASCIIHexDecode", next, fault) {}

 protected:
  void Decode(unsigned char const* data, size_t length) override {
    for (size_t i = 0; i < length && !failed_ && !ended_; ++i) {
      const uint8_t c = data[i];
      if (IsPdfSpace(c)) continue;
      if (c == '>') {
        ended_ = true;
        // An odd count of digits ends as if a 0 followed: "7>" gives 0x70.
        if (half_) Push(0);
        return;
      }
      const int value = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (value < 0) {
        return Fail(consumed_ + i, true,
                    "byte " + std::to_string(c) + " is no hex digit");
      }
      Push(value);
    }
  }

 private:
  void Push(int value) {
    if (!half_) {
      high_ = value;
      half_ = true;
      return;
    }
    const uint8_t byte = static_cast<uint8_t>(high_ << 4 | value);
    Emit(&byte, 1);
    half_ = false;
  }

  int high_ = 0;
  bool half_ = false;
};

// A length byte sets copy_ or repeat_, which is used up before the next length byte is read. Both
// last between calls, so a run may span writes.
class RunLengthDecoder : public Decoder {
 public:
  RunLengthDecoder(Pipeline* next, StreamFault* fault)
      : Decoder("/RunLengthDecode", next, fault) {}

 protected:
  void Decode(unsigned char const* data, size_t length) override {
    for (size_t i = 0; i < length && !ended_; ++i) {
      const uint8_t c = data[i];
      if (copy_ > 0) {
        const size_t run = std::min<size_t>(copy_, length - i);
        Emit(data + i, run);
        copy_ -= static_cast<int>(run);
        i += run - 1;
      } else if (repeat_ > 0) {
        const std::vector<uint8_t> run(repeat_, c);
        Emit(run.data(), run.size());
        repeat_ = 0;
      } else if (c == 128) {
        ended_ = true;
      } else if (c < 128) {
        copy_ = c + 1;
      } else {
        // 129 to 255 repeat the next byte 128 to 2 times: 254 gives 3.
        repeat_ = 257 - c;
      }
    }
  }
  // A run cut open has lost bytes for certain; a stop between runs may lack just the end byte,
  // which the base class reports as no damage.
  void Unended() override {
    if (copy_ > 0 || repeat_ > 0) {
      return Fail(consumed_, true, "the data stops inside a run");
    }
    Decoder::Unended();
  }

 private:
  int copy_ = 0;
  int repeat_ = 0;
};

// A filter's name, abbreviated forms as inline images write them included.
std::string FilterName(const std::string& name) {
  if (name == "/Fl") return "/FlateDecode";
  if (name == "/LZW") return "/LZWDecode";
  if (name == "/A85") return "/ASCII85Decode";
  if (name == "/AHx") return "/ASCIIHexDecode";
  if (name == "/RL") return "/RunLengthDecode";
  if (name == "/DCT") return "/DCTDecode";
  if (name == "/CCF") return "/CCITTFaxDecode";
  return name;
}

// A null parameter object yields the fallback, so a filter without /DecodeParms needs no case of
// its own.
int IntegerOr(QPDFObjectHandle dict, const char* key, int fallback) {
  if (!dict.isDictionary()) return fallback;
  QPDFObjectHandle value = dict.getKey(key);
  return value.isInteger() ? value.getIntValueAsInt() : fallback;
}

}  // namespace

// First picks the leading filters that can be decoded, then links their stages. With a malformed
// or missing /Filter no stage is built and head_ stays at the sink, which then gets the stored
// bytes.
DecodeChain::DecodeChain(QPDFObjectHandle dict, Pipeline* sink) : head_(sink) {
  std::vector<QPDFObjectHandle> filters;
  std::vector<QPDFObjectHandle> parameters;
  QPDFObjectHandle filter = dict.getKey("/Filter");
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  if (filter.isName()) {
    filters.push_back(filter);
    parameters.push_back(parms.isArray() && parms.getArrayNItems() > 0
                             ? parms.getArrayItem(0)
                             : parms);
  } else if (filter.isArray()) {
    for (int i = 0; i < filter.getArrayNItems(); ++i) {
      filters.push_back(filter.getArrayItem(i));
      parameters.push_back(parms.isArray() ? parms.getArrayItem(i) : parms);
    }
  } else if (!filter.isNull()) {
    malformed_ = true;
    return;
  }
  // The filters decoded here, first to last; the chain is built back to
  // front so that each one knows its next.
  std::vector<std::string> decoded;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (!filters[i].isName()) {
      malformed_ = true;
      return;
    }
    const std::string name = FilterName(filters[i].getName());
    if (name != "/FlateDecode" && name != "/LZWDecode" &&
        name != "/ASCII85Decode" && name != "/ASCIIHexDecode" &&
        name != "/RunLengthDecode") {
      undecoded_ = name;
      break;
    }
    decoded.push_back(name);
    if (name == "/FlateDecode") checksummed_ = true;
    // Reset for each filter, so that predictor_ ends up describing the last one decoded.
    predictor_ = 1;
    if (name == "/FlateDecode" || name == "/LZWDecode") {
      predictor_ = IntegerOr(parameters[i], "/Predictor", 1);
      // Predicted rows are not undone here: whatever filter follows is
      // left undecoded.
      if (predictor_ > 1 && i + 1 < filters.size()) {
        // For /FlateDecode with predictor 12 before /DCTDecode, only the Flate stage is built,
        // undecoded_ is "/DCTDecode" and the sink gets the predicted rows.
        undecoded_ =
            FilterName(filters[i + 1].isName() ? filters[i + 1].getName()
                                               : std::string("?"));
        break;
      }
    }
  }
  Pipeline* next = sink;
  // decoded is an unbroken run from the first filter on, so i indexes parameters as well. The
  // stages point to each other and to fault_, and stages_ keeps them alive.
  for (size_t i = decoded.size(); i-- > 0;) {
    const std::string& name = decoded[i];
    std::unique_ptr<Pipeline> stage;
    if (name == "/FlateDecode") {
      stage = std::make_unique<FlateDecoder>(next, &fault_);
    } else if (name == "/LZWDecode") {
      stage = std::make_unique<LzwDecoder>(
          next, &fault_, IntegerOr(parameters[i], "/EarlyChange", 1) ? 1 : 0);
    } else if (name == "/ASCII85Decode") {
      stage = std::make_unique<Ascii85Decoder>(next, &fault_);
    } else if (name == "/ASCIIHexDecode") {
      stage = std::make_unique<AsciiHexDecoder>(next, &fault_);
    } else {
      stage = std::make_unique<RunLengthDecoder>(next, &fault_);
    }
    next = stage.get();
    stages_.push_back(std::move(stage));
  }
  head_ = next;
}

DecodeChain::~DecodeChain() = default;

}  // namespace pdf_check
