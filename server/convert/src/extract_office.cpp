// Zip-based documents: DOCX (paragraphs and heading styles), PPTX (one chapter per slide) and
// EPUB (the reading order of its XHTML files).
#include <archive.h>
#include <archive_entry.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "extract.hpp"
#include "text.hpp"

namespace orvantide::convert::detail {

namespace {

// Once this many entries are stored, any further header is refused.
constexpr std::size_t kMaxEntries = 20000;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
using XmlDoc = std::unique_ptr<xmlDoc, DocFree>;

// Rounds down: 3,500,000 bytes shows "3 MB", and anything under 1 KB shows "1 KB".
std::string size_text(std::size_t bytes) {
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(std::max<std::size_t>(1, bytes >> 10)) + " KB";
}

// Per thread, so parses on different threads never see each other's flag. parse_xml resets it
// before each parse.
thread_local bool t_entity_declared = false;

// Stops the parser at the first declaration, before any entity could be used.
void on_entity_decl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  t_entity_declared = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// The documents come from strangers: no network, no external DTD, and no entities at all.
// Office and EPUB files never declare entities; a handful of nested ones stand for gigabytes
// of text, so a part that declares one is refused before any is expanded. libxml2's own
// limits (XML_PARSE_HUGE left off) stay in force as well.
XmlDoc parse_xml(const std::string& text, const ExtractLimits& limits) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  // xmlCtxtReadMemory takes an int length. Callers treat nullptr as an unreadable part.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) throw std::bad_alloc();
  // The hook is set on this context's SAX handler only.
  ctxt->sax->entityDecl = on_entity_decl;
  t_entity_declared = false;
  XmlDoc doc(xmlCtxtReadMemory(
      ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_RECOVER));
  // Checked even when a document came back, because recover mode can return the partial tree read
  // before the stop.
  if (t_entity_declared)
    throw ConvertError(
        "The document declares XML entities, which are not allowed: a few bytes of "
        "them can stand for gigabytes of text");
  if (doc) check_depth(xmlDocGetRootElement(doc.get()), limits, "The document's XML elements");
  return doc;
}

// Parts worth unpacking: the ones text and structure can be in.
bool holds_text(std::string_view path) {
  if (path == "mimetype") return true;
  auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = lower_ascii(path.substr(dot + 1));
  return ext == "xml" || ext == "rels" || ext == "opf" || ext == "ncx" || ext == "xhtml" ||
         ext == "xht" || ext == "html" || ext == "htm";
}

std::string_view local(const xmlNode* n) {
  return n->name ? reinterpret_cast<const char*>(n->name) : "";
}

// Attribute by local name, whatever its namespace prefix.
std::string attr(const xmlNode* n, std::string_view name) {
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (reinterpret_cast<const char*>(a->name) != name) continue;
    xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    if (v) xmlFree(v);
    return s;
  }
  return {};
}

// The namespaced attribute of that local name ("r:id" beside a plain "id").
std::string ns_attr(const xmlNode* n, std::string_view name) {
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (!a->ns || reinterpret_cast<const char*>(a->name) != name) continue;
    xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    if (v) xmlFree(v);
    return s;
  }
  return {};
}

// Looks at direct children only and returns the first match; a null node gives nullptr.
const xmlNode* child(const xmlNode* n, std::string_view name) {
  for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && local(c) == name) return c;
  return nullptr;
}

// Visits elements in document order. Returning false skips that element's subtree but carries on
// with its siblings.
template <class F>
void each_element(const xmlNode* n, F&& f) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (!f(n)) continue;  // false: do not descend
    each_element(n->children, f);
  }
}

// Text exactly as stored (spacing kept), for runs whose spaces matter.
std::string raw_text(const xmlNode* n) {
  xmlChar* v = xmlNodeGetContent(n);
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  if (v) xmlFree(v);
  return s;
}

