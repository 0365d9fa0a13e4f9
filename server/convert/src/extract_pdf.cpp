// PDF text with poppler-cpp: words with their boxes and font sizes are grouped into lines,
// running headers and page numbers dropped, lines joined into paragraphs and headings by
// spacing, indentation and type size, and the outline read for chapters.
#include <poppler-document.h>
#include <poppler-page.h>
// The outline is read with poppler's own classes: poppler-cpp's table of contents loads the
// whole tree at once, and each level looks up all the levels above it, so a deep outline took
// time in the square of its depth.
#include <Outline.h>
#include <PDFDoc.h>
#include <Stream.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "build.hpp"
#include "extract.hpp"
#include "text.hpp"

namespace orvantide::convert::detail {

namespace {

struct PBox {
  std::string text;
  double x0, y0, x1, y1;
  double size;
  bool space_after;
};

struct PLine {
  std::vector<std::string> words;
  double x0 = 1e9, x1 = -1e9, top = 1e9, bottom = -1e9;
  double size = 0;  // character-weighted mean font size
  int page = 1;
  std::size_t chars = 0;
};

std::string utf8_of(const poppler::ustring& u) {
  auto bytes = u.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

void silence_poppler(const std::string&, void*) {}

std::vector<PLine> page_lines(const poppler::page& page, int page_no) {
  std::vector<PBox> boxes;
  for (auto& tb : page.text_list(poppler::page::text_list_include_font)) {
    auto r = tb.bbox();
    std::string t = clean_text(utf8_of(tb.text()));
    if (collapse_space(t).empty()) continue;
    double size = tb.has_font_info() ? tb.get_font_size() : r.height();
    if (size <= 0) size = r.height();
    boxes.push_back(
        {std::move(t), r.left(), r.top(), r.right(), r.bottom(), size, tb.has_space_after()});
  }
  std::vector<PLine> lines;
  PLine cur;
  std::string word;
  const PBox* prev = nullptr;
  auto end_word = [&] {
    for (auto& w : split_words(word)) cur.words.push_back(std::move(w));
    word.clear();
  };
  auto end_line = [&] {
    end_word();
    if (!cur.words.empty()) {
      cur.size /= std::max<std::size_t>(cur.chars, 1);
      lines.push_back(std::move(cur));
    }
    cur = PLine{};
    cur.page = page_no;
  };
  cur.page = page_no;
  for (const auto& b : boxes) {
    if (prev) {
      double cy = (b.y0 + b.y1) / 2;
      bool same_line = cy > cur.top && cy < cur.bottom && b.x0 >= prev->x0;
      if (!same_line) {
        end_line();
      } else if (prev->space_after || b.x0 - prev->x1 > 0.25 * b.size) {
        end_word();
      }
    }
    word += b.text;
    cur.x0 = std::min(cur.x0, b.x0);
    cur.x1 = std::max(cur.x1, b.x1);
    cur.top = std::min(cur.top, b.y0);
    cur.bottom = std::max(cur.bottom, b.y1);
    cur.size += b.size * static_cast<double>(b.text.size());
    cur.chars += b.text.size();
    prev = &b;
  }
  end_line();
  return lines;
}

std::string line_text(const PLine& l) {
  std::string s;
  for (const auto& w : l.words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

bool is_page_number(const std::string& text) {
  std::string t = lower_ascii(text);
  std::string core;
  for (char c : t)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ') core += c;
  core = collapse_space(core);
  if (core.empty()) return false;
  if (core.starts_with("page ")) core = core.substr(5);
  bool digits = !core.empty() && std::all_of(core.begin(), core.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == ' ' || c == 'o' || c == 'f';
  });
  if (digits && std::isdigit(static_cast<unsigned char>(core[0]))) return true;
  bool roman = core.size() <= 6 && std::all_of(core.begin(), core.end(), [](char c) {
                 return c == 'i' || c == 'v' || c == 'x';
               });
  return roman;
}

std::string signature(const std::string& text) {
  std::string s;
  for (char c : lower_ascii(text)) s += std::isdigit(static_cast<unsigned char>(c)) ? '#' : c;
  return s;
}

// Running headers, footers and page numbers are not part of the text.
void drop_furniture(std::vector<std::vector<PLine>>& pages, const std::vector<double>& heights) {
  std::map<std::string, int> top_count, bottom_count;
  auto edge = [](std::vector<PLine>& ls, bool top) -> PLine* {
    if (ls.empty()) return nullptr;
    auto it =
        top ? std::min_element(ls.begin(), ls.end(), [](auto& a, auto& b) { return a.top < b.top; })
            : std::max_element(ls.begin(), ls.end(),
                               [](auto& a, auto& b) { return a.bottom < b.bottom; });
    return &*it;
  };
  for (auto& p : pages) {
    if (auto* l = edge(p, true)) ++top_count[signature(line_text(*l))];
    if (auto* l = edge(p, false)) ++bottom_count[signature(line_text(*l))];
  }
  int n = static_cast<int>(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (bool top : {true, false}) {
      PLine* l = edge(pages[i], top);
      if (!l) continue;
      double h = heights[i];
      bool at_edge = top ? l->top < 0.15 * h : l->bottom > 0.85 * h;
      if (!at_edge) continue;
      std::string text = line_text(*l);
      int count = (top ? top_count : bottom_count)[signature(text)];
      bool repeated = n >= 3 && count >= 3 && count * 10 >= n * 3;
      if (repeated || (l->words.size() <= 4 && is_page_number(text))) {
        pages[i].erase(pages[i].begin() + (l - pages[i].data()));
      }
    }
  }
}

double weighted_mode_size(const std::vector<std::vector<PLine>>& pages) {
  std::map<int, std::size_t> hist;  // half points
  for (const auto& p : pages)
    for (const auto& l : p) hist[static_cast<int>(std::lround(l.size * 2))] += l.chars;
  int best = 0;
  std::size_t best_n = 0;
  for (auto [k, v] : hist)
    if (v > best_n) best = k, best_n = v;
  return best / 2.0;
}

double median(std::vector<double> v, double fallback) {
  if (v.empty()) return fallback;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

bool starts_lower_ascii(const std::string& w) { return !w.empty() && w[0] >= 'a' && w[0] <= 'z'; }

std::string title_of(const OutlineItem& item) {
  std::string s;
  const Unicode* u = item.getTitle();
  for (int i = 0; u && i < item.getTitleLength(); ++i) append_utf8(s, static_cast<char32_t>(u[i]));
  return collapse_space(clean_text(s));
}

// Levels 1 to 9 are kept, as chapters go no deeper; the rest is walked only to see that it
// ends within the depth limit. Each entry is read once, however many places point to it.
// False once the outline is too long to be used, which ends the walk.
bool collect_outline(const std::vector<OutlineItem*>* items, int level, const ExtractLimits& limits,
                     std::set<std::pair<int, int>>& seen, std::vector<OutlineEntry>& out) {
  if (!items) return true;
  for (OutlineItem* item : *items) {
    Ref ref = item->getRef();
    if (!seen.insert({ref.num, ref.gen}).second) continue;
    if (level <= 9) {
      std::string title = title_of(*item);
      if (!title.empty()) out.push_back({level, title});
      if (out.size() > kMaxOutlineEntries) return false;
    }
    if (!item->hasKids()) continue;
    if (level >= depth_limit(limits))
      throw ConvertError("The PDF's outline levels nest more than " +
                         std::to_string(depth_limit(limits)) + " levels deep");
    item->open();
    if (!collect_outline(item->getKids(), level + 1, limits, seen, out)) return false;
  }
  return true;
}

std::vector<OutlineEntry> read_outline(std::span<const uint8_t> bytes,
                                       const ExtractLimits& limits) {
  // MemStream reads the caller's bytes in place; the document owns the stream.
  PDFDoc pdf(new MemStream(reinterpret_cast<const char*>(bytes.data()), 0,
                           static_cast<Goffset>(bytes.size()), Object(objNull)));
  std::vector<OutlineEntry> out;
  if (!pdf.isOk()) return out;
  Outline* outline = pdf.getOutline();
  if (!outline) return out;
  std::set<std::pair<int, int>> seen;
  collect_outline(outline->getItems(), 1, limits, seen, out);
  return out;
}

bool useful_title(const std::string& t) {
  std::string l = lower_ascii(t);
  if (l.empty() || l == "untitled" || l.starts_with("microsoft word")) return false;
  for (const char* ext : {".pdf", ".doc", ".docx", ".tex", ".dvi", ".indd", ".odt"})
    if (l.ends_with(ext)) return false;
  return true;
}

}  // namespace

// No lock around poppler: documents are independent of each other, and the service reads
// each one in a process of its own anyway, so one slow file holds up no other.
RawDoc extract_pdf(std::span<const uint8_t> bytes, const ExtractLimits& limits) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(silence_poppler, nullptr); });

