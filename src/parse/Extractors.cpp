// The parsers of feeds, WML decks, SVG drawings, VRML worlds, playlists and
// PDF documents. XML is read with libxml2, never reaching the network or
// another file: no DTD is loaded, no external entity resolved, and broken
// markup gives what could be read of it.
#include "parse/Extractors.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>

#include "address/Address.h"
#include "base/LocalFileWriter.h"
#include "contents/ContentsTree.h"
#include "contents/LinkWatch.h"
#include "parse/HtmlScanner.h"
#include "parse/HtmlText.h"
#include "parse/LinkCleanup.h"
#include "parse/SavedFiles.h"
#include "parse/ScriptScan.h"
#include "project/AsciiText.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// Element texts and attribute values are read up to this many bytes.
constexpr std::size_t kMaxXmlText = 10240;
// Elements nested deeper than this are not walked.
constexpr int kMaxXmlDepth = 512;
// Only so many first bytes decide whether a drawing or a world is compressed.
constexpr std::size_t kHeadBytes = 128;

// Installed as the process-wide external entity loader, this returns null for every request, so no
// DTD or external entity is ever read.
xmlParserInputPtr NoExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// call_once initialises the parser and installs the loader exactly once, even with several
// threads. Empty text, or text over INT_MAX bytes, gives a null document because xmlReadMemory
// takes an int size. XML_PARSE_RECOVER still yields a tree for broken markup, and parse errors and
// warnings are kept quiet.
XmlDocument LoadXml(std::string_view text) {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(NoExternalEntity);
    });
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    return XmlDocument(xmlReadMemory(
        text.data(), static_cast<int>(text.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// A null document gives a null root, so callers need to check only the root.
xmlNode* RootOf(const XmlDocument& doc) {
    return doc ? xmlDocGetRootElement(doc.get()) : nullptr;
}

// An element's local name (its prefix left out).
std::string_view NameOf(const xmlNode* node) {
    // An element with no name gives an empty view, which matches no name.
    return node->name ? std::string_view(reinterpret_cast<const char*>(node->name))
                      : std::string_view();
}

// Names compare in any case, so "RDF" also matches "rdf" and "Rdf".
bool Named(const xmlNode* node, std::string_view name) {
    return EqualsNoCase(NameOf(node), name);
}

std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The text and CDATA directly inside `node` (entity references are not
// expanded), at most kMaxXmlText bytes, trimmed.
std::string TextOf(const xmlNode* node) {
    // Only direct children count, so <p>a<b>c</b>d</p> gives "ad". Appending stops once the limit
    // is reached, and the last piece may overshoot: 10000 bytes plus 500 give 10500, cut back to
    // 10240. Trimming comes after the cut.
    std::string text;
    for (const xmlNode* child = node->children; child && text.size() < kMaxXmlText;
         child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
            child->content) {
            text += reinterpret_cast<const char*>(child->content);
        }
    }
    if (text.size() > kMaxXmlText) {
        text.resize(kMaxXmlText);
    }
    return std::string(Trimmed(text));
}

// Only text children are joined, with the same cap as TextOf. Unlike TextOf, the value is not
// trimmed.
std::string ValueOf(const xmlAttr* attribute) {
    std::string value;
    for (const xmlNode* child = attribute->children; child && value.size() < kMaxXmlText;
         child = child->next) {
        if (child->type == XML_TEXT_NODE && child->content) {
            value += reinterpret_cast<const char*>(child->content);
        }
    }
    if (value.size() > kMaxXmlText) {
        value.resize(kMaxXmlText);
    }
    return value;
}

// The first attribute whose name matches in any case is used. A missing attribute and an empty one
// both give an empty string.
std::string AttributeOf(const xmlNode* node, std::string_view name) {
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (a->name && EqualsNoCase(reinterpret_cast<const char*>(a->name), name)) {
            return ValueOf(a);
        }
    }
    return {};
}

template <typename F>
void ForEachElement(const xmlNode* parent, F&& f) {
    // Only direct element children are visited; text, comments and CDATA are skipped.
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            f(child);
        }
    }
}

const xmlNode* FirstElement(const xmlNode* parent) {
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            return child;
        }
    }
    return nullptr;
}

