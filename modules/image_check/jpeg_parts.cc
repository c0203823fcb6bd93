/*
 * Runs libjpeg over a JPEG held in memory, down to its coefficients, and puts a frame header into
 * words. DecodeWithLibjpeg installs three callbacks that find the caller's JpegErrors through
 * cinfo->err: warnings are stored there and decoding goes on, while fatal errors, too many scans
 * or spent time leave by longjmp to its setjmp. Once all scans are read, the coefficients are
 * compared with what the sample precision permits. The outcome is split between the returned
 * status, too_large and JpegErrors, so the caller has to look at all three.
 */
#include "jpeg_parts.h"

#include <cstring>
#include <string>

namespace image_check::jpeg_parts {

namespace {

// More scans than any encoder writes; a hostile file can ask for millions.
constexpr int kMaxScans = 1000;

// The frame markers without a case of their own, 0xC5 to 0xC7 and 0xCD to 0xCF, fall through to
// the last return.
const char* ProcessName(int marker) {
  switch (marker) {
    case 0xC0:
      return "baseline";
    case 0xC1:
      return "extended";
    case 0xC2:
      return "progressive";
    case 0xC3:
      return "lossless";
    case 0xC9:
      return "extended, arithmetic";
    case 0xCA:
      return "progressive, arithmetic";
    case 0xCB:
      return "lossless, arithmetic";
  }
  return "hierarchical";
}

// The ratio of the first component's sampling factors to the second's picks the name: 2x2 over 1x1
// gives 4:2:0, and 2x2 over 2x2 is still 4:4:4. A zero divisor counts as ratio 1. The third
// component is not looked at.
std::string ColourText(const Frame& frame) {
  if (frame.components == 1) return "grey";
  if (frame.components == 4) return "CMYK";
  if (frame.components != 3) return Printf("%d components", frame.components);
  const int h = frame.h1 ? frame.h0 / frame.h1 : 1;
  const int v = frame.v1 ? frame.v0 / frame.v1 : 1;
  if (h == 2 && v == 2) return "colour 4:2:0";
  if (h == 2 && v == 1) return "colour 4:2:2";
  if (h == 1 && v == 2) return "colour 4:4:0";
  if (h == 4 && v == 1) return "colour 4:1:1";
  if (h == 1 && v == 1) return "colour 4:4:4";
  return Printf("colour, sampling %dx%d", frame.h0, frame.v0);
}

// How far libjpeg has read. At the end of the data it reads an EOI marker
// of its own, which lies elsewhere.
uint64_t InputOffset(j_decompress_ptr cinfo, const uint8_t* data,
                     size_t length) {
  if (cinfo->src == nullptr || cinfo->src->next_input_byte == nullptr) return 0;
  const uint8_t* next = cinfo->src->next_input_byte;
  if (next < data || next > data + length) return length;
  return static_cast<uint64_t>(next - data);
}

// libjpeg requires that error_exit does not return. Text and offset are saved before the jump,
// because the landing place destroys cinfo.
void OnJpegError(j_common_ptr cinfo) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->error);
  errors->error_offset =
      cinfo->is_decompressor
          ? InputOffset(reinterpret_cast<j_decompress_ptr>(cinfo), errors->data,
                        errors->length)
          : 0;
  std::longjmp(errors->jump, 1);
}

void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  // Counted even when the message list is full: the caller reports the surplus over message_count
  // as further complaints.
  cinfo->err->num_warnings++;
  if (errors->message_count >= kMaxMessages) return;
  const int index = errors->message_count++;
  (*cinfo->err->format_message)(cinfo, errors->messages[index]);
  errors->message_codes[index] = cinfo->err->msg_code;
  errors->message_offsets[index] =
      cinfo->is_decompressor
          ? InputOffset(reinterpret_cast<j_decompress_ptr>(cinfo), errors->data,
                        errors->length)
          : 0;
}

void OnJpegProgress(j_common_ptr cinfo) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  const uint64_t offset = InputOffset(decompress, errors->data, errors->length);
  if (decompress->input_scan_number > kMaxScans) {
    std::snprintf(errors->error, sizeof errors->error, "more than %d scans",
                  kMaxScans);
    errors->error_offset = offset;
    errors->stopped_by_us = true;
    std::longjmp(errors->jump, 1);
  }
  // An empty text together with stopped_by_us makes the caller return without an error of its own;
  // the scan limit above leaves its text, which is reported.
  if (errors->reporter->OutOfTime(offset)) {
    errors->error[0] = '\0';
    errors->stopped_by_us = true;
    std::longjmp(errors->jump, 1);
  }
}

// Whether a coefficient of the block is beyond its bound: all of them at
// once, without an early way out, so that the compiler takes several at a
// time (|v| > b is v + b > 2b, unsigned).
bool AnyBeyond(const JCOEF* block, const int* bound) {
  // With b = 1026, v = 1027 gives 2053 > 2052, and v = -1027 gives -1, which is huge as unsigned;
  // v = -1026 gives 0 and passes.
  unsigned beyond = 0;
  for (int k = 0; k < DCTSIZE2; ++k) {
    beyond |= static_cast<unsigned>(block[k] + bound[k]) >
              static_cast<unsigned>(2 * bound[k]);
  }
  return beyond != 0;
}