  if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
    throw ConvertError("The PDF is too large");
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
  if (!doc) throw ConvertError("The PDF could not be read: the file is damaged or not a PDF");
  if (doc->is_locked()) throw ConvertError("The PDF is protected by a password");

  RawDoc raw;
  raw.type = "pdf";
  raw.num_pages = doc->pages();
  std::string info_title = collapse_space(clean_text(utf8_of(doc->get_title())));
  if (useful_title(info_title)) raw.title = info_title;
  raw.author = collapse_space(clean_text(utf8_of(doc->info_key("Author"))));
  // Before the pages, so an outline past the limits is refused without reading them. The
  // poppler::document stays open meanwhile: it keeps poppler's global settings alive.
  raw.outline = read_outline(bytes, limits);

  std::vector<std::vector<PLine>> pages;
  std::vector<double> heights;
  for (int i = 0; i < raw.num_pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) {
      pages.emplace_back();
      heights.push_back(842);
      continue;
    }
    pages.push_back(page_lines(*page, i + 1));
    heights.push_back(page->page_rect().height());
  }
  drop_furniture(pages, heights);

  double body = weighted_mode_size(pages);
  if (body <= 0) body = 10;
  std::vector<double> pitches, widths, heights_of_lines;
  for (const auto& p : pages)
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (std::abs(p[i].size - body) > 0.6) continue;
      if (p[i].words.size() >= 6) widths.push_back(p[i].x1 - p[i].x0);
      heights_of_lines.push_back(p[i].bottom - p[i].top);
      if (i + 1 < p.size() && std::abs(p[i + 1].size - body) <= 0.6) {
        double d = p[i + 1].top - p[i].top;
        if (d > 0 && d < 3 * body) pitches.push_back(d);
      }
    }
  // Line pitch from the closer line pairs (paragraph gaps are the wider ones); a short text
  // has too few lines for that, and its line height stands in.
  double pitch = median(heights_of_lines, body) * 1.2;
  if (pitches.size() >= 8) {
    std::sort(pitches.begin(), pitches.end());
    pitch = pitches[pitches.size() / 4];
  }
  double width = median(widths, 400);

  // Heading sizes, largest first, become levels 1, 2, …
  auto heading_size = [&](const PLine& l) {
    return l.size >= body * 1.15 && l.size - body >= 1.0 && l.words.size() <= 20;
  };
  std::vector<int> sizes;
  for (const auto& p : pages)
    for (const auto& l : p)
      if (heading_size(l)) sizes.push_back(static_cast<int>(std::lround(l.size * 2)));
  std::sort(sizes.begin(), sizes.end(), std::greater<>());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  auto level_of = [&](const PLine& l) {
    int k = static_cast<int>(std::lround(l.size * 2));
    auto it = std::find(sizes.begin(), sizes.end(), k);
    return std::min<int>(static_cast<int>(it - sizes.begin()) + 1, 6);
  };

  // Compounds written with a hyphen somewhere inside a line keep it when a line break falls on
  // their hyphen ("read-" / "along"); other words broken at a line end are joined again.
  std::unordered_set<std::string> compounds;
  auto core = [](std::string_view w) {
    std::string out;
    for (char c : w)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-')
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (const auto& p : pages)
    for (const auto& l : p)
      for (std::size_t i = 0; i + 1 < l.words.size(); ++i) {
        const std::string& w = l.words[i];
        auto h = w.find('-');
        if (h != std::string::npos && h > 0 && h + 1 < w.size()) compounds.insert(core(w));
      }

  std::string first_heading;
  const PLine* prev = nullptr;
  for (const auto& p : pages) {
    for (const auto& l : p) {
      if (heading_size(l)) {
        int level = level_of(l);
        bool join = prev && !raw.blocks.empty() && raw.blocks.back().level == level &&
                    prev->page == l.page && l.top - prev->bottom < l.size;
        if (!join) raw.blocks.push_back(Block{level, {}});
        bool first = true;
        for (const auto& w : l.words) {
          raw.blocks.back().tokens.push_back({w, l.page, first});
          first = false;
        }
        if (first_heading.empty() && l.page == 1 && level == 1) first_heading = line_text(l);
        prev = &l;
        continue;
      }
      bool new_para = raw.blocks.empty() || raw.blocks.back().level != 0 || !prev;
      if (!new_para) {
        bool ended = ends_with_terminal(prev->words.back());
        bool short_prev = prev->x1 - prev->x0 < 0.8 * width;
        if (prev->page != l.page || l.top < prev->top) {
          // next page or next column: the paragraph goes on unless the last one ended
          new_para = ended && short_prev;
        } else {
          double gap = l.top - prev->top;
          double indent = l.x0 - prev->x0;
          new_para = gap > pitch * 1.3 || (ended && short_prev) ||
                     (ended && indent > 0.8 * body && indent < 6 * body);
        }
      }
      if (new_para) raw.blocks.push_back(Block{});
      auto& toks = raw.blocks.back().tokens;
      std::size_t from = 0;
      // Words broken with a hyphen at the line end are joined again.
      if (!toks.empty() && toks.back().text.size() > 2 && toks.back().text.back() == '-' &&
          std::isalpha(static_cast<unsigned char>(toks.back().text[toks.back().text.size() - 2])) &&
          starts_lower_ascii(l.words.front())) {
        if (!compounds.count(core(toks.back().text + l.words.front()))) toks.back().text.pop_back();
        toks.back().text += l.words.front();
        from = 1;
      }
      for (std::size_t i = from; i < l.words.size(); ++i)
        toks.push_back({l.words[i], l.page, i == from && from == 0});
      prev = &l;
    }
  }
  if (raw.title.empty()) raw.title = first_heading;
  return raw;
}

}  // namespace orvantide::convert::detail