// What a walk over an XML file found.
struct XmlFinds {
    // links go through the anchor row and images through the image row. markup is scanned by
    // ScanText as HTML with conversion off.
    std::string title;
    std::vector<std::string> links;
    std::vector<std::string> images;
    std::string markup;  // text to scan as HTML
};

void AddMarkup(std::string_view text, XmlFinds& finds) {
    if (!text.empty()) {
        // The newline after each piece keeps neighbouring texts from running together.
        finds.markup.append(text);
        finds.markup += '\n';
    }
}

// Every element: its text as a link or as HTML text, then its attribute
// values that pass the link test.
void WalkXml(const xmlNode* element, int depth, const DownloadScope& scope, XmlFinds& finds) {
    // The root is depth 0, so elements at depth 513 and below are never visited. This bounds the
    // recursion on deeply nested files.
    if (depth > kMaxXmlDepth) {
        return;
    }
    std::string text = TextOf(element);
    if (!text.empty()) {
        std::string candidate = text;
        // A text that passes the link test is kept only as a link. Anything else becomes markup,
        // so no text goes both ways.
        if (IsLinkCandidate(candidate, scope)) {
            finds.links.push_back(std::move(candidate));
        } else if (Named(element, "style")) {
            // Read as a page's style block is (url(#id) names a part of the drawing).
            AddMarkup("<style>" + text + "</style>", finds);
        } else {
            AddMarkup(text, finds);
        }
    }
    // Attributes of every name are tested, and each accepted value becomes a link.
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        std::string value = ValueOf(a);
        if (!value.empty() && IsLinkCandidate(value, scope)) {
            finds.links.push_back(std::move(value));
        }
    }
    ForEachElement(element, [&](const xmlNode* child) { WalkXml(child, depth + 1, scope, finds); });
}

// Unlike WalkXml, no link test runs here: feed fields are taken as written, and ProcessLinks
// decides on them later.
void AddText(const xmlNode* node, std::vector<std::string>& links) {
    std::string text = TextOf(node);
    if (!text.empty()) {
        links.push_back(std::move(text));
    }
}

// An Atom entry's link that leads to a page or a file: one of type
// "text/html"; without a type, the entry's own page (no "rel", or
// "alternate") and its enclosure.
bool FollowedAtomLink(const xmlNode* link) {
    // For example, type "text/html" is followed with any rel. rel="enclosure" is followed with any
    // type, and rel="self" with type "application/atom+xml" is not.
    const std::string type(Trimmed(AttributeOf(link, "type")));
    if (EqualsNoCase(type, "text/html")) {
        return true;
    }
    const std::string rel(Trimmed(AttributeOf(link, "rel")));
    return EqualsNoCase(rel, "enclosure") ||
           (type.empty() && (rel.empty() || EqualsNoCase(rel, "alternate")));
}

// The links of an RSS channel's (or an RSS 1.0 root's) image and items.
void ReadRssChildren(const xmlNode* parent, XmlFinds& finds) {
    // Only the first title is kept. The image's url goes to images, an item's description to
    // markup, and an enclosure's url attribute to links.
    ForEachElement(parent, [&](const xmlNode* child) {
        if (Named(child, "title") && finds.title.empty()) {
            finds.title = TextOf(child);
        } else if (Named(child, "link")) {
            AddText(child, finds.links);  // the site the feed is of
        } else if (Named(child, "image")) {
            ForEachElement(child, [&](const xmlNode* part) {
                if (Named(part, "url")) {
                    AddText(part, finds.images);
                }
            });
        } else if (Named(child, "item")) {
            ForEachElement(child, [&](const xmlNode* part) {
                if (Named(part, "link")) {
                    AddText(part, finds.links);
                } else if (Named(part, "description")) {
                    AddMarkup(TextOf(part), finds);
                } else if (Named(part, "enclosure")) {
                    // A podcast's episode; the file filters decide as for any link.
                    if (std::string url = AttributeOf(part, "url"); !url.empty()) {
                        finds.links.push_back(std::move(url));
                    }
                }
            });
        }
    });
}