std::string text_of(const xmlNode* n) {
  xmlChar* v = xmlNodeGetContent(n);
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  if (v) xmlFree(v);
  return collapse_space(clean_text(s));
}

// The pointer stays valid as long as `zip` is alive and unchanged.
const std::string* entry(const ZipEntries& zip, const std::string& path) {
  auto it = zip.find(path);
  return it == zip.end() ? nullptr : &it->second;
}

// "word/document.xml" gives "word/"; a path with no slash gives "".
std::string dir_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Joins a relative reference to a directory inside the archive; "..", "." and %-escapes are
// resolved here because the result is only a key into the archive's entry map.
std::string resolve(const std::string& dir, std::string ref) {
  if (auto hash = ref.find('#'); hash != std::string::npos) ref.resize(hash);
  std::string decoded;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    if (ref[i] == '%' && i + 2 < ref.size() &&
        std::isxdigit(static_cast<unsigned char>(ref[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(ref[i + 2]))) {
      // Exactly two hex digits are read in base 16; a "%" without two hex digits after it is kept
      // as is.
      decoded += static_cast<char>(std::stoi(ref.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += ref[i];
    }
  }
  std::string full = decoded.starts_with('/') ? decoded.substr(1) : dir + decoded;
  std::vector<std::string> parts;
  std::size_t pos = 0;
  // The `<=` lets the last segment be read even when no slash ends the path. Empty segments from
  // doubled slashes are skipped.
  while (pos <= full.size()) {
    auto slash = full.find('/', pos);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Relationship id → target path, from a part's .rels file.
std::map<std::string, std::string> relationships(const ZipEntries& zip, const std::string& part,
                                                 const ExtractLimits& limits) {
  std::map<std::string, std::string> rels;
  std::string dir = dir_of(part);
  // "ppt/presentation.xml" looks in "ppt/_rels/presentation.xml.rels". A missing or unreadable
  // .rels gives an empty map, and a repeated Id keeps its last target.
  std::string rels_path = dir + "_rels/" + part.substr(dir.size()) + ".rels";
  const std::string* data = entry(zip, rels_path);
  if (!data) return rels;
  XmlDoc doc = parse_xml(*data, limits);
  if (!doc) return rels;
  each_element(xmlDocGetRootElement(doc.get()), [&](const xmlNode* n) {
    if (local(n) == "Relationship") rels[attr(n, "Id")] = resolve(dir, attr(n, "Target"));
    return true;
  });
  return rels;
}

// The first title element wins. The author is filled only when a pointer is given and it is still
// empty.
std::string core_title(const ZipEntries& zip, std::string* author, const ExtractLimits& limits) {
  const std::string* core = entry(zip, "docProps/core.xml");
  if (!core) return {};
  XmlDoc doc = parse_xml(*core, limits);
  if (!doc) return {};
  std::string title;
  each_element(xmlDocGetRootElement(doc.get()), [&](const xmlNode* n) {
    if (local(n) == "title" && title.empty()) title = text_of(n);
    if (local(n) == "creator" && author && author->empty()) *author = text_of(n);
    return true;
  });
  return title;
}

// "heading 2", "Heading2" → 2; 0 for any other style name.
int heading_number(std::string_view name) {
  std::string n = lower_ascii(name);
  if (!n.starts_with("heading")) return 0;
  std::string_view rest = std::string_view(n).substr(7);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.size() != 1 || rest[0] < '1' || rest[0] > '9') return 0;
  return rest[0] - '0';
}

}  // namespace

// Entry paths go through resolve, so "./word/../word/document.xml" is stored as
// "word/document.xml", and a later entry with the same path replaces the earlier one. Parts that
// cannot hold text are stored with empty contents.
ZipEntries read_zip(std::span<const uint8_t> bytes, const ExtractLimits& limits) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    throw ConvertError("The file could not be opened as a zip archive");
  ZipEntries entries;
  std::size_t total = 0;
  archive_entry* e = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      throw ConvertError("The document's zip archive is damaged");
    if (entries.size() >= kMaxEntries) throw ConvertError("The document has too many parts");
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    const char* name = archive_entry_pathname(e);
    if (!name) continue;
    std::string path = resolve("", name);
    std::string data;
    if (holds_text(path)) {
      // Sizes in the headers are the archive's word; the bytes are counted as they come.
      char buf[65536];
      la_ssize_t n;
      while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0) {
        // `total` counts only the unpacked text parts, across the whole archive.
        total += static_cast<std::size_t>(n);
        if (data.size() + static_cast<std::size_t>(n) > limits.max_part_bytes)
          throw ConvertError("A part of the document unpacks to more than " +
                             size_text(limits.max_part_bytes) + ", the most one part may have");
        if (total > limits.max_unpacked_bytes)
          throw ConvertError("The document's text parts unpack to more than " +
                             size_text(limits.max_unpacked_bytes) +
                             ", the most a document may have");
        data.append(buf, static_cast<std::size_t>(n));
      }
      // A negative result from archive_read_data is a read error inside this entry.
      if (n < 0) throw ConvertError("The document's zip archive is damaged");
    }
    entries[path] = std::move(data);
  }
  return entries;
}

