// The drawing, once, through librsvg. The handle has no base file or
// address: librsvg then resolves no reference to another file (an image,
// a <use> of another document, an XInclude, a style sheet), only data:
// addresses and the document's own elements.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "svg_parts.h"

namespace svg_check {
namespace {

// The drawing is rendered at most this wide and high: every element is
// drawn at any size, and a small surface keeps a poster's cost low.
constexpr double kMostPixels = 256;

struct GObjectUnref {
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const {
    cairo_surface_destroy(surface);
  }
};
struct ContextDestroy {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};

std::string MessageOf(GError* error) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  return owned && owned->message != nullptr ? owned->message
                                            : "no reason given";
}

}  // namespace

std::string Draw(const unsigned char* data, size_t length, bool* drawn,
                 Findings* findings) {
  *drawn = false;
  const auto error = [&](std::string text) {
    findings->push_back({Finding::Level::kError, std::move(text)});
    return std::string();
  };
  GError* load_error = nullptr;
  std::unique_ptr<RsvgHandle, GObjectUnref> handle(
      rsvg_handle_new_from_data(data, static_cast<gsize>(length), &load_error));
  if (!handle) {
    return error("librsvg does not load the drawing: " + MessageOf(load_error));
  }
  double width = 0;
  double height = 0;
  const bool sized =
      rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) &&
      width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height);
  if (!sized) {
    // A drawing sized by its viewBox alone (or by nothing) is drawn into
    // the whole surface.
    width = kMostPixels;
    height = kMostPixels;
  }
  const double scale = std::min(1.0, kMostPixels / std::max(width, height));
  const int surface_width = std::max(1, static_cast<int>(width * scale));
  const int surface_height = std::max(1, static_cast<int>(height * scale));
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, surface_width,
                                 surface_height));
  std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
    return error("the drawing surface could not be made: out of memory");
  }
  const RsvgRectangle viewport = {0, 0, static_cast<double>(surface_width),
                                  static_cast<double>(surface_height)};
  GError* render_error = nullptr;
  if (!rsvg_handle_render_document(handle.get(), context.get(), &viewport,
                                   &render_error)) {
    return error("librsvg does not draw it: " + MessageOf(render_error));
  }
  *drawn = true;
  if (!sized) return "no size of its own";
  char size[64];
  std::snprintf(size, sizeof size, "%.0f x %.0f px", width, height);
  return size;
}

}  // namespace svg_check
