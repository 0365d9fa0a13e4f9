// HTML text with libxml2's forgiving parser: scripts, styles and page furniture (navigation,
// forms, hidden parts) dropped, block elements as paragraphs, h1–h6 as headings.
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "extract.hpp"
#include "text.hpp"

namespace orvantide::convert::detail {

namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::string_view name_of(const xmlNode* n) {
  return n->name ? reinterpret_cast<const char*>(n->name) : "";
}

std::string attr(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

std::string node_text(const xmlNode* n) {
  xmlChar* v = xmlNodeGetContent(n);
  if (!v) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return collapse_space(clean_text(s));
}

// Built once on first use. The string_view keys point at literals, so they never dangle.
const std::unordered_set<std::string_view>& skipped() {
  static const std::unordered_set<std::string_view> k = {
      "script", "style",    "noscript", "template", "svg",    "math", "head",   "iframe",
      "object", "embed",    "nav",      "aside",    "footer", "form", "button", "select",
      "input",  "textarea", "canvas",   "video",    "audio",  "map",  "dialog", "menu"};
  return k;
}

const std::unordered_set<std::string_view>& blocks() {
  static const std::unordered_set<std::string_view> k = {
      "p",          "div",  "li",      "ul",       "ol",         "dl",     "dt",      "dd",
      "blockquote", "pre",  "section", "article",  "main",       "header", "table",   "tr",
      "td",         "th",   "caption", "figure",   "figcaption", "hr",     "address", "details",
      "summary",    "body", "center",  "fieldset", "legend",     "tbody",  "thead",   "tfoot"};
  return k;
}

// The style is lowercased and stripped of spaces, so "Display: None" matches too.
bool hidden(const xmlNode* n) {
  if (xmlHasProp(n, reinterpret_cast<const xmlChar*>("hidden"))) return true;
  if (attr(n, "aria-hidden") == "true") return true;
  std::string style = lower_ascii(attr(n, "style"));
  std::erase(style, ' ');
  return style.find("display:none") != std::string::npos ||
         style.find("visibility:hidden") != std::string::npos;
}

// `pending` gathers inline text across elements until a block boundary. flush turns it into one
// Block on `page` with the given heading level, and drops it if it yields no words.
struct Walker {
  RawDoc& raw;
  int page;
  std::string pending;

  void flush(int level = 0) {
    Block b;
    b.level = level;
    add_words(b, pending, page);
    pending.clear();
    if (!b.tokens.empty()) raw.blocks.push_back(std::move(b));
  }

  void walk(const xmlNode* first) {
    for (const xmlNode* n = first; n; n = n->next) walk_one(n);
  }

  void walk_one(const xmlNode* n) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content) pending += reinterpret_cast<const char*>(n->content);
      return;
    }
    if (n->type != XML_ELEMENT_NODE) return;
    std::string name = lower_ascii(name_of(n));
    if (skipped().count(name) || hidden(n)) return;
    // Text before the heading is flushed first so it is not merged in. The heading's own text is
    // then flushed with its level, so h2 gives level 2.
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      flush();
      walk(n->children);
      flush(name[1] - '0');
      return;
    }
    if (name == "br") {
      flush();
      return;
    }
    if (name == "img") return;  // alt texts of pictures are not read out
    // Flushing on both sides keeps a block's text apart from the text before and after it, however
    // deeply blocks nest.
    bool block = blocks().count(name) > 0;
    if (block) flush();
    walk(n->children);
    if (block) flush();
  }
};

// Depth-first in document order, with names lowercased. Only element nodes are descended into.
const xmlNode* find_first(const xmlNode* n, std::string_view tag) {
  for (; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) {
      if (lower_ascii(name_of(n)) == tag) return n;
      if (auto* f = find_first(n->children, tag)) return f;
    }
  }
  return nullptr;
}

void find_all(const xmlNode* n, std::string_view tag, std::vector<const xmlNode*>& out) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (lower_ascii(name_of(n)) == tag) out.push_back(n);
    find_all(n->children, tag, out);
  }
}

const xmlNode* find_role_main(const xmlNode* n) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (attr(n, "role") == "main") return n;
    if (auto* f = find_role_main(n->children)) return f;
  }
  return nullptr;
}

