// Turns the game developer's guide (docs/*.md) into HTML beside the
// executable, and checks the links of what it wrote.
//
//   make_docs OUT_DIR CSS_FILE PAGE.md...   one OUT_DIR/<page>.html per page,
//                                           OUT_DIR/docs.html with every page,
//                                           OUT_DIR/docs.md with every page's
//                                           Markdown (read by the console), and
//                                           the style sheet as OUT_DIR/docs.css
//   make_docs --check OUT_DIR               every relative link and #anchor of
//                                           every .html file in OUT_DIR resolves
//
// Headings get ids made from their text ("Render targets" -> "render-targets";
// a repeat on one page gets "-2", "-3"). A link to "other.md#part" becomes
// "other.html#part" on the pages, and "#other-part" in the one-page docs.html,
// where each page's ids are prefixed with its name.
#include <cmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Filled in by build's first pass, before any HTML is written. heading_ids must match, one for one
// and in the same order, the headings cmark renders, because add_heading_ids hands the ids out by
// position.
struct DocPage {
    std::string name;  // file name without ".md"
    std::string title; // text of the first heading
    std::string markdown;
    std::vector<std::string> heading_ids; // in document order
};

// Reads in binary mode, so line endings pass through unchanged. Returns false only when the file
// cannot be opened, and leaves out untouched in that case.
bool read_text(const fs::path &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// Creates or truncates the file. The stream state is checked after writing, so both a failed open
// and a failed write give false.
bool write_text(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// The plain text of a node: its text and code pieces, joined.
void node_text(cmark_node *node, std::string &out) {
    // Recurses into emphasis, links and other inline containers, so a heading "Using `draw` *now*"
    // yields "Using draw now".
    for (cmark_node *c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
        const cmark_node_type t = cmark_node_get_type(c);
        if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE) {
            const char *s = cmark_node_get_literal(c);
            out += s ? s : "";
        } else if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK) {
            out += ' ';
        } else {
            node_text(c, out);
        }
    }
}

// Letters and digits are lowercased and kept. A space, '-' or '_' becomes one '-', and only after
// some kept character. All other characters are dropped. So "What's new?" becomes "whats-new" and
// "  A -- B" becomes "a-b". No locale is set, so in the default C locale non-ASCII bytes are
// dropped too.
std::string slug_of(const std::string &text) {
    std::string slug;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) {
            slug += static_cast<char>(std::tolower(c));
        } else if ((c == ' ' || c == '-' || c == '_') && !slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') {
        slug.pop_back();
    }
    // A heading like "!!!" leaves nothing, and the fallback gives it a non-empty id all the same.
    return slug.empty() ? "section" : slug;
}

// Heading ids of a page, unique on the page.
void collect_headings(cmark_node *doc, DocPage &page) {
    // Counts how often each slug has been used on this page. Two "Setup" headings become "setup"
    // and "setup-2".
    std::map<std::string, int> seen;
    cmark_iter *it = cmark_iter_new(doc);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(it);
        // Each heading also produces an EXIT event. Taking only ENTER events counts every heading
        // once.
        if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_HEADING) {
            continue;
        }
        std::string text;
        node_text(node, text);
        // The first heading of any level becomes the title.
        if (page.title.empty()) {
            page.title = text;
        }
        std::string id = slug_of(text);
        const int n = ++seen[id];
        if (n > 1) {
            id += "-" + std::to_string(n);
        }
        page.heading_ids.push_back(id);
    }
    cmark_iter_free(it);
}

// Rewrites the page links of a document: "x.md#y" for the separate pages or
// for the one-page form (prefix = the page's own name there, empty otherwise).
void rewrite_links(cmark_node *doc, const std::string &page_name, bool one_page) {
    // Skips absolute URLs (containing "://") and mailto links. Links to files other than .md, such
    // as images, are also left unchanged. A bare "#part" targets the page itself. On separate
    // pages "other.md#part" becomes "other.html#part" and "#part" stays "#part". In one-page form
    // "other.md" becomes "#page-other", matching the section ids build writes, and "other.md#part"
    // becomes "#other-part", matching the prefix render_page passes to add_heading_ids.
    cmark_iter *it = cmark_iter_new(doc);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(it);
        if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_LINK) {
            continue;
        }
        const char *raw = cmark_node_get_url(node);
        const std::string url = raw ? raw : "";
        if (url.find("://") != std::string::npos || url.rfind("mailto:", 0) == 0) {
            continue;
        }
        const size_t hash = url.find('#');
        std::string file = url.substr(0, hash);
        const std::string anchor = hash == std::string::npos ? "" : url.substr(hash + 1);
        // The size check keeps the compare position from wrapping below zero for names shorter
        // than ".md".
        if (!file.empty() && (file.size() < 3 || file.compare(file.size() - 3, 3, ".md") != 0)) {
            continue;
        }
        const std::string target = file.empty() ? page_name : file.substr(0, file.size() - 3);
        std::string out;
        if (one_page) {
            out = anchor.empty() ? "#page-" + target : "#" + target + "-" + anchor;
        } else {
            out = file.empty() ? "" : target + ".html";
            if (!anchor.empty()) {
                out += "#" + anchor;
            }
        }
        cmark_node_set_url(node, out.c_str());
    }
    cmark_iter_free(it);
}