// Damage in entropy-coded data often decodes on without a complaint: the
// codes fall back into step, but the blocks between hold nonsense, and the
// running DC value drifts. Samples of P bits bound every coefficient: the
// DC term to 2^(P+2), the others to well under 2^(P+3). The first block
// beyond those bounds is reported (with its place in the picture).
void FindImpossibleCoefficients(j_decompress_ptr cinfo,
                                jvirt_barray_ptr* coefficients,
                                JpegErrors* errors) {
  const long scale = cinfo->data_precision > 8 ? 16 : 1;
  for (int c = 0; c < cinfo->num_components; ++c) {
    const jpeg_component_info* component = &cinfo->comp_info[c];
    const JQUANT_TBL* table = component->quant_table;
    if (table == nullptr) continue;
    int bound[DCTSIZE2];
    for (int k = 0; k < DCTSIZE2; ++k) {
      const long q = table->quantval[k] ? table->quantval[k] : 1;
      // Bounds are in quantised units, with two steps of slack for rounding. For 8-bit samples and
      // q = 16, DC gets (1024 + 32) / 16 = 66 and the others (2048 + 32) / 16 = 130.
      bound[k] = static_cast<int>(((k == 0 ? 1024 : 2048) * scale + 2 * q) / q);
    }
    for (JDIMENSION row = 0; row < component->height_in_blocks; ++row) {
      // The clock is asked once every 16 block rows. Leaving here keeps impossible_component as
      // the caller set it, -1 for nothing found.
      if ((row & 15) == 0 && errors->reporter->OutOfTime(0)) return;
      JBLOCKARRAY blocks = (*cinfo->mem->access_virt_barray)(
          reinterpret_cast<j_common_ptr>(cinfo), coefficients[c], row, 1,
          FALSE);
      for (JDIMENSION column = 0; column < component->width_in_blocks;
           ++column) {
        const JCOEF* block = blocks[0][column];
        if (!AnyBeyond(block, bound)) continue;
        for (int k = 0; k < DCTSIZE2; ++k) {
          const int value = block[k] < 0 ? -block[k] : block[k];
          if (value <= bound[k]) continue;
          errors->impossible_component = c;
          // Scales a block's place in its own component up to picture pixels: with 4:2:0, chroma
          // column 3 lies at 3 * 8 * 2 / 1 = 48.
          errors->impossible_x =
              column * 8 * cinfo->max_h_samp_factor / component->h_samp_factor;
          errors->impossible_y =
              row * 8 * cinfo->max_v_samp_factor / component->v_samp_factor;
          errors->impossible_value = block[k] * long{table->quantval[k]};
          errors->impossible_dc = k == 0;
          return;
        }
      }
    }
  }
}

}  // namespace

void DescribeFrame(const Frame& frame, Findings* findings) {
  findings->size_text = SizeText(frame.width, frame.height);
  findings->detail_text = Printf("%s, %d-bit %s", ProcessName(frame.marker),
                                 frame.precision, ColourText(frame).c_str());
  findings->type_text =
      "JPEG, " + findings->size_text + ", " + findings->detail_text;
}

// The three codes left out of the range are not frame headers: 0xC4 defines Huffman tables, 0xC8
// is reserved and 0xCC sets arithmetic conditioning.
bool IsFrameMarker(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
         marker != 0xCC;
}

// The caller must have filled in data, length and reporter in errors, since the callbacks use
// them. A frame that is too large also returns kDone, so too_large has to be read before the
// status.
DecodeStatus DecodeWithLibjpeg(const uint8_t* data, size_t length,
                               const Limits& limits, bool arithmetic,
                               bool headers_only, JpegErrors* errors,
                               bool* too_large) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = OnJpegError;
  errors->manager.emit_message = OnJpegMessage;
  errors->manager.output_message = [](j_common_ptr) {};
  // Volatile because it changes between setjmp and longjmp; a plain local would be indeterminate
  // after the jump. It stays false if creation itself fails, and then nothing is destroyed.
  volatile bool created = false;
  if (setjmp(errors->jump)) {
    if (created) jpeg_destroy_decompress(&cinfo);
    return errors->manager.msg_code == JERR_OUT_OF_MEMORY ||
                   errors->manager.msg_code == JERR_NO_BACKING_STORE
               ? DecodeStatus::kNoMemory
               : DecodeStatus::kError;
  }
  jpeg_create_decompress(&cinfo);
  created = true;
  // Memory limit and progress monitor can only be set after jpeg_create_decompress, which makes
  // the memory manager and clears the other fields of cinfo.
  cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_memory_bytes);
  errors->progress.progress_monitor = OnJpegProgress;
  cinfo.progress = &errors->progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
  jpeg_read_header(&cinfo, TRUE);
  const uint64_t pixels = uint64_t{cinfo.image_width} * cinfo.image_height;
  // Tested before jpeg_read_coefficients, which allocates storage for the whole picture. The ratio
  // of pixels to bytes is not applied to arithmetic coding.
  if (pixels > limits.max_pixels ||
      (!arithmetic && pixels / kMaxPixelsPerByte > length)) {
    *too_large = true;
    jpeg_destroy_decompress(&cinfo);
    return DecodeStatus::kDone;
  }
  if (headers_only) {
    jpeg_destroy_decompress(&cinfo);
    return DecodeStatus::kDone;
  }
  // Reads every scan without an inverse transform. The arrays belong to cinfo, so they must be
  // examined before it is finished and destroyed.
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&cinfo);
  if (coefficients != nullptr) {
    FindImpossibleCoefficients(&cinfo, coefficients, errors);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return DecodeStatus::kDone;
}

}  // namespace image_check::jpeg_parts
