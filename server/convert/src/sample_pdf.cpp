// Text PDFs this project writes itself (tests, the demo library, the benchmark): pango lays
// the text out on A4 pages, cairo writes the PDF with its outline.
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <memory>
#include <string>

#include "orvantide/convert.hpp"

namespace orvantide::convert {

namespace {

// Body text spans kWidth - 2 * kMarginX = 451.28 pt, and stops at kHeight - kBottom = 757.89 pt,
// which leaves the strip below free for the page number that footer draws at kHeight - 48.
constexpr double kWidth = 595.28, kHeight = 841.89;  // A4 in points
constexpr double kMarginX = 72, kTop = 72, kBottom = 84;
// Each is a comma-separated family list, so pango falls back to the next family when the first is
// not installed.
constexpr const char* kFamily = "DejaVu Serif, Inter, serif";
constexpr const char* kHeadingFamily = "Inter, DejaVu Sans, sans-serif";

// The cairo stream callback: it appends each chunk to the vector passed as closure and always
// reports success, so the vector holds the whole PDF once the surface is finished.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Carries layout state across pages: page is the 1-based number of the page being drawn, and y is
// the distance in points from the top of that page where the next block starts. surface and cr are
// borrowed from render_sample_pdf, which destroys them.
struct Writer {
  cairo_surface_t* surface;
  cairo_t* cr;
  const SamplePdfSpec& sample;
  int page = 1;
  double y = kTop;

  // Creates a fresh layout on cr with an absolute font size of pt points, word-wrapped to the text
  // width; the unique_ptr unrefs it when the caller is done.
  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(const std::string& text,
                                                                 const char* family, double pt,
                                                                 PangoWeight weight) {
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> l(pango_cairo_create_layout(cr),
                                                              g_object_unref);
    PangoFontDescription* f = pango_font_description_from_string(family);
    pango_font_description_set_absolute_size(f, pt * PANGO_SCALE);
    pango_font_description_set_weight(f, weight);
    pango_layout_set_font_description(l.get(), f);
    pango_font_description_free(f);
    pango_layout_set_width(l.get(), static_cast<int>((kWidth - 2 * kMarginX) * PANGO_SCALE));
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD);
    pango_layout_set_text(l.get(), text.c_str(), -1);
    return l;
  }

  // Draws the current page number centred 48 pt above the bottom edge; it must run before
  // cairo_show_page, because it draws on the page that is ending.
  void footer() {
    if (!sample.page_numbers) return;
    auto l = layout(std::to_string(page), kFamily, 9, PANGO_WEIGHT_NORMAL);
    // Width -1 turns wrapping off, so the measured width is the number's own and (kWidth - w) / 2
    // centres it.
    pango_layout_set_width(l.get(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l.get(), &w, &h);
    cairo_move_to(cr, (kWidth - w) / 2, kHeight - 48);
    pango_cairo_show_layout(cr, l.get());
  }

  // The order matters: the footer goes on the finished page, then the page is emitted, and only
  // then do the counter and cursor move to the new page.
  void new_page() {
    footer();
    cairo_show_page(cr);
    ++page;
    y = kTop;
  }

  // Lays out line by line so a paragraph can continue on the next page.
  void block(PangoLayout* l, double before, double after, double keep_with_next = 0) {
    // The layout height and the first line's height are in pango units; dividing by PANGO_SCALE
    // gives points.
    int height = 0;
    pango_layout_get_size(l, nullptr, &height);
    double first_line = 0;
    if (PangoLayoutLine* line = pango_layout_get_line_readonly(l, 0)) {
      PangoRectangle logical;
      pango_layout_line_get_extents(line, nullptr, &logical);
      first_line = logical.height / double(PANGO_SCALE);
    }
    // Space before a block is dropped at the top of a page, so a block that starts a page sits
    // flush at kTop.
    if (y > kTop) y += before;
    // keep_with_next reserves room below the first line. Example: at y = 700 with a 24 pt first
    // line and 28 reserved, 752 fits under 757.89; at y = 710 the total of 762 forces a new page.
    if (y + first_line + keep_with_next > kHeight - kBottom) new_page();
    PangoLayoutIter* it = pango_layout_get_iter(l);
    double base_y = y;
    double page_offset = 0;  // layout y that sits at the top of the current page
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      double top = logical.y / double(PANGO_SCALE) - page_offset;
      double h = logical.height / double(PANGO_SCALE);
      // A line that would cross the bottom margin starts a new page; page_offset records that
      // line's layout y, so it and every later line are measured from kTop again.
      if (base_y + top + h > kHeight - kBottom) {
        new_page();
        page_offset = logical.y / double(PANGO_SCALE);
        base_y = kTop;
        top = 0;
      }
      // pango_cairo_show_layout_line draws with the baseline at the current point, so the move
      // uses the baseline, not the line's top.
      double baseline = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE) - page_offset;
      cairo_move_to(cr, kMarginX + logical.x / double(PANGO_SCALE), base_y + baseline);
      pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
      // Leaves y at the bottom of the line just drawn, on whichever page it landed.
      y = base_y + top + h;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    y += after;
  }