// Gives the headings of rendered HTML their ids, in document order.
std::string add_heading_ids(const std::string &html, const std::vector<std::string> &ids, const std::string &prefix) {
    // Matches only a bare opening tag "<hN>" with N from 1 to 6. It inserts ` id="prefix+id"`
    // right after "<hN" and copies the rest verbatim. With prefix "guide-", "<h2>Setup</h2>"
    // becomes `<h2 id="guide-setup">Setup</h2>`. Tags such as "<hr />" or "<head>" are passed
    // over. The loop stops when either the tags or the ids run out, and any leftover headings get
    // no id.
    std::string out;
    size_t pos = 0;
    size_t next = 0;
    while (true) {
        size_t at = std::string::npos;
        for (size_t p = html.find("<h", pos); p != std::string::npos; p = html.find("<h", p + 1)) {
            // Bounds check first, so html[p + 3] is never read past the end.
            if (p + 3 < html.size() && html[p + 2] >= '1' && html[p + 2] <= '6' && html[p + 3] == '>') {
                at = p;
                break;
            }
        }
        if (at == std::string::npos || next >= ids.size()) {
            break;
        }
        // Copies everything from pos up to and including "<hN", which is at + 3 - pos characters.
        out.append(html, pos, at + 3 - pos);
        out += " id=\"" + prefix + ids[next++] + "\"";
        pos = at + 3;
    }
    out.append(html, pos, std::string::npos);
    return out;
}

