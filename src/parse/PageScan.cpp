// The page scan: lines, tags found by the tag table (open across lines,
// nested, unterminated), the title, and the converted page's text.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "address/Address.h"
#include "address/LocalLinkText.h"
#include "base/StopSignal.h"
#include "base/Throttle.h"
#include "contents/ContentsTree.h"
#include "parse/HtmlScanner.h"
#include "parse/HtmlText.h"
#include "parse/PageLinks.h"
#include "parse/SavedFiles.h"
#include "parse/TagLinks.h"
#include "parse/WideText.h"
#include "project/AsciiText.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// An unterminated tag gathers at most this much text before it counts as never closed.
constexpr std::size_t kMaxOpenTag = 4 * 1024 * 1024;
// A page larger than this is scanned line by line from its file.
constexpr std::size_t kWholePageLimit = 8 << 20;
// The scan pauses for the speed level once every this many lines and tags.
constexpr std::size_t kStepsPerPause = 50;
// Nested tag scans go at most this deep.
constexpr int kMaxNesting = 100;

bool IsRowWithNestedScan(int row) {
    return row == kRowA || row == kRowTh || row == kRowTd || row == kRowForm;
}

// A source a browser shows nothing from until a script fills it in: none, an
// empty one, or an inline data: placeholder.
bool IsPlaceholder(std::string_view text, const Value& v) {
    if (!v.Found()) {
        return true;
    }
    const std::string_view value = TrimAddress(text.substr(v.start, v.end - v.start));
    return value.empty() || (value.size() >= 5 && EqualsNoCase(value.substr(0, 5), "data:"));
}

// Sets attribute `name` of a tag (its open text `open` long) to `value`, in place
// of the value it has or as a new attribute after the open text.
void SetAttribute(std::string& tag, std::size_t open, std::string_view name,
                  std::string_view value) {
    const std::string quoted =
        value.find('"') == npos ? "\"" + std::string(value) + "\"" : "'" + std::string(value) + "'";
    const Value v = FindAttribute(tag, name, open);
    if (!v.Found()) {
        tag.insert(open, " " + ToLowerAscii(name) + "=" + quoted);
        return;
    }
    std::size_t begin = v.start;
    std::size_t end = v.end;
    if (v.quoted) {
        const std::size_t quote = tag[v.start - 1] == '"' || tag[v.start - 1] == '\'' ? 1 : 6;
        begin -= quote;
        end = v.closing + quote;
    }
    tag.replace(begin, end - begin, quoted);
}

// An image whose only usable source is a lazy-loading attribute gets that source
// as its src (or srcset) in the output, so that it shows without scripts; the
// link's conversion then rewrites both. `text` is the tag after its open text.
void ShowLazySource(std::string_view tagText, std::string_view text, int row,
                    ParseContext& context) {
    if ((row != kRowImg && row != kRowSource) || !context.outputTag ||
        FindCi(text, "DATA-") == npos) {
        return;
    }
    std::string_view lazySrc;
    if (row == kRowImg) {
        for (const std::string_view name : kLazySources) {
            const Value v = FindAttribute(text, name);
            if (v.Found() && v.start != v.end && IsFetchableScheme(ValueText(text, v))) {
                lazySrc = text.substr(v.start, v.end - v.start);
                break;
            }
        }
    }
    const Value lazySet = FindAttribute(text, "DATA-SRCSET");
    const bool setSrc = !lazySrc.empty() && IsPlaceholder(text, FindAttribute(text, "SRC"));
    const bool setSrcset = lazySet.Found() && lazySet.start != lazySet.end &&
                           IsPlaceholder(text, FindAttribute(text, "SRCSET"));
    if (!setSrc && !setSrcset) {
        return;
    }
    // The tag's place in the output: the output tag itself, or the part of an
    // enclosing tag's output that holds it (a nested tag).
    std::string& output = *context.outputTag;
    const std::size_t at = output.find(tagText);
    if (at == npos) {
        return;
    }
    std::string tag(tagText);
    const std::size_t open = Row(row).open.size();
    if (setSrcset) {
        SetAttribute(tag, open, "SRCSET", text.substr(lazySet.start, lazySet.end - lazySet.start));
    }
    if (setSrc) {
        SetAttribute(tag, open, "SRC", lazySrc);
    }
    output.replace(at, tagText.size(), tag);
    context.changed = true;
}

}  // namespace