// ---------------------------------------------------------------------------------------------

RawDoc extract_docx(const ZipEntries& zip, const ExtractLimits& limits) {
  RawDoc raw;
  raw.type = "docx";
  const std::string* body = entry(zip, "word/document.xml");
  if (!body) throw ConvertError("The .docx file has no document body");

  // Paragraph style id → heading level (0 none, -1 the title style).
  std::map<std::string, int> style_level;
  if (const std::string* styles = entry(zip, "word/styles.xml")) {
    if (XmlDoc doc = parse_xml(*styles, limits)) {
      each_element(xmlDocGetRootElement(doc.get()), [&](const xmlNode* n) {
        if (local(n) != "style") return true;
        std::string id = attr(n, "styleId");
        const xmlNode* name = child(n, "name");
        std::string nm = name ? attr(name, "val") : "";
        if (int h = heading_number(nm))
          style_level[id] = h;
        else if (lower_ascii(nm) == "title")
          style_level[id] = -1;
        if (const xmlNode* ppr = child(n, "pPr"))
          if (const xmlNode* ol = child(ppr, "outlineLvl"); ol && !style_level.count(id)) {
            int lvl = std::atoi(attr(ol, "val").c_str());
            if (lvl >= 0 && lvl < 9) style_level[id] = lvl + 1;
          }
        // Returning false skips the style's own subtree once it has been read.
        return false;
      });
    }
  }

  XmlDoc doc = parse_xml(*body, limits);
  if (!doc) throw ConvertError("The .docx document body could not be read");
  std::string title_para;
  each_element(xmlDocGetRootElement(doc.get()), [&](const xmlNode* n) {
    std::string_view name = local(n);
    // Deleted revisions and field instructions are never read, at any depth.
    if (name == "del" || name == "instrText" || name == "delText") return false;  // not shown
    if (name != "p") return true;
    int level = 0;
    if (const xmlNode* ppr = child(n, "pPr")) {
      if (const xmlNode* ps = child(ppr, "pStyle")) {
        std::string id = attr(ps, "val");
        if (auto it = style_level.find(id); it != style_level.end()) {
          level = it->second;
        } else {
          if (int h = heading_number(id))
            level = h;
          else if (lower_ascii(id) == "title")
            level = -1;
        }
      }
      // An outline level set on the paragraph itself overrides its style.
      if (const xmlNode* ol = child(ppr, "outlineLvl")) {
        int lvl = std::atoi(attr(ol, "val").c_str());
        if (lvl >= 0 && lvl < 9) level = lvl + 1;
      }
    }
    std::string text;
    // Every t in the subtree adds its text, skipping property and deleted parts; nested paragraphs
    // add their text to this one too.
    each_element(n->children, [&](const xmlNode* r) {
      std::string_view rn = local(r);
      if (rn == "del" || rn == "instrText" || rn == "delText" || rn == "pPr" || rn == "rPr")
        return false;
      if (rn == "t")
        text += raw_text(r);
      else if (rn == "tab" || rn == "br" || rn == "cr" || rn == "noBreakHyphen")
        text += rn == "noBreakHyphen" ? "-" : " ";
      return true;
    });
    // Only the first title-style paragraph with text is taken as the title. Later ones, or one
    // after an empty first, become level-1 headings; an empty one adds no block.
    if (level == -1) {
      // The first paragraph in the Title style is the document's title, not its text.
      if (title_para.empty()) {
        title_para = collapse_space(clean_text(text));
        if (!title_para.empty()) return false;
      }
      level = 1;
    }
    Block b;
    b.level = level;
    add_words(b, text, 1);
    if (!b.tokens.empty()) raw.blocks.push_back(std::move(b));
    // The subtree's text was gathered above, so it is not walked again as separate paragraphs.
    return false;
  });
  // The title the reader sees on the first page wins over the file's properties.
  std::string props = core_title(zip, &raw.author, limits);
  raw.title = title_para.empty() ? props : title_para;
  return raw;
}

