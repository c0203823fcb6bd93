/*
 * Runs libFLAC's stream decoder over a FLAC file held in memory and turns what it reports into
 * findings. CheckFlacStream passes a DecodeState to libFLAC as client data; through it the
 * callbacks serve the buffer, count samples, copy STREAMINFO and record stream errors. Once
 * decoding has ended, the sample count and the MD5 result are held against what STREAMINFO
 * announced. ReadStreamInfo takes a separate path and picks the same fields out of the raw bytes
 * without a decoder. The decoder's state has to be read before the decoder is finished, and the
 * stream errors closed before the findings of the end are added.
 */
#include "flac_stream_check.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace flac_check {
namespace {

constexpr unsigned char kMarker[4] = {'f', 'L', 'a', 'C'};
constexpr size_t kId3HeaderSize = 10;
constexpr size_t kBlockHeaderSize = 4;
constexpr size_t kStreamInfoSize = 34;
constexpr size_t kMd5Offset = 18;  // inside STREAMINFO
constexpr size_t kMd5Size = 16;

// "m:ss.mmm" for a sample count at the given rate.
std::string TimeText(uint64_t samples, uint32_t sample_rate) {
  // A rate of 0 means STREAMINFO was not seen or gives none; the empty text also avoids a division
  // by zero.
  if (sample_rate == 0) return "";
  // Cut down to whole milliseconds: 2690100 samples at 44100 Hz are 61000 ms, shown as "1:01.000".
  // STREAMINFO's 36-bit count times 1000 stays far inside 64 bits.
  const uint64_t millis = samples * 1000 / sample_rate;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02u.%03u",
                static_cast<unsigned long long>(millis / 60000),
                static_cast<unsigned>(millis / 1000 % 60),
                static_cast<unsigned>(millis % 1000));
  return text;
}

const char* ErrorStatusText(FLAC__StreamDecoderErrorStatus status) {
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
      return "lost sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
      return "bad frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
      return "frame CRC mismatch";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
      return "unparseable stream";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
      return "bad metadata block";
  }
  // Reached for a status the switch does not name, so the caller gets a text in that case too.
  return "stream error";
}

// The decoder's view of the buffer and what it has found so far.
struct DecodeState {
  // Borrowed from the caller of CheckFlacStream, as are the settings; the buffer has to stay valid
  // until the decoder is finished.
  const unsigned char* data;
  size_t length;
  // Next byte to hand to the decoder. It never exceeds length: Read advances by what is left at
  // most, and Seek refuses offsets past the end.
  size_t position = 0;
  const Settings* settings;
  CheckResult* result;
  // Stream errors are kept to MaxErrors; the findings of the end (the MD5
  // signature, the sample count) always show.
  quorvel::FindingLimit stream_errors;
  // The latest stream error, and how often it came in a row: the decoder
  // reports one lost sync again and again while it searches for the next
  // frame, at the same sample.
  std::string last_error;
  uint32_t last_error_times = 0;
};

// "... 3 more suppressed": the stream errors past MaxErrors.
quorvel::Finding SumUpStreamErrors(quorvel::Finding::Level, size_t left_out,
                                   size_t) {
  return {quorvel::Finding::kError,
          "... " + std::to_string(left_out) + " more suppressed"};
}

// The pointer is the one CheckFlacStream gave to FLAC__stream_decoder_init_stream, so it must stay
// a DecodeState for each callback registered there.
DecodeState& StateOf(void* client_data) {
  return *static_cast<DecodeState*>(client_data);
}

FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*,
                                   FLAC__byte buffer[], size_t* bytes,
                                   void* client_data) {
  DecodeState& state = StateOf(client_data);
  // On entry *bytes is the room in the decoder's buffer, on return the number of bytes filled in.
  // The last piece may be shorter than asked for.
  const size_t count = std::min(*bytes, state.length - state.position);
  if (count == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  std::memcpy(buffer, state.data + state.position, count);
  state.position += count;
  *bytes = count;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder*,
                                   FLAC__uint64 offset, void* client_data) {
  DecodeState& state = StateOf(client_data);
  // An offset equal to length is allowed: it is the end of the data, where the next Read reports
  // the end of the stream.
  if (offset > state.length) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  state.position = static_cast<size_t>(offset);
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*,
                                   FLAC__uint64* offset, void* client_data) {
  *offset = StateOf(client_data).position;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder*,
                                       FLAC__uint64* length,
                                       void* client_data) {
  *length = StateOf(client_data).length;
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool Eof(const FLAC__StreamDecoder*, void* client_data) {
  const DecodeState& state = StateOf(client_data);
  return state.position >= state.length;
}

FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*,
                                     const FLAC__Frame* frame,
                                     const FLAC__int32* const[],
                                     void* client_data) {
  // blocksize counts samples per channel, the same unit as STREAMINFO's total, so the two can be
  // compared directly. The audio itself is not needed here; libFLAC feeds it to its own MD5.
  StateOf(client_data).result->decoded_samples += frame->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
              void* client_data) {
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  CheckResult& result = *StateOf(client_data).result;
  const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
  result.found_stream_info = true;
  result.info.sample_rate = info.sample_rate;
  result.info.channels = info.channels;
  result.info.bits_per_sample = info.bits_per_sample;
  result.info.total_samples = info.total_samples;
  // An all-zero signature is FLAC's way of saying that the encoder stored none.
  result.info.has_md5 =
      std::any_of(std::begin(info.md5sum), std::end(info.md5sum),
                  [](FLAC__byte b) { return b != 0; });
}

void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
           void* client_data) {
  DecodeState& state = StateOf(client_data);
  CheckResult& result = *state.result;
  // The position is the number of samples decoded so far, not a byte offset, so errors between two
  // decoded frames get the same number and can be recognised as repeats.
  std::string text = std::string(ErrorStatusText(status)) + " at sample " +
                     std::to_string(result.decoded_samples);
  // Empty when an error comes before STREAMINFO has been read, as the rate is still 0; the text
  // then ends with the sample number.
  const std::string time =
      TimeText(result.decoded_samples, result.info.sample_rate);
  if (!time.empty()) text += " (" + time + ")";
  // A repeat is folded into the finding already there and does not count against MaxErrors again.
  if (text == state.last_error && state.last_error_times > 0) {
    ++state.last_error_times;
    // An error past the limit was never added, so the last finding may be about something else;
    // the prefix test keeps the count off it. The prefix also still matches once a count has been
    // appended: "lost sync at sample 4096 (0:00.092)" becomes "... (2 times)", then "... (3
    // times)".
    if (state.last_error_times > 1 && !result.findings.empty() &&
        result.findings.back().text.rfind(text, 0) == 0) {
      result.findings.back().text =
          text + " (" + std::to_string(state.last_error_times) + " times)";
    }
    return;
  }
  // Remembered before the limit is asked, so that repeats of a suppressed error are recognised too
  // and not counted as new ones.
  state.last_error = text;
  state.last_error_times = 1;
  if (!state.stream_errors.Keep(Finding::kError)) return;
  result.findings.push_back({Finding::kError, text});
}

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const {
    FLAC__stream_decoder_delete(decoder);
  }
};

// Adds directly to the findings, past the limit on stream errors.
void AddError(CheckResult* result, std::string text) {
  result->findings.push_back({Finding::kError, std::move(text)});
}

}  // namespace

bool FindFlacMarker(const unsigned char* data, size_t length, size_t* offset) {
  size_t start = 0;
  // An ID3v2 header is 10 bytes: "ID3", two version bytes, a flags byte and a four-byte size.
  if (length >= kId3HeaderSize && std::memcmp(data, "ID3", 3) == 0) {
    const unsigned char* size = data + 6;
    // Version bytes are never 0xFF and size bytes keep their top bit clear; anything else is no
    // ID3v2 tag that could be skipped.
    if (data[3] == 0xFF || data[4] == 0xFF ||
        std::any_of(size, size + 4, [](unsigned char b) { return b >= 0x80; }))
      return false;
    // The size holds seven bits per byte. Bytes 00 00 02 01 give 2 * 128 + 1 = 257, so without a
    // footer the marker is expected at 10 + 257 = 267.
    const size_t tag_size = (size_t{size[0]} << 21) | (size_t{size[1]} << 14) |
                            (size_t{size[2]} << 7) | size_t{size[3]};
    // The size counts neither the header nor the optional footer, which is another 10 bytes.
    const bool has_footer = (data[5] & 0x10) != 0;
    start = kId3HeaderSize + tag_size + (has_footer ? kId3HeaderSize : 0);
  }
  // The first test has to come first: a tag size pointing past the end would make length - start
  // wrap round to a huge number. offset is left untouched on failure.
  if (start > length || length - start < sizeof kMarker ||
      std::memcmp(data + start, kMarker, sizeof kMarker) != 0)
    return false;
  *offset = start;
  return true;
}