// ---------------------------------------------------------------- lines

// Lines of at most 41,600 bytes, each keeping its line feed; a line that starts
// with a NUL byte (UTF-16 text) is read again without its NUL bytes.
class HtmlScanner::LineSource {
  public:
    virtual ~LineSource() = default;
    virtual int Get() = 0;  // -1 at the end
    virtual std::uint64_t Tell() const = 0;
    virtual void Seek(std::uint64_t position) = 0;

    bool ReadLine(std::string& line) {
        line.clear();
        const std::uint64_t start = Tell();
        int c = 0;
        while (line.size() < kLineBuffer && (c = Get()) != -1) {
            line += static_cast<char>(c);
            if (c == '\n') {
                break;
            }
        }
        if (!line.empty() && line[0] == '\0') {
            Seek(start);
            line.clear();
            while (line.size() < kLineBuffer && (c = Get()) != -1) {
                if (c == '\n') {
                    break;
                }
                if (c != '\0') {
                    line += static_cast<char>(c);
                }
            }
            return true;
        }
        return !line.empty();
    }
};

class FileLines : public HtmlScanner::LineSource {
  public:
    explicit FileLines(std::FILE* file) : file_(file) {}
    int Get() override {
        const int c = getc_unlocked(file_);
        return c == EOF ? -1 : c;
    }
    std::uint64_t Tell() const override {
        const long at = std::ftell(file_);
        return at < 0 ? 0 : static_cast<std::uint64_t>(at);
    }
    void Seek(std::uint64_t position) override {
        std::fseek(file_, static_cast<long>(position), SEEK_SET);
    }

  private:
    std::FILE* file_;
};