// ---------------------------------------------------------------------------------------------

RawDoc extract_pptx(const ZipEntries& zip, const ExtractLimits& limits) {
  RawDoc raw;
  raw.type = "pptx";
  const std::string pres = "ppt/presentation.xml";
  const std::string* pres_xml = entry(zip, pres);
  if (!pres_xml) throw ConvertError("The .pptx file has no presentation");
  std::vector<std::string> slides;
  {
    auto rels = relationships(zip, pres, limits);
    XmlDoc doc = parse_xml(*pres_xml, limits);
    if (doc)
      each_element(xmlDocGetRootElement(doc.get()), [&](const xmlNode* n) {
        if (local(n) == "sldId")
          if (auto it = rels.find(ns_attr(n, "id")); it != rels.end()) slides.push_back(it->second);
        return true;
      });
  }
  // Sorted by number, so slide10 comes after slide2. Numbers are capped at six digits, so stoi
  // never overflows.
  if (slides.empty()) {
    // No usable slide list: slideN.xml in number order.
    std::vector<std::pair<int, std::string>> found;
    const std::string prefix = "ppt/slides/slide", suffix = ".xml";
    for (const auto& [path, data] : zip) {
      if (!path.starts_with(prefix) || !path.ends_with(suffix)) continue;
      std::string num = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
      if (num.empty() || num.size() > 6 || !std::all_of(num.begin(), num.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
          }))
        continue;
      found.emplace_back(std::stoi(num), path);
    }
    std::sort(found.begin(), found.end());
    for (auto& f : found) slides.push_back(f.second);
  }
  // A slide listed twice is one slide.
  std::set<std::string> seen;
  // The first listing of a slide is kept and later ones are removed.
  std::erase_if(slides, [&](const std::string& p) { return !seen.insert(p).second; });
  int page = 0;
  for (const auto& path : slides) {
    const std::string* data = entry(zip, path);
    // A missing or unreadable slide is skipped without using up a page number.
    if (!data) continue;
    XmlDoc doc = parse_xml(*data, limits);
    if (!doc) continue;
    ++page;
    std::string title;
    std::vector<std::string> paragraphs;
    each_element(xmlDocGetRootElement(doc.get()), [&](const xmlNode* n) {
      // Only text in shapes is read. Other elements are descended into, so shapes inside groups
      // are found.
      if (local(n) != "sp") return true;
      bool is_title = false;
      each_element(n->children, [&](const xmlNode* c) {
        if (local(c) == "ph") {
          std::string type = attr(c, "type");
          is_title = type == "title" || type == "ctrTitle";
        }
        // The placeholder search stops at txBody, so nothing inside the text is taken as a
        // placeholder.
        return local(c) != "txBody";
      });
      const xmlNode* body = child(n, "txBody");
      if (!body) return false;
      for (const xmlNode* p = body->children; p; p = p->next) {
        if (p->type != XML_ELEMENT_NODE || local(p) != "p") continue;
        std::string text;
        each_element(p->children, [&](const xmlNode* r) {
          if (local(r) == "t")
            text += raw_text(r);
          else if (local(r) == "br")
            text += ' ';
          return true;
        });
        text = collapse_space(clean_text(text));
        if (text.empty()) continue;
        // Several title paragraphs are joined with spaces into one heading.
        if (is_title)
          title += (title.empty() ? "" : " ") + text;
        else
          paragraphs.push_back(text);
      }
      return false;
    });
    Block heading;
    heading.level = 1;
    // A slide with no title text gets "Slide N", N being its page number among the slides read.
    add_words(heading, title.empty() ? "Slide " + std::to_string(page) : title, page);
    raw.blocks.push_back(std::move(heading));
    for (const auto& p : paragraphs) {
      Block b;
      add_words(b, p, page);
      raw.blocks.push_back(std::move(b));
    }
  }
  // At least one page, even when no slide could be read.
  raw.num_pages = std::max(1, page);
  raw.title = core_title(zip, &raw.author, limits);
  return raw;
}

