// Cover pictures: a blue gradient in the product's colour family, a quiet sound-wave motif
// and the title set in white. The hue moves a little with the title so a library of covers is
// not a wall of identical squares.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "orvantide/convert.hpp"

namespace orvantide::convert {

namespace {

struct Rgb {
  double r, g, b;
};

// Converts a hue in degrees, with saturation and lightness in 0..1, to RGB in 0..1, the range
// cairo takes; each channel is the same piecewise function read a third of a turn apart.
Rgb hsl(double h, double s, double l) {
  h = std::fmod(h, 360.0) / 360.0;
  auto f = [&](double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  return {f(h + 1.0 / 3), f(h), f(h - 1.0 / 3)};
}

// 32-bit FNV-1a: the same title always gives the same hash, and so the same hue and bar heights on
// every render.
uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Write callback for cairo's PNG stream: the closure is the output vector, and each chunk is
// appended to it.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Traces a closed path of four quarter-circle arcs, clockwise from the top-right corner; the
// caller fills it.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

std::vector<uint8_t> render_cover_png(std::string_view title, std::string_view label, int size) {
  size = std::clamp(size, 64, 2048);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> ctx(cairo_create(surface.get()),
                                                         cairo_destroy);
  cairo_t* cr = ctx.get();
  // Every measure is designed for 512 pixels and scaled by s, so a 256-pixel cover halves every
  // offset and font size.
  const double s = size / 512.0;

  uint32_t h = fnv1a(title);
  // h % 17 runs from 0 to 16, so the hue is 215 ± 8; the bottom stop sits 8° further round and
  // darker.
  double hue = 215 + static_cast<double>(h % 17) - 8;  // 207°–223°, around the product blue
  Rgb top = hsl(hue, 0.87, 0.56), bottom = hsl(hue + 8, 0.80, 0.33);
  // The gradient runs diagonally from the top-left corner to the bottom-right.
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, size, size);
  cairo_pattern_add_color_stop_rgb(bg, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(bg, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, bg);
  cairo_paint(cr);
  cairo_pattern_destroy(bg);

  // Soft light from the upper right.
  cairo_pattern_t* glow =
      cairo_pattern_create_radial(size * 0.9, size * 0.05, 0, size * 0.9, size * 0.05, size * 0.75);
  cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0.22);
  cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);

  // Sound-wave bars along the bottom, their heights drawn from the title.
  const int bars = 14;
  // At s = 1, 14 bars of 12 with 13 gaps of 10 span 298 pixels, from x = 48 to 346.
  double bar_w = 12 * s, gap = 10 * s, base = size - 56 * s, x = 48 * s;
  cairo_set_source_rgba(cr, 1, 1, 1, 0.22);
  for (int i = 0; i < bars; ++i) {
    uint32_t v = (h >> (i % 16)) ^ (h * (i + 7));
    // The base height is 18..87 units times a factor that follows the sine; once i × 0.45 passes π
    // the sine turns negative and the factor falls towards 0.2, hence the floor of 10 units.
    double height = (18 + static_cast<double>(v % 70)) * s * (0.6 + 0.4 * std::sin(i * 0.45));
    height = std::max(height, 10 * s);
    rounded_rect(cr, x, base - height, bar_w, height, bar_w / 2);
    cairo_fill(cr);
    x += bar_w + gap;
  }

  // The title, as large as its length allows.
  std::string text = title.empty() ? std::string("Untitled") : std::string(title);
  std::size_t len = text.size();
  // The size steps go by byte length, so a title made of multi-byte characters gets a smaller size
  // than its letter count suggests.
  int px = len <= 18 ? 60 : len <= 40 ? 50 : len <= 80 ? 40 : 32;
  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr),
                                                                 g_object_unref);
  PangoFontDescription* font = pango_font_description_from_string("Inter, DejaVu Sans, sans-serif");
  pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_font_description_set_absolute_size(font, px * s * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  // The text box is the cover's width less a 48-unit margin on each side.
  pango_layout_set_width(layout.get(), static_cast<int>((size - 96 * s) * PANGO_SCALE));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  // A negative height is a line count in Pango: at most five or six lines are shown, and the last
  // ends in an ellipsis.
  pango_layout_set_height(layout.get(), len <= 40 ? -5 : -6);  // lines, then an ellipsis
  pango_layout_set_spacing(layout.get(), static_cast<int>(2 * s * PANGO_SCALE));
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  cairo_move_to(cr, 48 * s, 56 * s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  pango_cairo_show_layout(cr, layout.get());

  if (!label.empty()) {
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> cap(pango_cairo_create_layout(cr),
                                                                g_object_unref);
    PangoFontDescription* f = pango_font_description_from_string("Inter, DejaVu Sans, sans-serif");
    pango_font_description_set_weight(f, PANGO_WEIGHT_SEMIBOLD);
    pango_font_description_set_absolute_size(f, 18 * s * PANGO_SCALE);
    pango_layout_set_font_description(cap.get(), f);
    pango_font_description_free(f);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs,
                           pango_attr_letter_spacing_new(static_cast<int>(2 * s * PANGO_SCALE)));
    pango_layout_set_attributes(cap.get(), attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_text(cap.get(), std::string(label).c_str(), -1);
    int w = 0, hh = 0;
    pango_layout_get_pixel_size(cap.get(), &w, &hh);
    // The caption is right-aligned 48 units from the right edge, with its bottom 56 units above
    // the lower edge, on the same line as the base of the bars.
    cairo_move_to(cr, size - 48 * s - w, size - 56 * s - hh);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    pango_cairo_show_layout(cr, cap.get());
  }

  // Flushing makes all drawing reach the surface before it is encoded.
  cairo_surface_flush(surface.get());
  std::vector<uint8_t> png;
  // The PNG is assembled in memory through append_png, and any cairo failure becomes a
  // ConvertError.
  if (cairo_surface_write_to_png_stream(surface.get(), append_png, &png) != CAIRO_STATUS_SUCCESS)
    throw ConvertError("The cover picture could not be written");
  return png;
}

}  // namespace orvantide::convert