  // Level 1 is a chapter and level 2 a section; deeper levels reuse the 13 pt size. level must be
  // at least 1 to index kSizes.
  void chapter(const SampleChapter& c, int level, int parent_outline) {
    static constexpr double kSizes[] = {20, 15.5, 13};
    double pt = kSizes[std::min(level, 3) - 1];
    auto l =
        layout(c.title, kHeadingFamily, pt, level == 1 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_SEMIBOLD);
    double before = level == 1 ? 26 : 16;
    // A chapter starts a page when the rest of this one would hold only its heading.
    if (y > kTop && y + before + pt * 4 + 14 * 3 > kHeight - kBottom) new_page();
    if (y > kTop) y += before;
    double heading_y = y;
    // Passes 28 pt as keep_with_next, which is two 14 pt body lines held with the heading.
    block(l.get(), 0, level == 1 ? 10 : 6, 14 * 2);
    int id = 0;
    if (sample.outline) {
      char link[96];
      // cairo's link attribute syntax: the page number and the heading's position in points.
      std::snprintf(link, sizeof link, "page=%d pos=[%.1f %.1f]", page, kMarginX, heading_y);
      // The returned id becomes the parent of this chapter's children, so sections nest under
      // their chapter in the outline.
      id = cairo_pdf_surface_add_outline(surface, parent_outline, c.title.c_str(), link,
                                         static_cast<cairo_pdf_outline_flags_t>(0));
    }
    for (const auto& p : c.paragraphs) {
      auto pl = layout(p, kFamily, 11, PANGO_WEIGHT_NORMAL);
      // Adds 2 pt between the lines of a paragraph.
      pango_layout_set_spacing(pl.get(), 2 * PANGO_SCALE);
      block(pl.get(), 0, 10);
    }
    for (const auto& child : c.children) chapter(child, level + 1, id);
  }
};

}  // namespace

namespace detail {

// Renders sample into an in-memory PDF and, when pages is not null, stores the page count.
// Metadata is set before any drawing, and the drawing context lives in an inner scope, so it is
// destroyed before the surface is finished.
std::vector<uint8_t> render_sample_pdf(const SamplePdfSpec& sample, int* pages) {
  std::vector<uint8_t> out;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_pdf_surface_create_for_stream(append, &out, kWidth, kHeight), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw ConvertError("The PDF could not be started");
  if (!sample.title.empty())
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, sample.title.c_str());
  if (!sample.author.empty())
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_AUTHOR, sample.author.c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Orvantide");
  // A fixed date keeps the same sample byte-identical from run to run.
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE,
                                 "2024-01-01T00:00:00Z");
  {
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()),
                                                          cairo_destroy);
    // Dark grey for all text.
    cairo_set_source_rgb(cr.get(), 0.11, 0.11, 0.11);
    Writer w{surface.get(), cr.get(), sample};
    if (!sample.title.empty()) {
      auto l = w.layout(sample.title, kHeadingFamily, 26, PANGO_WEIGHT_BOLD);
      w.block(l.get(), 0, sample.author.empty() ? 24 : 8);
    }
    if (!sample.author.empty()) {
      auto l = w.layout(sample.author, kHeadingFamily, 12, PANGO_WEIGHT_NORMAL);
      w.block(l.get(), 0, 24);
    }
    for (const auto& c : sample.chapters) w.chapter(c, 1, CAIRO_PDF_OUTLINE_ROOT);
    // The last page never reaches new_page, so its footer and page emission happen here, and
    // w.page is then the total page count.
    w.footer();
    cairo_show_page(cr.get());
    if (pages) *pages = w.page;
  }
  // Finishing writes the remaining PDF through append; a failure anywhere during drawing shows up
  // in the status checked next.
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw ConvertError("The PDF could not be written");
  return out;
}

}  // namespace detail

// Same rendering with the page count discarded.
std::vector<uint8_t> make_sample_pdf(const SamplePdfSpec& sample) {
  return detail::render_sample_pdf(sample, nullptr);
}

}  // namespace orvantide::convert