// The first meta element in document order whose name or property equals `key` (lowercased) wins.
std::string meta(const xmlNode* root, std::string_view key) {
  std::vector<const xmlNode*> metas;
  find_all(root, "meta", metas);
  for (auto* m : metas) {
    std::string name = lower_ascii(attr(m, "name"));
    std::string prop = lower_ascii(attr(m, "property"));
    if (name == key || prop == key) return collapse_space(clean_text(attr(m, "content")));
  }
  return {};
}

}  // namespace

// max_depth 0 gives 1 and 1000 gives 255.
int depth_limit(const ExtractLimits& limits) { return std::clamp(limits.max_depth, 1, 255); }

// The root counts as depth 1. The walk goes down through first children and climbs through parents
// when there is no next sibling, so its stack use does not grow with depth.
void check_depth(const xmlNode* root, const ExtractLimits& limits, std::string_view what) {
  const int max = depth_limit(limits);
  const xmlNode* n = root;
  int depth = 1;
  while (n) {
    if (n->type == XML_ELEMENT_NODE && depth > max)
      throw ConvertError(std::string(what) + " nest more than " + std::to_string(max) +
                         " levels deep");
    // Entity references share their entity's nodes; only elements are descended into.
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      ++depth;
      continue;
    }
    // Climbing stops at the root, so siblings of the root are never visited.
    while (n != root && !n->next) {
      n = n->parent;
      --depth;
    }
    if (n == root) return;
    n = n->next;
  }
}

void extract_html_into(RawDoc& raw, std::string_view html, std::string_view charset, int page,
                       const ExtractLimits& limits) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  std::string enc(charset);
  int opts = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  // htmlReadMemory takes an int length, so larger input is refused here.
  if (html.size() > static_cast<std::size_t>(INT32_MAX))
    throw ConvertError("The page is too large");
  std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(html.data(), static_cast<int>(html.size()),
                                                      nullptr, enc.empty() ? nullptr : enc.c_str(),
                                                      opts));
  if (!doc && !enc.empty())  // an unknown charset name: let the page decide
    doc.reset(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, nullptr, opts));
  if (!doc) throw ConvertError("The web page could not be read");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  // With no root element, nothing is appended and `raw` is left as it was.
  if (!root) return;
  // The walks below recurse; libxml2 stops at 256 levels and keeps what it read, so a page
  // this deep is refused rather than read in part.
  check_depth(root, limits, "The page's elements");

  std::string title;
  if (auto* t = find_first(root, "title")) title = node_text(t);
  std::string og = meta(root, "og:title");
  std::vector<const xmlNode*> h1s;
  find_all(root, "h1", h1s);
  std::string h1 = h1s.empty() ? std::string() : node_text(h1s.front());
  // Page titles often carry the site's name ("Title | Site"); the heading is cleaner.
  if (!h1.empty() && (title.empty() || title.find(h1) != std::string::npos))
    title = h1;
  else if (!og.empty() && (title.empty() || title.find(og) != std::string::npos))
    title = og;
  if (raw.title.empty()) raw.title = title;
  if (raw.author.empty()) raw.author = meta(root, "author");

  // The article itself when the page marks it, else the whole body.
  const xmlNode* start = find_first(root, "main");
  if (!start) start = find_role_main(root);
  if (!start) {
    std::vector<const xmlNode*> articles;
    find_all(root, "article", articles);
    std::size_t best = 0;
    for (auto* a : articles) {
      std::size_t len = node_text(a).size();
      // The article with the longest text wins; on a tie the earlier one is kept.
      if (len > best) best = len, start = a;
    }
  }
  if (!start) start = find_first(root, "body");
  if (!start) start = root;

  Walker w{raw, page, {}};
  // walk_one applies the skip and hidden tests to the start element itself.
  w.walk_one(start);
  // Text after the last block boundary would otherwise be lost.
  w.flush();
}

RawDoc extract_html(std::string_view html, std::string_view charset, const ExtractLimits& limits) {
  RawDoc raw;
  raw.type = "html";
  // A lone web page is all page 1.
  extract_html_into(raw, html, charset, 1, limits);
  return raw;
}

}  // namespace orvantide::convert::detail