std::string html_escape(const std::string &s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The Markdown is parsed afresh on every call because rewrite_links changes the tree in place, and
// the two forms need different URLs. The HTML buffer from cmark is released with std::free.
std::string render_page(const DocPage &page, bool one_page) {
    cmark_node *doc = cmark_parse_document(page.markdown.data(), page.markdown.size(), CMARK_OPT_DEFAULT);
    rewrite_links(doc, page.name, one_page);
    char *html = cmark_render_html(doc, CMARK_OPT_DEFAULT);
    std::string text = add_heading_ids(html, page.heading_ids, one_page ? page.name + "-" : "");
    std::free(html);
    cmark_node_free(doc);
    return text;
}

// The style sheet is linked relatively, so each page must sit beside docs.css. build writes it
// into the same OUT_DIR.
std::string page_head(const std::string &title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           html_escape(title) + " - Marrowlark</title>\n<link rel=\"stylesheet\" href=\"docs.css\">\n</head>\n<body>\n";
}

// The brand link points at a page named "index". If no index.md is given, check reports this link
// as broken. An empty current marks no entry, and the one-page form passes empty.
std::string navigation(const std::vector<DocPage> &pages, const std::string &current, bool one_page) {
    std::string nav = "<nav>\n<p class=\"brand\"><a href=\"" + std::string(one_page ? "#page-index" : "index.html") +
                      "\">Marrowlark</a></p>\n<ul>\n";
    for (const DocPage &p : pages) {
        const std::string href = one_page ? "#page-" + p.name : p.name + ".html";
        nav += "<li" + std::string(p.name == current ? " class=\"current\"" : "") + "><a href=\"" + href + "\">" +
               html_escape(p.title) + "</a></li>\n";
    }
    if (!one_page) {
        nav += "<li class=\"all\"><a href=\"docs.html\">Everything on one page</a></li>\n";
    }
    return nav + "</ul>\n</nav>\n";
}

// Works in two passes. The first pass reads every page and collects its title and heading ids,
// because every page's navigation lists all titles. The second pass writes each page and appends
// it to docs.html and docs.md. The function returns 1 at the first failure, and files written
// before it stay in place.
int build(const fs::path &out_dir, const fs::path &css, const std::vector<fs::path> &sources) {
    std::vector<DocPage> pages;
    for (const fs::path &src : sources) {
        DocPage page;
        // "docs/render-targets.md" gives the name "render-targets". The name is used in file
        // names, section ids and link prefixes.
        page.name = src.stem().string();
        if (!read_text(src, page.markdown)) {
            std::fprintf(stderr, "make_docs: cannot read %s\n", src.string().c_str());
            return 1;
        }
        // This parse serves only to collect headings and is freed right away. render_page parses
        // again for output.
        cmark_node *doc = cmark_parse_document(page.markdown.data(), page.markdown.size(), CMARK_OPT_DEFAULT);
        collect_headings(doc, page);
        cmark_node_free(doc);
        if (page.title.empty()) {
            page.title = page.name;
        }
        pages.push_back(std::move(page));
    }
    // A failure to create the directory is not reported here. It shows up later as a write
    // failure.
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    std::string all = page_head("Guide and reference") + navigation(pages, "", true) + "<main>\n";
    std::string all_markdown;
    for (const DocPage &p : pages) {
        const std::string html = page_head(p.title) + navigation(pages, p.name, false) + "<main>\n" +
                                 render_page(p, false) + "</main>\n</body>\n</html>\n";
        if (!write_text(out_dir / (p.name + ".html"), html)) {
            std::fprintf(stderr, "make_docs: cannot write %s.html\n", p.name.c_str());
            return 1;
        }
        // The section id "page-<name>" is the target of the one-page navigation and of "#page-x"
        // links.
        all += "<section id=\"page-" + p.name + "\">\n" + render_page(p, true) + "</section>\n";
        // A newline separates pages, so a page without a final newline does not run into the next.
        all_markdown += p.markdown + "\n";
    }
    all += "</main>\n</body>\n</html>\n";
    std::string style;
    // The style sheet is read first. If it cannot be read, the three combined files are not
    // written at all.
    if (!read_text(css, style) || !write_text(out_dir / "docs.html", all) ||
        !write_text(out_dir / "docs.md", all_markdown) || !write_text(out_dir / "docs.css", style)) {
        std::fprintf(stderr, "make_docs: cannot write the one-page docs or the style sheet\n");
        return 1;
    }
    return 0;
}

// Values of one attribute (href="..." or id="...") in order.
std::vector<std::string> attribute_values(const std::string &html, const std::string &attr) {
    // The key starts with a space, so for example "data-id=" is not taken as an id. Values are
    // kept as written, entities included. Scanning stops at an attribute whose closing quote is
    // missing.
    std::vector<std::string> values;
    const std::string key = " " + attr + "=\"";
    for (size_t p = html.find(key); p != std::string::npos; p = html.find(key, p + 1)) {
        const size_t start = p + key.size();
        const size_t end = html.find('"', start);
        if (end == std::string::npos) {
            break;
        }
        values.push_back(html.substr(start, end - start));
    }
    return values;
}

// Loads every .html file directly in dir together with its id set, then tests every href of every
// file. A link is broken if it is empty, if its file is neither a loaded page nor any file in dir,
// or if its anchor is not an id of that file. An anchor into a file that is not HTML is therefore
// always broken. Prints each broken link and a summary, and returns 1 if any link is broken or no
// HTML was found.
int check(const fs::path &dir) {
    std::map<std::string, std::set<std::string>> ids;
    std::map<std::string, std::string> files;
    std::error_code ec;
    // If dir cannot be opened, the loop sees no entries and the empty check below reports it.
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() == ".html") {
            std::string text;
            // A read failure is not checked. The file is then tested as empty text.
            read_text(entry.path(), text);
            const std::string name = entry.path().filename().string();
            for (const std::string &id : attribute_values(text, "id")) {
                ids[name].insert(id);
            }
            files[name] = text;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "make_docs: no HTML in %s\n", dir.string().c_str());
        return 1;
    }
    int broken = 0;
    for (const auto &[name, text] : files) {
        for (const std::string &href : attribute_values(text, "href")) {
            if (href.find("://") != std::string::npos || href.rfind("mailto:", 0) == 0) {
                continue;
            }
            const size_t hash = href.find('#');
            const std::string file = hash == std::string::npos ? href : href.substr(0, hash);
            const std::string anchor = hash == std::string::npos ? "" : href.substr(hash + 1);
            const std::string target = file.empty() ? name : file;
            const bool exists = files.count(target) || fs::exists(dir / target);
            // The count test comes first so that ids[target] is never created empty for an unknown
            // file.
            const bool anchored = anchor.empty() || (ids.count(target) && ids[target].count(anchor));
            if (href.empty() || !exists || !anchored) {
                std::printf("%s: broken link \"%s\"\n", name.c_str(), href.c_str());
                ++broken;
            }
        }
    }
    std::printf("%zu pages, %d broken links\n", files.size(), broken);
    return broken == 0 ? 0 : 1;
}

} // namespace

// "--check" is recognised only with exactly one directory after it. Usage errors exit with 2 and
// build or check failures with 1.
int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "--check") {
        return check(argv[2]);
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_docs OUT_DIR CSS_FILE PAGE.md...\n       make_docs --check OUT_DIR\n");
        return 2;
    }
    // The order of the arguments sets the navigation order and the page order in docs.html.
    std::vector<fs::path> sources(argv + 3, argv + argc);
    return build(argv[1], argv[2], sources);
}
