// Every image of a HEIF file decoded with libheif: the top-level images,
// each one's thumbnails, depth images and other auxiliary images. Alpha
// planes are decoded with the image they belong to.
#include "heif_check.h"

#include <libheif/heif.h>

#include <memory>
#include <string>

namespace heif_check {
namespace {

// Decodes the images of a HEIF buffer through libheif and turns each failure into a finding. The
// check first settles the kind from the brands; only for a known kind does it walk the boxes, set
// up libheif and run the reader. The reader opens a context on the buffer, goes through the
// top-level images and, for each, its thumbnails, depth images and auxiliary images. Findings
// gather in a local list and reach the result through the limit at the end. The deleters tie each
// libheif object to a unique_ptr, so early exits release it too.
struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const {
    heif_image_handle_release(handle);
  }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
using HandlePtr = std::unique_ptr<heif_image_handle, HandleRelease>;

// libheif's decoders set up once for the process and never taken down:
// heif_deinit would take them from anyone else in the process using
// libheif (the host, another module) as well.
void SetUpLibheifOnce() {
  // A function-local static is initialized exactly once even when several threads arrive together;
  // later calls pass straight through.
  static const bool set_up = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)set_up;
}

// Copies the message into a string, with a fallback for a null or empty one, since building a
// std::string from a null pointer is undefined.
std::string ErrorText(const heif_error& error) {
  return error.message != nullptr && *error.message != '\0' ? error.message
                                                            : "no reason given";
}

// Carries the two outputs through one reading of a file. A file that cannot be opened ends the
// reading, while an image that fails only adds a finding and the rest are still tried.
class HeifReader {
 public:
  HeifReader(CheckResult* result, std::vector<Finding>* findings)
      : result_(result), findings_(findings) {}