// The root element's name picks the format. "rss" is read only when its first child element is
// "channel". "RDF" takes titles from the channel and items and image from the root. "feed" is read
// as Atom. Any other root gets the generic walk with the link test. A document that yields no root
// gives empty finds.
XmlFinds ReadFeed(std::string_view content, const DownloadScope& scope) {
    XmlFinds finds;
    const XmlDocument doc = LoadXml(content);
    const xmlNode* root = RootOf(doc);
    if (!root) {
        return finds;
    }
    if (Named(root, "rss")) {
        const xmlNode* channel = FirstElement(root);
        if (channel && Named(channel, "channel")) {
            ReadRssChildren(channel, finds);
        }
    } else if (Named(root, "RDF")) {
        ForEachElement(root, [&](const xmlNode* child) {
            if (Named(child, "channel")) {
                ForEachElement(child, [&](const xmlNode* part) {
                    if (Named(part, "title") && finds.title.empty()) {
                        finds.title = TextOf(part);
                    }
                });
            }
        });
        // The root's own children are read into a separate XmlFinds, and only links, images and
        // markup are moved over. That way the title can come only from the channel.
        XmlFinds items;
        ReadRssChildren(root, items);
        finds.links = std::move(items.links);
        finds.images = std::move(items.images);
        finds.markup = std::move(items.markup);
    } else if (Named(root, "feed")) {
        ForEachElement(root, [&](const xmlNode* child) {
            if (Named(child, "title") && finds.title.empty()) {
                finds.title = TextOf(child);
            } else if (Named(child, "link") && FollowedAtomLink(child)) {
                // The site the feed is of.
                if (std::string href = AttributeOf(child, "href"); !href.empty()) {
                    finds.links.push_back(std::move(href));
                }
            } else if (Named(child, "icon")) {
                AddText(child, finds.images);
            } else if (Named(child, "entry")) {
                ForEachElement(child, [&](const xmlNode* part) {
                    if (Named(part, "link") && FollowedAtomLink(part)) {
                        std::string href = AttributeOf(part, "href");
                        if (!href.empty()) {
                            finds.links.push_back(std::move(href));
                        }
                    } else if (Named(part, "content")) {
                        AddMarkup(TextOf(part), finds);
                    }
                });
            }
        });
    } else {
        WalkXml(root, 0, scope, finds);
    }
    return finds;
}

// go and a elements give their href as links, and img gives its src as an image. Every element is
// walked below, down to the same depth limit.
void WalkWml(const xmlNode* element, int depth, XmlFinds& finds) {
    if (depth > kMaxXmlDepth) {
        return;
    }
    if (Named(element, "go") || Named(element, "a")) {
        if (std::string href = AttributeOf(element, "href"); !href.empty()) {
            finds.links.push_back(std::move(href));
        }
    } else if (Named(element, "img")) {
        if (std::string src = AttributeOf(element, "src"); !src.empty()) {
            finds.images.push_back(std::move(src));
        }
    }
    ForEachElement(element, [&](const xmlNode* child) { WalkWml(child, depth + 1, finds); });
}

// A deck's links (none when its root is not "wml").
XmlFinds ReadWml(std::string_view content) {
    XmlFinds finds;
    const XmlDocument doc = LoadXml(content);
    const xmlNode* root = RootOf(doc);
    if (root && Named(root, "wml")) {
        WalkWml(root, 0, finds);
    }
    return finds;
}

// A VRML world without its comments: from a '#' outside a string to the end
// of its line.
std::string WithoutVrmlComments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool quoted = false;
    bool comment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            quoted = comment = false;
        } else if (comment) {
            continue;
        } else if (quoted && c == '\\' && i + 1 < text.size()) {
            out += c;  // an escaped character inside a string
            out += text[++i];
            continue;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '#' && !quoted) {
            comment = true;
            continue;
        }
        out += c;
    }
    return out;
}

// Script, style and menu strings, line by line; false when `step` stopped it.
bool ScanScriptText(std::string_view text, const DownloadScope& scope,
                    std::vector<std::string>& links, const std::function<bool()>& step) {
    // These are the same line scans ConvertScriptFile runs, with step called after each line. The
    // walk ends, and false is returned, once step returns false.
    bool going = true;
    ForEachLine(text, kScriptLineLimit, [&](std::string_view raw) {
        const std::string line = CleanScriptLine(raw);
        ScanQuotedStrings(line, Quote::kDouble, scope, links);
        ScanQuotedStrings(line, Quote::kSingle, scope, links);
        ScanStyleUrls(line, scope, links);
        ScanMenuKeys(line, scope, links);
        ScanMenuVariables(line, scope, links);
        going = step();
        return going;
    });
    return going;
}

}  // namespace