bool ReadStreamInfo(const unsigned char* data, size_t length,
                    StreamInfo* info) {
  size_t marker = 0;
  if (!FindFlacMarker(data, length, &marker)) return false;
  const size_t header = marker + sizeof kMarker;
  // The marker was found whole, so header is at most length and the subtraction cannot wrap. 38
  // bytes are needed: the block header and STREAMINFO.
  if (length - header < kBlockHeaderSize + kStreamInfoSize) return false;
  const unsigned char* block = data + header;
  const size_t block_length =
      (size_t{block[1]} << 16) | (size_t{block[2]} << 8) | size_t{block[3]};
  // The top bit of the first byte flags the last metadata block and is masked off; the other seven
  // are the block type.
  if ((block[0] & 0x7F) != FLAC__METADATA_TYPE_STREAMINFO ||
      block_length != kStreamInfoSize)
    return false;
  const unsigned char* s = block + kBlockHeaderSize;
  // The fields from here on are packed without regard to byte borders. The rate takes 20 bits:
  // bytes 0A C4 42 give 0xAC44, which is 44100.
  info->sample_rate =
      (uint32_t{s[10]} << 12) | (uint32_t{s[11]} << 4) | (uint32_t{s[12]} >> 4);
  // Channels (3 bits) and bits per sample (5 bits) are stored less one. With s[12] = 0x42 and
  // s[13] = 0xF0 this gives 2 channels and 16 bits.
  info->channels = ((s[12] >> 1) & 0x07) + 1;
  info->bits_per_sample = (((s[12] & 0x01) << 4) | (s[13] >> 4)) + 1;
  // 36 bits: the low half of s[13], then four whole bytes.
  info->total_samples = (uint64_t{s[13] & 0x0Fu} << 32) |
                        (uint64_t{s[14]} << 24) | (uint64_t{s[15]} << 16) |
                        (uint64_t{s[16]} << 8) | uint64_t{s[17]};
  info->has_md5 = std::any_of(s + kMd5Offset, s + kMd5Offset + kMd5Size,
                              [](unsigned char b) { return b != 0; });
  return true;
}

CheckResult CheckFlacStream(const unsigned char* data, size_t length,
                            const Settings& settings) {
  CheckResult result;
  if (length == 0) {
    AddError(&result, "empty file");
    return result;
  }
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(
      FLAC__stream_decoder_new());
  if (!decoder) {
    result.completed = false;
    return result;
  }
  // Off by default in libFLAC, and can be set only before the decoder is initialised.
  FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
  // Filled in by position, so the values must keep the order of DecodeState's fields.
  DecodeState state{
      data,
      length,
      0,
      &settings,
      &result,
      quorvel::FindingLimit({settings.max_errors, false, SumUpStreamErrors}),
      {},
      0};
  if (FLAC__stream_decoder_init_stream(decoder.get(), Read, Seek, Tell, Length,
                                       Eof, Write, Metadata, Error, &state) !=
      FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    result.completed = false;
    return result;
  }
  FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
  // Must be read before finish(), which puts the decoder back into its uninitialised state.
  const FLAC__StreamDecoderState end_state =
      FLAC__stream_decoder_get_state(decoder.get());
  // finish() compares the MD5 of everything decoded with the signature; it
  // says nothing when the signature is all zero.
  const bool md5_matches = FLAC__stream_decoder_finish(decoder.get());

  state.stream_errors.Finish(&result.findings);
  // Running out of memory says nothing about the file, so the check counts as not completed.
  if (end_state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) {
    result.completed = false;
    return result;
  }
  // Without STREAMINFO the values below would be defaults, and comparing against them would add
  // misleading findings.
  if (!result.found_stream_info) {
    AddError(&result, "no FLAC stream found (STREAMINFO missing)");
    return result;
  }
  const StreamInfo& info = result.info;
  if (end_state != FLAC__STREAM_DECODER_END_OF_STREAM) {
    AddError(&result, std::string("decoding stopped: ") +
                          FLAC__StreamDecoderStateString[end_state]);
  }
  // A total of 0 stands for an unknown length. It counts as matching, so that a wrong MD5 is still
  // reported for such a stream.
  const bool length_known = info.total_samples != 0;
  const bool length_matches =
      !length_known || result.decoded_samples == info.total_samples;
  if (length_known && result.decoded_samples < info.total_samples) {
    AddError(&result,
             "truncated: decoded " + std::to_string(result.decoded_samples) +
                 " samples of the " + std::to_string(info.total_samples) +
                 " that STREAMINFO announces");
  } else if (length_known && result.decoded_samples > info.total_samples) {
    AddError(&result, "decoded " + std::to_string(result.decoded_samples) +
                          " samples, more than the " +
                          std::to_string(info.total_samples) +
                          " that STREAMINFO announces");
  }
  if (!info.has_md5) {
    if (settings.warn_missing_md5) {
      result.findings.push_back(
          {Finding::kWarning,
           "no MD5 signature in STREAMINFO, audio data not verified"});
    }
  } else if (!md5_matches && length_matches) {
    // With samples missing the comparison can only fail; the length error
    // above already says what is wrong.
    AddError(&result, "MD5 signature mismatch: decoded audio differs");
  }
  return result;
}

std::string DurationText(const StreamInfo& info) {
  if (info.total_samples == 0) return "";
  return TimeText(info.total_samples, info.sample_rate);
}

std::string FormatText(const StreamInfo& info) {
  return "FLAC, " + std::to_string(info.sample_rate) + " Hz, " +
         std::to_string(info.channels) + " ch, " +
         std::to_string(info.bits_per_sample) + " bit";
}

}  // namespace flac_check