class MemoryLines : public HtmlScanner::LineSource {
  public:
    explicit MemoryLines(std::string_view text) : text_(text) {}
    int Get() override {
        return at_ < text_.size() ? static_cast<unsigned char>(text_[at_++]) : -1;
    }
    std::uint64_t Tell() const override { return at_; }
    void Seek(std::uint64_t position) override {
        at_ = std::min<std::size_t>(position, text_.size());
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// ---------------------------------------------------------------- the page scan

void HtmlScanner::Pause(std::size_t counter) const {
    if (counter % kStepsPerPause == 0 && session_.throttle) {
        session_.throttle->PauseBetweenSteps();
    }
}

std::string HtmlScanner::ScanText(std::string_view text, ParseContext& context) {
    MemoryLines lines(text);
    return ScanLines(lines, context);
}

std::string HtmlScanner::ScanPage(std::string_view bytes, ParseContext& context) {
    const WideEncoding wide = WideEncodingOf(bytes);
    if (wide == WideEncoding::kNone) {
        return ScanText(bytes, context);
    }
    // Scanned as UTF-8; the converted page goes back in its own encoding, byte-order
    // mark and all, so that what reads it sees the page as the server sent it.
    std::string output = ScanText(WideToUtf8(bytes, wide), context);
    if (!context.convert) {
        return output;
    }
    std::string page = Utf8ToWide(output, wide);
    page.append(bytes.substr(bytes.size() - bytes.size() % UnitSize(wide)));
    return page;
}

std::string HtmlScanner::ScanFile(std::FILE* file, ParseContext& context) {
    std::string content;
    if (ReadOpenFile(file, kWholePageLimit, content)) {
        // A page the download wrote to lead on to a copy has local links only.
        return IsLeadOnPage(content) ? content : ScanPage(content, context);
    }
    if (WideEncodingOf(content) != WideEncoding::kNone) {
        // A large UTF-16 or UTF-32 page is still converted as a whole.
        std::string rest;
        if (ReadOpenFile(file, std::string::npos - 1, rest)) {
            content += rest;
            return ScanPage(content, context);
        }
    }
    content = {};
    std::rewind(file);
    FileLines lines(file);
    return ScanLines(lines, context);
}

std::string HtmlScanner::ScanLines(LineSource& source, ParseContext& context) {
    std::string output;
    std::string line;
    std::string tag;        // the text of a tag still open across lines
    std::string outputTag;  // its output copy
    bool open = false;
    int openRow = -1;
    std::uint64_t openLine = 0;
    std::size_t openOffset = 0;
    std::string openText;  // the open text as the page writes it
    int restarts = 0;
    std::size_t counter = 0;
    std::uint64_t lineNumber = 0;
    std::uint64_t skipUntil = 0;   // lines to pass over after a restart
    std::size_t resumeOffset = 0;  // where to resume in the restart line
    std::uint64_t lastPosition = ~std::uint64_t(0);

    // A page scanned for the download gathers its links and makes them nodes
    // together at its end (or every so many links); a converted tag with
    // links waits for them outside the output text.
    PageLinks pageLinks;
    if (!context.conversionPass && !context.pageLinks) {
        context.pageLinks = &pageLinks;
        pageLinks.places.reserve(64);
    }
    const auto handle = [&](std::string_view tagText, int row) {
        if (context.convert) {
            outputTag.assign(tagText);
        }
        context.outputTag = context.convert ? &outputTag : nullptr;
        const std::size_t first = pageLinks.places.size();
        HandleTag(tagText, row, context);
        Pause(counter++);
        if (IsRowWithNestedScan(row)) {
            ScanNestedTags(tagText, row, 0, context, counter);
        }
        context.outputTag = nullptr;
        if (context.convert && pageLinks.places.size() > first) {
            for (std::size_t i = first; i < pageLinks.places.size(); ++i) {
                pageLinks.places[i].tag = pageLinks.held.size();
            }
            pageLinks.held.push_back({output.size(), std::move(outputTag)});
            outputTag.clear();
        } else if (context.convert) {
            output += outputTag;
        }
        if (pageLinks.places.size() >= PageLinks::kMaxWaiting) {
            SettlePageLinks(context, output);
        }
    };

    // At the end of the file (or when an open tag grows too long) an unterminated
    // tag is dropped: the scan goes back to its line and goes on after its open text.
    const auto restart = [&] {
        if (!open || restarts >= kMaxRestarts) {
            return false;
        }
        ++restarts;
        open = false;
        tag.clear();
        source.Seek(0);
        lineNumber = 0;
        skipUntil = openLine;
        resumeOffset = openOffset + Row(openRow).open.size();
        if (context.convert) {
            output += openText;
        }
        lastPosition = ~std::uint64_t(0);
        return true;
    };

    for (;;) {
        if (session_.stop && session_.stop->Stopped()) {
            break;
        }
        const std::uint64_t position = source.Tell();
        if (!source.ReadLine(line)) {
            if (restart()) {
                continue;
            }
            if (open && context.convert) {
                output += tag;  // nothing of the page is lost
            }
            break;
        }
        if (position == lastPosition) {
            break;
        }
        lastPosition = position;
        const std::uint64_t thisLine = lineNumber++;
        if (thisLine < skipUntil) {
            continue;
        }
        Pause(counter++);
        std::size_t at = 0;
        if (thisLine == skipUntil && resumeOffset != 0) {
            at = std::min(resumeOffset, line.size());
            resumeOffset = 0;
        }
        if (open) {
            const std::size_t end = FindTagEnd(line, openRow);
            if (end == npos) {
                tag += line;
                if (tag.size() > kMaxOpenTag && !restart()) {
                    // Too long to be a tag, and no restart left: it stays page text.
                    open = false;
                    if (context.convert) {
                        output += tag;
                    }
                    tag.clear();
                }
                continue;
            }
            tag.append(line, 0, end);
            open = false;
            handle(tag, openRow);
            tag.clear();
            if (context.convert) {
                output += line[end];
            }
            at = end + 1;
        }
        while (at < line.size()) {
            const TagStart start = FindTagStart(line, at);
            if (start.position == npos) {
                if (context.convert) {
                    output.append(line, at, npos);
                }
                break;
            }
            if (context.convert) {
                output.append(line, at, start.position - at);
            }
            const std::size_t end = FindTagEnd(line, start.row, start.position);
            if (end == npos) {
                open = true;
                openRow = start.row;
                openLine = thisLine;
                openOffset = start.position;
                openText.assign(line, start.position, Row(start.row).open.size());
                tag.assign(line, start.position, npos);
                break;
            }
            handle(std::string_view(line).substr(start.position, end - start.position), start.row);
            if (context.convert) {
                output += line[end];
            }
            at = end + 1;
        }
    }
    if (context.pageLinks == &pageLinks) {
        SettlePageLinks(context, output);
        context.pageLinks = nullptr;
    }
    return output;
}

void HtmlScanner::HandleTag(std::string_view tagText, int row, ParseContext& context) {
    std::string work;
    work.reserve(tagText.size());
    for (char c : tagText) {
        if (c != '\n') {
            work += c;
        }
    }
    if (row != kRowScript && row != kRowStyle) {
        // Comments go, unless they lie inside a script of the same text.
        std::size_t from = 0;
        for (std::size_t c = work.find("<!--", from); c != npos; c = work.find("<!--", from)) {
            const std::size_t close = work.find("-->", c + 4);
            if (close == npos) {
                break;
            }
            const std::size_t script = FindCi(work.substr(0, c), "<SCRIPT");
            const bool inScript = script != npos && FindCi(work, "/SCRIPT>", script) > c;
            if (inScript) {
                from = c + 4;
                continue;
            }
            work.erase(c, close + 3 - c);
            from = c;
        }
    }
    if (context.printing && (row == kRowFrame || row == kRowIframe)) {
        context.framed = true;  // a page with frames is not printed
    }
    const std::size_t open = std::min(Row(row).open.size(), work.size());
    const std::string_view text = std::string_view(work).substr(open);
    std::vector<std::string> links;
    switch (row) {
        case kRowTitle:
            if (!context.conversionPass) {
                HandleTitle(text, context);
            }
            return;
        case kRowForm:
            HandleForm(text, links, context);
            break;
        default:
            FindTagLinks(row, text, session_.scope, links);
            break;
    }
    if (links.empty()) {
        return;
    }
    if (context.convert && session_.settings.linkConversion != kConvertNone) {
        ShowLazySource(tagText, text, row, context);
    }
    if (context.conversionPass) {
        ConvertTagLinks(links, row, context);
    } else {
        ProcessLinks(links, row, context);
    }
}

void HtmlScanner::ScanNestedTags(std::string_view text, int outerRow, int depth,
                                 ParseContext& context, std::size_t& counter) {
    if (depth > kMaxNesting) {
        return;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        const TagStart start = FindTagStart(text, at);
        if (start.position == npos) {
            return;
        }
        if (start.row == outerRow) {
            at = start.position + Row(start.row).open.size();
            continue;
        }
        const std::size_t end = FindTagEnd(text, start.row, start.position);
        if (end == npos) {
            return;
        }
        const std::string_view inner = text.substr(start.position, end - start.position);
        HandleTag(inner, start.row, context);
        Pause(counter++);
        if (IsRowWithNestedScan(start.row)) {
            ScanNestedTags(inner, start.row, depth + 1, context, counter);
        }
        at = std::max(end, start.position) + 1;
    }
}

void HtmlScanner::HandleTitle(std::string_view text, ParseContext& context) {
    std::string title(TrimAddress(text));
    if (title.empty() || !context.pageNode) {
        return;
    }
    std::lock_guard lock(session_.treeLock);
    const std::string old = context.pageNode->Title();
    if (old.empty() || old.find('(') != std::string::npos) {
        return;
    }
    DecodeEntities(title);
    session_.tree.SetTitle(context.pageNode, title + " (" + old + ")");
}

}  // namespace qv