// The content comes from body when one is given, and otherwise from the saved file. Finds are
// handled in order: title, links, images, then markup. Only WML decks and playlists are converted,
// by rewriting a copy of the content through outputTag.
int HtmlScanner::ParseExtracted(Extractor kind, std::string_view address,
                                const std::string& localPath, ContentsNode* node,
                                std::string* body) {
    const std::string native = NativePath(localPath);
    std::string fileText;
    if (!body && !ReadWholeFile(native, fileText)) {
        return 0;
    }
    const std::string& content = body ? *body : fileText;
    const std::string_view head = std::string_view(content).substr(0, kHeadBytes);
    ParseContext context = FileContext(address, localPath, node, false);
    // Decks and playlists are rewritten; feeds, drawings, worlds and documents are not.
    context.convert = (kind == Extractor::kWml || kind == Extractor::kPlaylist) &&
                      session_.settings.linkConversion != kConvertNone &&
                      session_.settings.convertDuringDownload;
    context.html = kind == Extractor::kWml;
    // Without conversion, outputTag is null, so ProcessLinks finds links but has nothing to write
    // into.
    std::string output = context.convert ? content : std::string();
    context.outputTag = context.convert ? &output : nullptr;

    std::size_t counter = 0;
    // step pauses after each unit of work and reports whether the parse may go on.
    const std::function<bool()> step = [&] {
        Pause(++counter);
        return !Stopped();
    };
    XmlFinds finds;
    std::vector<TextSpan> entryLines;
    switch (kind) {
        case Extractor::kFeed:
            finds = ReadFeed(content, session_.scope);
            break;
        case Extractor::kWml:
            finds = ReadWml(content);
            break;
        case Extractor::kPlaylist:
            // Only the entry lines are rewritten: the links are converted in
            // them alone, and they go back in their places at the end.
            ScanPlaylist(content, session_.scope, finds.links, &entryLines);
            break;
        case Extractor::kSvg:
        case Extractor::kVrml: {
            // Compression is detected from the first bytes, whatever the extension. Unpacked VRML
            // must show "#VRML " there, and unpacked SVG must parse with an svg root; otherwise
            // the function returns 0.
            const bool packed = IsGzip(head);
            if (!packed && kind == Extractor::kVrml && FindCi(head, "#VRML ") == npos) {
                return 0;
            }
            std::string inflated;
            if (packed) {
                const InflateResult result =
                    InflateBounded(content, true, kMaxInflatedSize, inflated);
                if (result == InflateResult::kTooLarge) {
                    // Beyond the limit, the data is logged and kept as far as the limit.
                    LogInflateLimit(address, kMaxInflatedSize);
                }
                // A bomb is read as far as the limit; broken data not at all.
                if (result == InflateResult::kBroken) {
                    inflated.clear();
                }
            }
            // The view points into inflated or content, and both outlive this case.
            const std::string_view text = packed ? std::string_view(inflated) : content;
            bool walked = false;
            if (kind == Extractor::kSvg) {
                const XmlDocument doc = LoadXml(text);
                const xmlNode* root = RootOf(doc);
                if (!packed && !(root && Named(root, "svg"))) {
                    return 0;
                }
                if (root) {
                    WalkXml(root, 0, session_.scope, finds);
                    walked = true;
                }
            }
            // VRML always takes the line scan, and so does packed SVG whose XML yielded no root.
            if (!walked) {
                ScanScriptText(kind == Extractor::kVrml ? WithoutVrmlComments(text) : text,
                               session_.scope, finds.links, step);
            }
            break;
        }
        case Extractor::kPdf:
            // The log callback adds the playlist's address to each message ScanPdf reports.
            ScanPdf(content, session_.scope, finds.links, step, [&](const std::string& line) {
                Log(line + " - '" + std::string(address) + "'");
            });
            break;
    }
    if (!finds.title.empty()) {
        HandleTitle(finds.title, context);
    }
    if (kind == Extractor::kPlaylist && context.convert) {
        // Each entry is converted in its own line: a search of the whole list
        // for every entry would take the square of its length.
        output.clear();
        // The i-th link pairs with the i-th span. Each entry line is copied, made the output tag
        // and converted alone. output then holds the lines joined by '\n', ready for SpliceLines.
        for (std::size_t i = 0; i < finds.links.size() && i < entryLines.size() && !Stopped();
             ++i) {
            std::string line(content.substr(entryLines[i].offset, entryLines[i].length));
            context.outputTag = &line;
            std::vector<std::string> entry{std::move(finds.links[i])};
            ProcessLinks(entry, kRowA, context);
            output.append(line);
            output += '\n';
        }
        // The links were moved into their entries, so the general ProcessLinks below does not
        // handle them again.
        finds.links.clear();
    }
    if (!finds.links.empty() && !Stopped()) {
        ProcessLinks(finds.links, kRowA, context);
    }
    if (!finds.images.empty() && !Stopped()) {
        ProcessLinks(finds.images, kRowImg, context);
    }
    if (!finds.markup.empty() && !Stopped()) {
        // A copy of the context with conversion off finds the links in markup but never writes
        // them.
        ParseContext markup = context;
        markup.convert = false;
        markup.outputTag = nullptr;
        ScanText(finds.markup, markup);
    }
    // The file is written only when a link actually changed and no stop was asked. A playlist's
    // converted lines are put back in their places first.
    if (context.convert && context.changed && !Stopped()) {
        if (kind == Extractor::kPlaylist) {
            output = SpliceLines(content, entryLines, output);
        }
        PutConverted(body, native, output);
    }
    return Parsed(node);
}