  void Read(const unsigned char* data, size_t length) {
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) {
      Error("libheif could not be set up: out of memory");
      return;
    }
    // The context refers to the caller's buffer instead of copying it, so the data must stay valid
    // and unchanged while the context lives. It is local to this method and is freed before the
    // method returns.
    const heif_error read = heif_context_read_from_memory_without_copy(
        context.get(), data, length, nullptr);
    if (read.code != heif_error_Ok) {
      Error("libheif does not read the file's image list: " + ErrorText(read));
      return;
    }
    const int count =
        heif_context_get_number_of_top_level_images(context.get());
    if (count <= 0) {
      Error("the file lists no image");
      return;
    }
    // The count is known to be positive here, so the cast to size_t cannot turn a negative number
    // into a huge size.
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(),
                                                 count);
    heif_item_id primary = 0;
    heif_context_get_primary_image_ID(context.get(), &primary);
    for (int i = 0; i < count; ++i) {
      heif_image_handle* raw = nullptr;
      const heif_error got =
          heif_context_get_image_handle(context.get(), ids[i], &raw);
      // Ownership is taken before the error is looked at, so whatever the call handed out is
      // released on either path.
      HandlePtr handle(raw);
      const std::string name = "image " + std::to_string(i + 1) + " (item " +
                               std::to_string(ids[i]) + ")";
      if (got.code != heif_error_Ok || !handle) {
        Error(name + " cannot be opened: " + ErrorText(got));
        continue;
      }
      // The size comes from the handle, before any decoding, so it is reported even when the
      // primary image's coded data is damaged.
      if (ids[i] == primary) {
        result_->size =
            std::to_string(heif_image_handle_get_width(handle.get())) + " x " +
            std::to_string(heif_image_handle_get_height(handle.get()));
      }
      Decode(handle.get(), name);
      // Runs whether or not the image itself decoded: a damaged main image does not hide the state
      // of its thumbnail.
      DecodeDependents(handle.get(), name);
    }
  }

 private:
  void Error(std::string text) {
    findings_->push_back({Finding::Level::kError, std::move(text)});
  }

  void Decode(const heif_image_handle* handle, const std::string& name) {
    heif_image* raw = nullptr;
    // The undefined colorspace and chroma leave the output format to libheif, so no particular
    // conversion is asked for; the pixels are dropped once decoding has succeeded or failed.
    const heif_error decoded =
        heif_decode_image(handle, &raw, heif_colorspace_undefined,
                          heif_chroma_undefined, nullptr);
    std::unique_ptr<heif_image, ImageRelease> image(raw);
    if (decoded.code != heif_error_Ok) {
      const std::string size =
          std::to_string(heif_image_handle_get_width(handle)) + " x " +
          std::to_string(heif_image_handle_get_height(handle));
      Error(name + ", " + size + ", does not decode: " + ErrorText(decoded) +
            ": its coded data is damaged or missing");
      return;
    }
    // Reached only after a successful decode, so an image with one good and one damaged thumbnail
    // adds 2 to the count and one error to the findings.
    ++result_->images;
  }

  // Goes one level deep: thumbnails, depth images and auxiliary images go to Decode, not back into
  // this method. The name of the parent image is built into each dependent's name, as in "the
  // thumbnail (item 3) of image 1 (item 1)", so a finding tells which image it belongs to.
  void DecodeDependents(const heif_image_handle* handle,
                        const std::string& name) {
    const int thumbnails = heif_image_handle_get_number_of_thumbnails(handle);
    if (thumbnails > 0) {
      std::vector<heif_item_id> ids(static_cast<size_t>(thumbnails));
      heif_image_handle_get_list_of_thumbnail_IDs(handle, ids.data(),
                                                  thumbnails);
      for (int i = 0; i < thumbnails; ++i) {
        heif_image_handle* raw = nullptr;
        const heif_error got =
            heif_image_handle_get_thumbnail(handle, ids[i], &raw);
        HandlePtr thumbnail(raw);
        const std::string what =
            "the thumbnail (item " + std::to_string(ids[i]) + ") of " + name;
        if (got.code != heif_error_Ok || !thumbnail) {
          Error(what + " cannot be opened: " + ErrorText(got));
          continue;
        }
        Decode(thumbnail.get(), what);
      }
    }
    const int depths = heif_image_handle_get_number_of_depth_images(handle);
    if (depths > 0) {
      std::vector<heif_item_id> ids(static_cast<size_t>(depths));
      heif_image_handle_get_list_of_depth_image_IDs(handle, ids.data(), depths);
      for (int i = 0; i < depths; ++i) {
        heif_image_handle* raw = nullptr;
        const heif_error got =
            heif_image_handle_get_depth_image_handle(handle, ids[i], &raw);
        HandlePtr depth(raw);
        const std::string what =
            "the depth image (item " + std::to_string(ids[i]) + ") of " + name;
        if (got.code != heif_error_Ok || !depth) {
          Error(what + " cannot be opened: " + ErrorText(got));
          continue;
        }
        Decode(depth.get(), what);
      }
    }
    // Alpha is decoded with its image, depth above.
    const int filter = LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA |
                       LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH;
    // The same filter must go to the count and to the list call below, because the count sizes the
    // array that the list fills.
    const int auxiliaries =
        heif_image_handle_get_number_of_auxiliary_images(handle, filter);
    if (auxiliaries > 0) {
      std::vector<heif_item_id> ids(static_cast<size_t>(auxiliaries));
      heif_image_handle_get_list_of_auxiliary_image_IDs(
          handle, filter, ids.data(), auxiliaries);
      for (int i = 0; i < auxiliaries; ++i) {
        heif_image_handle* raw = nullptr;
        const heif_error got =
            heif_image_handle_get_auxiliary_image_handle(handle, ids[i], &raw);
        HandlePtr auxiliary(raw);
        const std::string what = "the auxiliary image (item " +
                                 std::to_string(ids[i]) + ") of " + name;
        if (got.code != heif_error_Ok || !auxiliary) {
          Error(what + " cannot be opened: " + ErrorText(got));
          continue;
        }
        Decode(auxiliary.get(), what);
      }
    }
  }

  // Neither pointer is owned; both targets must outlive the reader.
  CheckResult* result_;
  // Kept apart from the result's own findings, which are filled only through the limit.
  std::vector<Finding>* findings_;
};

}  // namespace

CheckResult CheckHeif(const unsigned char* data, size_t length,
                      const Settings& settings) {
  CheckResult result;
  std::vector<Finding> findings;
  result.kind = KindOf(data, length);
  if (result.kind.empty()) {
    findings.push_back({Finding::Level::kError,
                        "not a HEIF file: no file type box ('ftyp') with a "
                        "HEIC, AVIF or HEIF brand at its start"});
  } else {
    // Called for its findings alone; the returned boxes are not needed. Its errors do not stop the
    // decoding, so a file that is cut short still has its readable images counted.
    WalkBoxes(data, length, &findings);
    SetUpLibheifOnce();
    HeifReader(&result, &findings).Read(data, length);
  }
  // Applied after all the checks, so the box findings and the decoding findings share one maximum,
  // with the box findings first in line.
  quorvel::FindingLimit limit(settings.max_findings);
  for (Finding& finding : findings) {
    limit.Add(&result.findings, finding.level, std::move(finding.text));
  }
  // Must follow the last Add, since the summary of the findings beyond the maximum depends on
  // having seen them all.
  limit.Finish(&result.findings);
  return result;
}

}  // namespace heif_check