// ---------------------------------------------------------------------------------------------

RawDoc extract_epub(const ZipEntries& zip, const ExtractLimits& limits) {
  RawDoc raw;
  raw.type = "epub";
  const std::string* container = entry(zip, "META-INF/container.xml");
  if (!container) throw ConvertError("The .epub file has no container description");
  std::string opf_path;
  if (XmlDoc doc = parse_xml(*container, limits))
    each_element(xmlDocGetRootElement(doc.get()), [&](const xmlNode* n) {
      // The first rootfile wins, and its path is taken from the archive root.
      if (local(n) == "rootfile" && opf_path.empty()) opf_path = resolve("", attr(n, "full-path"));
      return true;
    });
  const std::string* opf = opf_path.empty() ? nullptr : entry(zip, opf_path);
  if (!opf) throw ConvertError("The .epub file has no package document");
  XmlDoc doc = parse_xml(*opf, limits);
  if (!doc) throw ConvertError("The .epub package document could not be read");

  std::string dir = dir_of(opf_path);
  std::map<std::string, std::string> manifest;
  std::vector<std::string> spine;
  std::string title, author;
  each_element(xmlDocGetRootElement(doc.get()), [&](const xmlNode* n) {
    std::string_view name = local(n);
    // Manifest hrefs are relative to the package file's directory.
    if (name == "item")
      manifest[attr(n, "id")] = resolve(dir, attr(n, "href"));
    else if (name == "itemref" && attr(n, "linear") != "no")
      spine.push_back(attr(n, "idref"));
    else if (name == "title" && title.empty())
      title = text_of(n);
    else if (name == "creator" && author.empty())
      author = text_of(n);
    return true;
  });
  // A spine that lists a file again does not make it read again.
  std::set<std::string> read;
  int page = 0;
  for (const auto& id : spine) {
    auto it = manifest.find(id);
    // Unknown ids and files already read are skipped, and neither uses up a page number.
    if (it == manifest.end() || !read.insert(it->second).second) continue;
    const std::string* html = entry(zip, it->second);
    if (!html) continue;
    ++page;
    RawDoc part;
    // No charset is passed, so each file's own declaration decides. Titles found in the files are
    // dropped with `part`; the book's title comes from the package.
    extract_html_into(part, *html, "", page, limits);
    for (auto& b : part.blocks) raw.blocks.push_back(std::move(b));
  }
  // At least one page, even when no spine file could be read.
  raw.num_pages = std::max(1, page);
  raw.title = title;
  raw.author = author;
  return raw;
}

}  // namespace orvantide::convert::detail