// This reconverts a saved deck or playlist after the download; any other kind returns 0. For a
// deck, links and images are replaced throughout the whole text. For a playlist, each entry is
// replaced within its own line, and the lines are then spliced back.
int HtmlScanner::ConvertExtracted(Extractor kind, ContentsNode* node) {
    std::string address;
    std::string localPath;
    std::string content;
    if (!ReadNodeFile(node, address, localPath, content)) {
        return 0;
    }
    const std::string native = NativePath(localPath);
    XmlFinds finds;
    std::vector<TextSpan> entryLines;
    std::string output = content;
    if (kind == Extractor::kWml) {
        finds = ReadWml(content);
    } else if (kind == Extractor::kPlaylist) {
        ScanPlaylist(content, session_.scope, finds.links, &entryLines);
    } else {
        return 0;
    }
    const std::string base = FileBase(address, node, false);
    bool changed = false;
    bool targetsOpen = false;
    const auto convert = [&](const std::string& found, bool notImage, std::string& text) {
        const std::string link = CleanLink(found);
        if (!IsFetchableScheme(link)) {
            return;
        }
        LinkRewrite rewrite{link, base, localPath, nullptr, notImage, 0};
        rewrite.localFirst = session_.settings.convertDuringDownload != 0;
        rewrite.targetOpen = &targetsOpen;
        if (auto converted = session_.converter.ConvertLinkText(rewrite, true)) {
            // Only a deck's full addresses go through AttributeText, as page links do in
            // ConvertTagLinks. Playlist entries take the converted text as it is.
            if (kind == Extractor::kWml && HasScheme(*converted)) {
                *converted = AttributeText(*converted);
            }
            int replaced = 0;
            ReplaceLinkText(text, found, *converted, true, &replaced);
            changed = changed || replaced > 0;
        }
    };
    if (kind == Extractor::kPlaylist) {
        // Entry by entry, each in its own line.
        output.clear();
        for (std::size_t i = 0; i < finds.links.size() && i < entryLines.size(); ++i) {
            std::string line(content.substr(entryLines[i].offset, entryLines[i].length));
            convert(finds.links[i], true, line);
            output.append(line);
            output += '\n';
        }
    } else {
        for (const std::string& found : finds.links) {
            convert(found, true, output);
        }
        for (const std::string& found : finds.images) {
            convert(found, false, output);
        }
    }
    // Open targets are reported even when nothing is written this time.
    if (targetsOpen && session_.watch) {
        session_.watch->NoteStillOpen(node);
    }
    if (!changed || Stopped()) {
        return 0;
    }
    if (kind == Extractor::kPlaylist) {
        // SpliceLines puts each converted entry back in place of its line, leaving every other
        // line of the list as it was.
        output = SpliceLines(content, entryLines, output);
    }
    return ReplaceFileKeepingTime(native, output) ? 1 : 0;
}

}  // namespace qv
