/*
 * Finds the addresses that HTML pages, style sheets, scripts and binary files name, enters them
 * into the contents tree, and can rewrite them in the saved copy. ScanFile, ScanPage and ScanLines
 * cut a page into tags; a tag left open at the end of the file is dropped by going back to its
 * line. HandleTag reads each tag kind's attributes into a list. ProcessLinks resolves that list,
 * tests it against the download scope, adds nodes and either converts each link at once or marks
 * the page for a later pass. ConvertPageFile and ConvertScriptFile are that later pass; they
 * rewrite through ConvertTagLinks and the converter. Tree state is read and changed under
 * session_.treeLock, and rewritten files go through ReplaceFileText.
 */
#include "parse/HtmlScanner.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fcntl.h>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "address/StartRanges.h"
#include "base/StopSignal.h"
#include "base/Throttle.h"
#include "contents/ContentsTree.h"
#include "contents/LinkWatch.h"
#include "parse/HtmlText.h"
#include "parse/ScriptScan.h"
#include "parse/WideText.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// An unterminated tag gathers at most this much text before it counts as never closed.
constexpr std::size_t kMaxOpenTag = 4 * 1024 * 1024;
// The longest link text taken. ProcessLinks filters out longer links, and longer option or PARAM
// values are not taken at all.
constexpr std::size_t kMaxLinkText = 1039;

// Anchors, table cells and forms can hold other tags in their text. ScanNestedTags then reads
// those tags one by one.
bool IsRowWithNestedScan(int row) {
    return row == kRowA || row == kRowTh || row == kRowTd || row == kRowForm;
}

std::string Lower(std::string_view s) {
    return ToLowerAscii(s);
}

// The extension of an address's name part, lower case.
std::string ExtensionOf(std::string_view address) {
    std::string_view name = address.substr(0, address.find_first_of("?#"));
    const std::size_t sep = LastSeparator(name);
    if (sep != npos) {
        name = name.substr(sep + 1);
    }
    const std::size_t dot = name.rfind('.');
    return dot == npos ? std::string() : Lower(name.substr(dot + 1));
}

// Form encoding: blanks as '+', line feeds as %0D%0A, some signs as %XX.
std::string Encode(std::string_view text) {
    // Example: "a b\nc" gives "a+b%0D%0Ac"; letters, digits and any sign outside the listed set
    // pass through unchanged.
    std::string out;
    for (char c : text) {
        if (c == ' ') {
            out += '+';
        } else if (c == '\n') {
            out += "%0D%0A";
        } else if (std::string_view("$-_.+!*'(),/:").find(c) != npos) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string ValueText(std::string_view text, const Value& v) {
    // A missing attribute and an empty one both give an empty string. Callers that must tell the
    // two apart test Found() themselves.
    return v.Found() ? std::string(text.substr(v.start, v.end - v.start)) : std::string();
}

// Replaces a saved file's content, keeping its modification time: written to a
// temporary file beside it and renamed over it, so a failure (a full disk) leaves
// the old file whole.
// A full address as an HTML attribute holds it: '&' written as "&amp;".
std::string AttributeText(std::string_view address) {
    // Example: "p.cgi?a=1&b=2" gives "p.cgi?a=1&amp;b=2". No other character is escaped.
    std::string out;
    out.reserve(address.size());
    for (const char c : address) {
        if (c == '&') {
            out += "&amp;";
        } else {
            out += c;
        }
    }
    return out;
}

// The temporary file is the file's own name plus ".qvtmp". The function returns false when that
// file cannot be created, fully written, closed or moved into place. After a write or rename
// failure the temporary file is removed.
bool ReplaceFileText(const std::string& native, std::string_view text) {
    std::error_code ec;
    // The old time is put back only when it could be read. Failing to read it does not stop the
    // write.
    const auto time = std::filesystem::last_write_time(native, ec);
    const bool haveTime = !ec;
    const std::string temp = native + ".qvtmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        std::remove(temp.c_str());
        return false;
    }
    if (haveTime) {
        // The time is set on the temporary file before the swap, so the file that takes the page's
        // name already carries it. A failure here is ignored.
        std::filesystem::last_write_time(temp, time, ec);
    }
    // Swapping the two names keeps the page whole at every moment, like a
    // rename over it, without the forced write-back ext4 does for a rename
    // over an existing file.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, native.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange, the temporary name holds the old content, which is deleted.
        std::remove(temp.c_str());
        return true;
    }
    // When the exchange fails, a plain rename over the file is tried instead.
    if (std::rename(temp.c_str(), native.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Reads an open file to its end into `text`, or stops once it holds more than
// `limit` bytes; true when the whole file was read without an error.
bool ReadOpenFile(std::FILE* file, std::size_t limit, std::string& text) {
    // Reads in 64 KiB blocks, and a short read ends the loop at end of file or on an error.
    // Example: with a limit of 8 MiB, a 9 MiB file stops once more than 8 MiB are held and returns
    // false. The bytes read so far stay in `text`.
    text.clear();
    char buffer[65536];
    while (text.size() <= limit) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, n);
        if (n < sizeof buffer) {
            return !std::ferror(file);
        }
    }
    return false;
}

bool ReadWholeFile(const std::string& native, std::string& text) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(native.c_str(), "rb"),
                                                            &std::fclose);
    // A limit of npos - 1 lets the read go on to the end of any file. A file that cannot be opened
    // gives false.
    return file && ReadOpenFile(file.get(), std::string::npos - 1, text);
}

// The lines of a text with their line feeds, at most `limit` bytes each.
template <typename F>
void ForEachLine(std::string_view text, std::size_t limit, F&& f) {
    // Each call of f gets one line with its '\n', or a piece of at most `limit` bytes of a longer
    // line; f returning false ends the walk. Example: a limit of 4160 cuts a 10000-byte line into
    // pieces of 4160, 4160 and 1680 bytes.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == npos ? text.size() : end + 1;
        end = std::min(end, at + limit);
        if (!f(text.substr(at, end - at))) {
            return;
        }
        at = end;
    }
}

// A script or style line made ready for the string scans: carriage returns
// and the final line break go (a blank where a tag goes on to the next line).
std::string CleanScriptLine(std::string_view raw) {
    std::string line;
    line.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r' || c == '\n') {
            // At a break, only the word after the last blank gathered so far is tested for a tag
            // start.
            const std::size_t blank = line.rfind(' ');
            const std::string_view last =
                std::string_view(line).substr(blank == npos ? 0 : blank + 1);
            if (FindTagStart(last).position != npos) {
                line += ' ';
            }
            continue;
        }
        line += c;
    }
    return line;
}

// Names ending in a known extension, and absolute addresses, in a piece of a
// binary file; found in a lower-case copy, taken from the original bytes.
void FindNamesInBytes(std::string_view piece, const std::vector<std::string>& extensions,
                      const DownloadScope& scope, std::vector<std::string>& links) {
    // The lower-case copy keeps the length and byte positions of the piece, so a position found in
    // it also indexes the original bytes.
    const std::string lower = ToLowerAscii(piece);
    const auto nameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '\\' || c == '/' || c == '_' ||
               c == ' ' || c == '.' || c == ':';
    };
    const auto add = [&](std::size_t begin, std::size_t end) {
        std::string candidate(piece.substr(begin, end - begin));
        if (!candidate.empty() && IsLinkCandidate(candidate, scope)) {
            links.push_back(std::move(candidate));
        }
    };
    for (const std::string& ext : extensions) {
        const std::string dotted = "." + ext;
        // An extension counts only when no letter or digit follows it, so ".htm" inside ".html" is
        // passed over for "htm".
        for (std::size_t at = lower.find(dotted); at != npos; at = lower.find(dotted, at + 1)) {
            const std::size_t end = at + dotted.size();
            if (end < lower.size() && std::isalnum(static_cast<unsigned char>(lower[end]))) {
                continue;
            }
            std::size_t begin = at;
            // The name grows backwards over letters, digits, slashes, backslashes, underscores,
            // blanks, dots and colons, and then loses its leading blanks. Example: a NUL byte
            // followed by " my pic.gif" gives "my pic.gif".
            while (begin > 0 && nameChar(piece[begin - 1])) {
                --begin;
            }
            while (begin < at && piece[begin] == ' ') {
                ++begin;
            }
            // An extension with no name before it gives nothing.
            if (begin < at) {
                add(begin, end);
            }
        }
    }
    for (const std::string_view scheme : {"http://", "https://"}) {
        for (std::size_t at = lower.find(scheme); at != npos; at = lower.find(scheme, at + 1)) {
            // An address runs from its scheme to a NUL, blank, quote, apostrophe or ')', or to the
            // end of the piece. Like every name found here, it must still pass the link test.
            std::size_t end = at;
            while (end < piece.size() && piece[end] != '\0' && piece[end] != ' ' &&
                   piece[end] != '\'' && piece[end] != '"' && piece[end] != ')') {
                ++end;
            }
            add(at, end);
        }
    }
}

bool FirstLinesHold(std::string_view text, std::initializer_list<std::string_view> needles) {
    // Only the first 1000 lines are searched, and each needle must match case for case.
    std::size_t lines = 0;
    std::size_t end = 0;
    while (end < text.size() && lines < 1000) {
        end = text.find('\n', end);
        end = end == npos ? text.size() : end + 1;
        ++lines;
    }
    const std::string_view head = text.substr(0, end);
    for (const std::string_view needle : needles) {
        if (head.find(needle) != npos) {
            return true;
        }
    }
    return false;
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

    // Reads byte by byte until kLineBuffer bytes are held or a '\n' has been kept. When the first
    // byte is NUL, the same bytes are read again from the line's start with every NUL dropped and
    // the '\n' left out. That second read returns true even when it leaves the line empty.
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
        // getc_unlocked takes no stream lock per character, so no other thread may use this file
        // during the scan.
        const int c = getc_unlocked(file_);
        return c == EOF ? -1 : c;
    }
    std::uint64_t Tell() const override {
        const long at = std::ftell(file_);
        // A failed ftell reports position 0.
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
        // A seek past the text lands at its end, where Get then returns -1.
        at_ = std::min<std::size_t>(position, text_.size());
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// ---------------------------------------------------------------- the page scan

void HtmlScanner::Pause(std::size_t counter) const {
    // Pauses on counter values 0, 50, 100 and so on, and only when the session has a throttle.
    if (counter % 50 == 0 && session_.throttle) {
        session_.throttle->PauseBetweenSteps();
    }
}

std::string HtmlScanner::ScanText(std::string_view text, ParseContext& context) {
    MemoryLines lines(text);
    return ScanLines(lines, context);
}

std::string HtmlScanner::ScanPage(std::string_view bytes, ParseContext& context) {
    // A page in a wide encoding is converted to UTF-8 before the scan; any other page is scanned
    // as its bytes stand.
    const WideEncoding wide = WideEncodingOf(bytes);
    if (wide == WideEncoding::kNone) {
        return ScanText(bytes, context);
    }
    // Scanned as UTF-8; the converted page goes back in its own encoding, byte-order
    // mark and all, so that what reads it sees the page as the server sent it.
    std::string output = ScanText(WideToUtf8(bytes, wide), context);
    // Without conversion the scan's output stays empty, so there is nothing to convert back.
    if (!context.convert) {
        return output;
    }
    std::string page = Utf8ToWide(output, wide);
    // Trailing bytes that do not fill a whole code unit are copied back unchanged. Example: a
    // 101-byte UTF-16 page keeps its last byte.
    page.append(bytes.substr(bytes.size() - bytes.size() % UnitSize(wide)));
    return page;
}

std::string HtmlScanner::ScanFile(std::FILE* file, ParseContext& context) {
    std::string content;
    // A page of up to 8 MiB (8 << 20 bytes) is read whole and scanned from memory.
    if (ReadOpenFile(file, 8 << 20, content)) {
        return ScanPage(content, context);
    }
    if (WideEncodingOf(content) != WideEncoding::kNone) {
        // A large UTF-16 or UTF-32 page is still converted as a whole.
        std::string rest;
        if (ReadOpenFile(file, std::string::npos - 1, rest)) {
            content += rest;
            return ScanPage(content, context);
        }
    }
    // Any other large page frees the partial read and is scanned again line by line from the
    // file's start. That covers a page in no wide encoding, and a wide page whose rest failed to
    // read.
    content = {};
    std::rewind(file);
    FileLines lines(file);
    return ScanLines(lines, context);
}

std::string HtmlScanner::ScanLines(LineSource& source, ParseContext& context) {
    // The output collects page text only while converting: the text between tags as it stands,
    // each tag as HandleTag left its copy, and each tag's closing character.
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
    // A read that starts where the previous one did means the source made no progress, so the scan
    // ends.
    std::uint64_t lastPosition = ~std::uint64_t(0);

    // context.outputTag points at this tag's copy only while HandleTag and the nested scan run, so
    // any rewrite lands in this tag. Nested tags are rewritten inside the enclosing tag's copy.
    const auto handle = [&](std::string_view tagText, int row) {
        if (context.convert) {
            outputTag.assign(tagText);
        }
        context.outputTag = context.convert ? &outputTag : nullptr;
        HandleTag(tagText, row, context);
        Pause(counter++);
        if (IsRowWithNestedScan(row)) {
            ScanNestedTags(tagText, row, 0, context, counter);
        }
        context.outputTag = nullptr;
        if (context.convert) {
            output += outputTag;
        }
    };

    // At the end of the file (or when an open tag grows too long) an unterminated
    // tag is dropped: the scan goes back to its line and goes on after its open text.
    const auto restart = [&] {
        // Each dropped tag uses up one of kMaxRestarts. When none are left, or no tag is open, the
        // caller keeps the tag's text as page text or ends the scan.
        if (!open || restarts >= kMaxRestarts) {
            return false;
        }
        ++restarts;
        open = false;
        tag.clear();
        // Lines before the tag's line are read again but skipped, because their output is already
        // written. On that line the scan resumes just after the open text, which goes to the
        // output as plain text. Example: an open text of 2 bytes at offset 10 resumes the scan at
        // offset 12.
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
        // A stop ends the scan at once with whatever output it has so far.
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
            // A tag open from an earlier line is looked for its end in this line; without one, the
            // whole line joins the tag.
            const std::size_t end = FindTagEnd(line, openRow);
            if (end == npos) {
                tag += line;
                // Past kMaxOpenTag (4 MiB) a restart is tried first; only when none is left is the
                // text kept as it is.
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
            // The tag's text ends before its closing character, which goes to the output after the
            // tag's copy.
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
            // A tag not closed on its line stays open. Its text so far goes into tag and its open
            // text into openText, and the rest of the line waits for the lines that follow.
            if (end == npos) {
                open = true;
                openRow = start.row;
                openLine = thisLine;
                openOffset = start.position;
                openText.assign(line, start.position, Row(start.row).open.size());
                tag.assign(line, start.position, npos);
                break;
            }
            // A tag closed on its own line is handled from a view of the line, without a copy.
            handle(std::string_view(line).substr(start.position, end - start.position), start.row);
            if (context.convert) {
                output += line[end];
            }
            at = end + 1;
        }
    }
    return output;
}

// ---------------------------------------------------------------- tags

namespace {

// The value of an attribute as a link. The argument of a call
// (javascript:openPage('1', ...)) is one only when it passes the link test.
void AddValue(std::string_view text, const Value& v, const DownloadScope& scope,
              std::vector<std::string>& links, bool keepEmpty = true) {
    // A missing value gives nothing, and with keepEmpty false an empty one gives nothing either. A
    // call's argument is kept only when it passes the link test; any other value is kept untested.
    if (!v.Found() || (!keepEmpty && v.start == v.end)) {
        return;
    }
    std::string value = ValueText(text, v);
    if (v.fromCall && !IsLinkCandidate(value, scope)) {
        return;
    }
    links.push_back(std::move(value));
}

// Every address of a srcset list, as written.
void AddSrcset(std::string_view text, const Value& v, std::vector<std::string>& links) {
    if (v.Found()) {
        for (const std::string_view url : SrcsetUrls(text.substr(v.start, v.end - v.start))) {
            links.emplace_back(url);
        }
    }
}

// The attributes lazy-loading scripts read the real image from.
constexpr std::array<std::string_view, 3> kLazySources = {"DATA-SRC", "DATA-ORIGINAL",
                                                          "DATA-LAZY-SRC"};

// srcset (when asked) and the lazy-loading attributes of an image or source.
void ReadImageSources(std::string_view text, bool srcset, const DownloadScope& scope,
                      std::vector<std::string>& links) {
    if (srcset) {
        AddSrcset(text, FindAttribute(text, "SRCSET"), links);
    }
    // Without "DATA-" anywhere in the text, no lazy attribute can be present, so the searches are
    // skipped. DATA-SRC is read first, then DATA-SRCSET, then the two others.
    if (FindCi(text, "DATA-") == npos) {
        return;
    }
    AddValue(text, FindAttribute(text, kLazySources[0]), scope, links, false);
    AddSrcset(text, FindAttribute(text, "DATA-SRCSET"), links);
    for (std::size_t i = 1; i < kLazySources.size(); ++i) {
        AddValue(text, FindAttribute(text, kLazySources[i]), scope, links, false);
    }
}

// A source a browser shows nothing from until a script fills it in: none, an
// empty one, or an inline data: placeholder.
bool IsPlaceholder(std::string_view text, const Value& v) {
    if (!v.Found()) {
        return true;
    }
    // Example: src="" and src="data:..." both count as placeholders, while src="a.gif" does not.
    const std::string_view value = TrimAddress(text.substr(v.start, v.end - v.start));
    return value.empty() || (value.size() >= 5 && EqualsNoCase(value.substr(0, 5), "data:"));
}

// Sets attribute `name` of a tag (its open text `open` long) to `value`, in place
// of the value it has or as a new attribute after the open text.
void SetAttribute(std::string& tag, std::size_t open, std::string_view name,
                  std::string_view value) {
    // The value goes in double quotes unless it holds one, and then in single quotes. A missing
    // attribute is inserted just after the open text with its name in lower case, e.g. `
    // srcset="a.jpg 2x"`.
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
        // For a quoted value the old quotes go as well: one character on each side for a plain
        // quote, six for "&quot;".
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
    // Only img and source tags are handled, only while an output copy exists, and only when a
    // DATA- attribute is present.
    if ((row != kRowImg && row != kRowSource) || !context.outputTag ||
        FindCi(text, "DATA-") == npos) {
        return;
    }
    std::string_view lazySrc;
    if (row == kRowImg) {
        // An image takes the first of the three lazy attributes that holds a non-empty fetchable
        // address. A source tag has only DATA-SRCSET to offer.
        for (const std::string_view name : kLazySources) {
            const Value v = FindAttribute(text, name);
            if (v.Found() && v.start != v.end && IsFetchableScheme(ValueText(text, v))) {
                lazySrc = text.substr(v.start, v.end - v.start);
                break;
            }
        }
    }
    const Value lazySet = FindAttribute(text, "DATA-SRCSET");
    // Each attribute is set only where the real one is a placeholder, so a tag that already names
    // a real src keeps it.
    const bool setSrc = !lazySrc.empty() && IsPlaceholder(text, FindAttribute(text, "SRC"));
    const bool setSrcset = lazySet.Found() && lazySet.start != lazySet.end &&
                           IsPlaceholder(text, FindAttribute(text, "SRCSET"));
    if (!setSrc && !setSrcset) {
        return;
    }
    // The tag's place in the output: the output tag itself, or the part of an
    // enclosing tag's output that holds it (a nested tag).
    std::string& output = *context.outputTag;
    // The tag is looked for in the output by its text. If a rewrite has already changed that text,
    // the tag is left as it is.
    const std::size_t at = output.find(tagText);
    if (at == npos) {
        return;
    }
    std::string tag(tagText);
    const std::size_t open = Row(row).open.size();
    // srcset is set before src. Both edit a copy of the unchanged tag text, and that copy then
    // takes its place in the output.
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

void HtmlScanner::HandleTag(std::string_view tagText, int row, ParseContext& context) {
    // Line feeds are dropped so that values split over lines read as one. tagText keeps them, and
    // it is what finds the tag in the output.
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
        // Example: in "<a href=x.htm><!-- <img src=y.gif> --></a>" the comment goes first, so
        // y.gif is not taken. A comment after a "<SCRIPT" that has no "/SCRIPT>" before the
        // comment counts as inside the script and stays.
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
            // After an erase the search goes on at the same position, where the text that followed
            // the comment now starts.
            work.erase(c, close + 3 - c);
            from = c;
        }
    }
    // text starts after the row's open text. A tag shorter than its open text gives an empty text.
    const std::size_t open = std::min(Row(row).open.size(), work.size());
    const std::string_view text = std::string_view(work).substr(open);
    std::vector<std::string> links;
    // lookup keeps empty values, since keepEmpty defaults to true.
    const auto lookup = [&](std::string_view name) {
        AddValue(text, LookupAttribute(text, name), session_.scope, links);
    };
    switch (row) {
        case kRowTitle:
            // Titles are recorded only outside the conversion pass. A title gives no link, so the
            // function returns before any link handling.
            if (!context.conversionPass) {
                HandleTitle(text, context);
            }
            return;
        case kRowScript:
            ScanQuotedStrings(text, Quote::kDouble, session_.scope, links);
            ScanQuotedStrings(text, Quote::kSingle, session_.scope, links);
            ScanQuotedStrings(text, Quote::kEscapedDouble, session_.scope, links);
            ScanScriptMarkup(text, session_.scope, links);
            break;
        case kRowStyle:
            ScanQuotedStrings(text, Quote::kDouble, session_.scope, links);
            ScanQuotedStrings(text, Quote::kSingle, session_.scope, links);
            ScanStyleUrls(text, session_.scope, links, true);
            break;
        case kRowFrame:
        case kRowIframe:
            lookup("SRC");
            // An iframe's DATA-SRC is taken as well, but not when it is empty.
            if (row == kRowIframe && FindCi(text, "DATA-SRC") != npos) {
                AddValue(text, FindAttribute(text, "DATA-SRC"), session_.scope, links, false);
            }
            break;
        case kRowMeta:
            lookup("URL");
            break;
        case kRowBgsound:
            lookup("SRC");
            ScanEventAttributes(text, links);
            break;
        case kRowArea:
        case kRowBase:
            lookup("HREF");
            ScanEventAttributes(text, links);
            break;
        case kRowLink:
            lookup("HREF");
            AddSrcset(text, FindAttribute(text, "IMAGESRCSET"), links);  // preloaded images
            ScanEventAttributes(text, links);
            break;
        case kRowBody:
        case kRowTable:
        case kRowTh:
        case kRowTd:
            lookup("BACKGROUND");
            ScanEventAttributes(text, links);
            break;
        case kRowImg:
        case kRowAudio:
        case kRowVideo:
            // Two passes read LOWSRC and SRC in the order the tag writes them. Images also give
            // their srcset and lazy sources, and videos their POSTER.
            ReadSources(text, {"LOWSRC", "SRC"}, 2, links);
            ReadImageSources(text, row == kRowImg, session_.scope, links);
            if (row == kRowVideo) {
                AddValue(text, FindAttribute(text, "POSTER"), session_.scope, links, false);
            }
            ScanEventAttributes(text, links);
            break;
        case kRowEmbed:
            ReadSources(text, {"SRC", "CODE"}, 2, links);
            ScanEventAttributes(text, links);
            break;
        case kRowSource:
            ReadSources(text, {"SRC"}, 1, links);
            ReadImageSources(text, true, session_.scope, links);
            ScanEventAttributes(text, links);
            break;
        case kRowTrack:
            ReadSources(text, {"SRC"}, 1, links);
            ScanEventAttributes(text, links);
            break;
        case kRowA: {
            // HREF is found anywhere in the text. ReadRun then reads values one after another from
            // after the '=', keeping the first without the link test.
            const std::size_t href = FindCi(text, "HREF");
            if (href != npos) {
                const std::size_t eq = text.find('=', href + 4);
                if (eq != npos && BlanksOnly(text, href + 4, eq)) {
                    ReadRun(text, eq + 1, links, true);
                }
            }
            // For an anchor that wraps an image, the first SRC after "<IMG" is read too.
            if (const std::size_t img = FindCi(text, "<IMG"); img != npos) {
                const std::size_t src = FindCi(text, "SRC", img);
                if (src != npos) {
                    const std::size_t eq = text.find('=', src + 3);
                    if (eq != npos && BlanksOnly(text, src + 3, eq)) {
                        ReadRun(text, eq + 1, links, true);
                    }
                }
            }
            ScanEventAttributes(text, links);
            break;
        }
        case kRowApplet: {
            // ARCHIVE takes the place of CODE. The codebase is put before every link gathered so
            // far, but PARAM values are read after it and so stay unprefixed.
            const Value archive = LookupAttribute(text, "ARCHIVE");
            if (archive.Found()) {
                links.push_back(ValueText(text, archive));
            } else {
                lookup("CODE");
            }
            ApplyCodebase(text, links, 0);
            ReadParams(text, links);
            ScanEventAttributes(text, links);
            break;
        }
        case kRowObject: {
            // For an object, the PARAM values are read before the codebase is applied, so they do
            // get its prefix. An embedded EMBED's links come after it and do not.
            lookup("CODE");
            // The object's own DATA, before the first '>' (not a nested tag's).
            AddValue(text, FindAttribute(text.substr(0, text.find('>')), "DATA"), session_.scope,
                     links, false);
            ReadParams(text, links);
            ApplyCodebase(text, links, 0);
            if (const std::size_t embed = FindCi(text, "<EMBED"); embed != npos) {
                ReadSources(text.substr(embed + 6), {"SRC", "CODE"}, 2, links);
            }
            ScanEventAttributes(text, links);
            break;
        }
        case kRowSelect: {
            // Each option's VALUE is looked for after its "<OPTION". A value must hold a dot, be
            // at most kMaxLinkText long and pass the link test.
            for (std::size_t at = FindCi(text, "<OPTION"); at != npos;
                 at = FindCi(text, "<OPTION", at + 7)) {
                const Value v = LookupAttribute(text, "VALUE", at + 7);
                std::string value = ValueText(text, v);
                if (v.Found() && value.size() <= kMaxLinkText && value.find('.') != npos &&
                    IsLinkCandidate(value, session_.scope)) {
                    links.push_back(value);
                }
            }
            ScanEventAttributes(text, links);
            break;
        }
        case kRowInput:
            ScanQuotedStrings(text, Quote::kDouble, session_.scope, links);
            ScanQuotedStrings(text, Quote::kSingle, session_.scope, links);
            lookup("SRC");
            ScanEventAttributes(text, links);
            break;
        case kRowDiv:
            ScanEventAttributes(text, links);
            break;
        case kRowUrl: {
            // The value at the very start of the text is the link.
            const Value v = ReadAttributeValue(text, 0);
            if (v.Found()) {
                links.push_back(ValueText(text, v));
            }
            break;
        }
        case kRowForm:
            HandleForm(text, links, context);
            break;
        default:
            return;  // comments give nothing
    }
    // A tag that gave no link has nothing to show or convert.
    if (links.empty()) {
        return;
    }
    // The lazy-source fix runs only while converting with a non-zero conversion mode, and only for
    // a tag that gave at least one link.
    if (context.convert && session_.settings.linkConversion != 0) {
        ShowLazySource(tagText, text, row, context);
    }
    // The conversion pass only rewrites links. The download scan also resolves them, records them
    // and adds nodes to the tree.
    if (context.conversionPass) {
        ConvertTagLinks(links, row, context);
    } else {
        ProcessLinks(links, row, context);
    }
}

void HtmlScanner::ScanNestedTags(std::string_view text, int outerRow, int depth,
                                 ParseContext& context, std::size_t& counter) {
    // Nesting deeper than 100 levels is not read.
    if (depth > 100) {
        return;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        const TagStart start = FindTagStart(text, at);
        if (start.position == npos) {
            return;
        }
        // A tag of the outer tag's own row is passed over by its open text, not handled again.
        // This includes the outer tag itself at the start of the text.
        if (start.row == outerRow) {
            at = start.position + Row(start.row).open.size();
            continue;
        }
        const std::size_t end = FindTagEnd(text, start.row, start.position);
        // An inner tag left unclosed ends the scan of this text.
        if (end == npos) {
            return;
        }
        const std::string_view inner = text.substr(start.position, end - start.position);
        HandleTag(inner, start.row, context);
        Pause(counter++);
        if (IsRowWithNestedScan(start.row)) {
            ScanNestedTags(inner, start.row, depth + 1, context, counter);
        }
        // std::max keeps the scan moving forward even when end does not lie past the tag's start.
        at = std::max(end, start.position) + 1;
    }
}

void HtmlScanner::ReadRun(std::string_view text, std::size_t start, std::vector<std::string>& links,
                          bool firstAlways) {
    // Reads at most 1000 values, each from where the last one led.
    for (int read = 0; read < 1000 && start < text.size(); ++read) {
        const Value v = ReadAttributeValue(text, start, false, true);
        if (!v.Found()) {
            return;
        }
        std::string value = ValueText(text, v);
        // With firstAlways set, the first value is kept untested unless it is a call's argument;
        // every later value must pass the link test. Example: href="page.htm" keeps page.htm
        // either way.
        if ((read == 0 && firstAlways && !v.fromCall) || IsLinkCandidate(value, session_.scope)) {
            links.push_back(value);
        }
        std::size_t next = v.end;
        if (v.quoted) {
            // The next read starts at the earliest quote of the two other kinds,
            // else at the closing quote.
            const bool entity = v.start >= 6 && EqualsNoCase(text.substr(v.start - 6, 6), "&quot;");
            const char used = entity ? '&' : text[v.start - 1];
            const std::size_t dq = used == '"' ? npos : text.find('"', start);
            const std::size_t sq = used == '\'' ? npos : text.find('\'', start);
            const std::size_t qq = used == '&' ? npos : FindCi(text, "&quot;", start);
            const std::size_t other = std::min({dq, sq, qq});
            next = other != npos ? other : v.closing;
        }
        // A next position that does not lie past start ends the run, so the loop cannot stand
        // still.
        if (next == npos || next <= start) {
            return;
        }
        start = next;
    }
}

void HtmlScanner::ReadSources(std::string_view text, std::initializer_list<std::string_view> names,
                              int passes, std::vector<std::string>& links) {
    std::size_t from = 0;
    // Each pass reads at most one value, searching the names from where the last value ended. A
    // name not followed by '=' (after blanks) uses up its pass without a value. Example: names
    // {"LOWSRC", "SRC"} over `lowsrc="a.gif" src="b.gif"` give a.gif, then b.gif.
    for (int pass = 0; pass < passes; ++pass) {
        // The name that comes first is read in this pass.
        std::size_t best = npos;
        std::size_t bestLength = 0;
        for (std::string_view name : names) {
            // "src" inside "srcset" or "data-src" is another attribute.
            std::size_t at = FindCi(text, name, from);
            while (at != npos && InLongerName(text, at, name.size())) {
                at = FindCi(text, name, at + name.size());
            }
            // When two names are found at the same position, the earlier name in the list wins.
            if (at < best) {
                best = at;
                bestLength = name.size();
            }
        }
        if (best == npos) {
            return;
        }
        const std::size_t eq = text.find('=', best + bestLength);
        if (eq == npos || !BlanksOnly(text, best + bestLength, eq)) {
            from = best + bestLength;
            continue;
        }
        const Value v = ReadAttributeValue(text, eq + 1);
        if (!v.Found()) {
            // A name with '=' but no readable value after it ends the search.
            return;
        }
        AddValue(text, v, session_.scope, links);
        from = v.end + 1;
    }
}

void HtmlScanner::ScanEventAttributes(std::string_view text, std::vector<std::string>& links) {
    static constexpr std::string_view kEvents[] = {
        "ONCLICK",  "ONMOUSEOVER", "ONMOUSEENTER", "ONMOUSEOUT", "ONSUBMIT",
        "ONBLUR",   "ONCHANGE",    "ONRESET",      "ONSELECT",   "ONLOAD",
        "ONUNLOAD", "ONFOCUS",     "ONMOUSEDOWN",  "ONMOUSEUP",  "ONMOUSELEAVE"};
    // The first occurrence of every name, found in one pass over the "on"s of the text.
    std::array<std::size_t, std::size(kEvents)> first;
    first.fill(npos);
    // Every "ON" in the text is tested against all fifteen names, and each name keeps only its
    // first occurrence.
    for (std::size_t on = FindCi(text, "ON"); on != npos; on = FindCi(text, "ON", on + 1)) {
        for (std::size_t k = 0; k < first.size(); ++k) {
            if (first[k] == npos && text.size() - on >= kEvents[k].size() &&
                EqualsNoCase(text.substr(on, kEvents[k].size()), kEvents[k])) {
                first[k] = on;
            }
        }
    }
    for (std::size_t k = 0; k < first.size(); ++k) {
        const std::string_view name = kEvents[k];
        const std::size_t at = first[k];
        if (at == npos) {
            continue;
        }
        // Only that first occurrence counts. If it is not followed by '=', the name is passed over
        // entirely.
        const std::size_t eq = text.find('=', at + name.size());
        if (eq == npos || !BlanksOnly(text, at + name.size(), eq)) {
            continue;
        }
        const std::size_t dq = text.find('"', eq);
        const std::size_t qq = FindCi(text, "&quot;", eq);
        // The handler runs from the first double quote or "&quot;" after the '=' to the next of
        // either. Example: onclick="go('next.htm')" gives next.htm if it passes the link test.
        const std::size_t open = std::min(dq, qq);
        if (open == npos) {
            continue;
        }
        const std::size_t begin = open + (open == dq ? 1 : 6);
        const std::size_t close = std::min(text.find('"', begin), FindCi(text, "&quot;", begin));
        const std::string_view value = text.substr(begin, close == npos ? npos : close - begin);
        // Every single-quoted string inside the handler that passes the link test.
        for (std::size_t q = value.find('\''); q != npos;) {
            const std::size_t e = value.find('\'', q + 1);
            if (e == npos) {
                break;
            }
            std::string candidate(value.substr(q + 1, e - q - 1));
            if (IsLinkCandidate(candidate, session_.scope)) {
                links.push_back(candidate);
            }
            // Apostrophes are taken in pairs, and the search resumes after each closing one.
            q = value.find('\'', e + 1);
        }
    }
    // Style rules in a STYLE attribute.
    for (std::size_t at = FindCi(text, "STYLE"); at != npos; at = FindCi(text, "STYLE", at + 5)) {
        const std::size_t eq = text.find('=', at + 5);
        if (eq != npos && BlanksOnly(text, at + 5, eq)) {
            ScanStyleUrls(text.substr(eq + 1), session_.scope, links, true);
            ScanImageSets(text.substr(eq + 1), session_.scope, links);
            break;
        }
    }
}

void HtmlScanner::ReadParams(std::string_view text, std::vector<std::string>& links) {
    for (std::size_t at = FindCi(text, "<PARAM"); at != npos; at = FindCi(text, "<PARAM", at + 6)) {
        // Takes the first VALUE after each "<PARAM", or the next one when the first is not
        // followed by '='. Example: `<param name="movie" value="a.swf">` gives a.swf.
        std::size_t name = FindCi(text, "VALUE", at + 6);
        for (int attempt = 0; attempt < 2 && name != npos; ++attempt) {
            const std::size_t eq = text.find('=', name + 5);
            if (eq != npos && BlanksOnly(text, name + 5, eq)) {
                const Value v = ReadAttributeValue(text, eq + 1);
                std::string value = ValueText(text, v);
                if (v.Found() && value.size() <= kMaxLinkText && value.find('.') != npos &&
                    IsLinkCandidate(value, session_.scope)) {
                    links.push_back(value);
                }
                break;
            }
            name = FindCi(text, "VALUE", name + 5);
        }
    }
}

void HtmlScanner::ApplyCodebase(std::string_view text, std::vector<std::string>& links,
                                std::size_t from) {
    const Value v = LookupAttribute(text, "CODEBASE");
    if (!v.Found()) {
        return;
    }
    std::string base = ValueText(text, v);
    // An empty codebase or "./" adds nothing.
    if (base.empty() || base == "./") {
        return;
    }
    if (base.back() != '/' && base.back() != '\\') {
        base += '/';
    }
    // Example: codebase "classes" and link "A.class" give "classes/A.class". Every link from index
    // `from` on gets the prefix.
    for (std::size_t i = from; i < links.size(); ++i) {
        links[i].insert(0, base);
    }
}

void HtmlScanner::HandleTitle(std::string_view text, ParseContext& context) {
    std::string title(TrimAddress(text));
    if (title.empty() || !context.pageNode) {
        return;
    }
    std::lock_guard lock(session_.treeLock);
    const std::string old = context.pageNode->Title();
    // Only a node whose title is set and holds no '(' is retitled, so a page is retitled once.
    // Example: old "index.htm" and page title "Home" give "Home (index.htm)".
    if (old.empty() || old.find('(') != std::string::npos) {
        return;
    }
    DecodeEntities(title);
    session_.tree.SetTitle(context.pageNode, title + " (" + old + ")");
}

void HtmlScanner::HandleForm(std::string_view text, std::vector<std::string>& links,
                             ParseContext& context) {
    bool post = false;
    if (const std::size_t m = FindCi(text, "METHOD"); m != npos) {
        const std::size_t eq = text.find('=', m + 6);
        // Only blanks may stand between METHOD and its '='. Any value other than POST (case
        // ignored) leaves the form a GET form.
        if (eq != npos && BlanksOnly(text, m + 6, eq)) {
            post = EqualsNoCase(ValueText(text, ReadAttributeValue(text, eq + 1, false, true)),
                                "POST");
        }
    }
    std::string action = ValueText(text, LookupAttribute(text, "ACTION"));
    if (!post && !action.empty()) {
        links.push_back(action);
    }
    // A POST form without an action posts to its own page's address with the query cut off.
    if (post && action.empty() && context.pageNode) {
        std::lock_guard lock(session_.treeLock);
        const std::string url = context.pageNode->Url();
        action = url.substr(0, url.find('?'));
    }
    bool made = false;
    if (session_.settings.htmlForms) {
        // A single text input in the form stops the option addresses.
        bool textInput = false;
        for (std::size_t at = FindCi(text, "<INPUT"); at != npos;
             at = FindCi(text, "<INPUT", at + 6)) {
            const std::size_t end = text.find('>', at);
            const std::string_view input = text.substr(at, end == npos ? npos : end - at);
            if (EqualsNoCase(ValueText(input, LookupAttribute(input, "TYPE")), "text")) {
                textInput = true;
            }
        }
        const std::size_t select = FindCi(text, "<SELECT");
        if (!textInput && select != npos) {
            const std::size_t selectEnd = FindCi(text, "/SELECT>", select);
            const std::string_view body =
                text.substr(select, selectEnd == npos ? npos : selectEnd - select);
            const std::size_t gt = body.find('>');
            const std::string_view head = body.substr(0, gt);
            const std::string name = ValueText(head, LookupAttribute(head, "NAME"));
            // With an ONCHANGE on the select, an option value that passes the link test is also
            // kept as a link of its own.
            const bool onChange = FindCi(body, "ONCHANGE") != npos;
            for (std::size_t at = FindCi(body, "<OPTION"); at != npos;
                 at = FindCi(body, "<OPTION", at + 7)) {
                const std::size_t optionEnd =
                    std::min(FindCi(body, "</OPTION>", at + 7), FindCi(body, "<OPTION", at + 7));
                const std::string_view option =
                    body.substr(at, optionEnd == npos ? npos : optionEnd - at);
                const std::size_t optionGt = option.find('>');
                const std::string_view optionHead = option.substr(0, optionGt);
                const Value v = LookupAttribute(optionHead, "VALUE");
                std::string value;
                if (v.Found()) {
                    value = ValueText(optionHead, v);
                } else if (optionGt != npos) {
                    const std::string_view rest = option.substr(optionGt + 1);
                    value = std::string(
                        rest.substr(std::min(rest.find_first_not_of(' '), rest.size())));
                }
                std::string candidate = value;
                if (onChange && IsLinkCandidate(candidate, session_.scope)) {
                    links.push_back(candidate);
                }
                // Example: action "go.cgi", name "p" and value "a b" give "go.cgi?p=a+b", or
                // "go.cgi?qvpost.p=a+b" for POST.
                links.push_back(action + (post ? "?qvpost." : "?") + Encode(name) + "=" +
                                Encode(value));
                made = true;
            }
        }
    }
    if (session_.settings.htmlLogin) {
        struct Input {
            std::string name, type, value;
        };
        std::vector<Input> inputs;
        for (std::size_t at = FindCi(text, "<INPUT"); at != npos;
             at = FindCi(text, "<INPUT", at + 6)) {
            const std::size_t end = text.find('>', at);
            const std::string_view input = text.substr(at + 6, end == npos ? npos : end - at - 6);
            inputs.push_back({ValueText(input, LookupAttribute(input, "NAME")),
                              Lower(ValueText(input, LookupAttribute(input, "TYPE"))),
                              ValueText(input, LookupAttribute(input, "VALUE"))});
        }
        for (std::size_t p = 0; p < inputs.size(); ++p) {
            // Only the first password field yields a query, and only when the form has another
            // input for the user.
            if (inputs[p].type != "password" || inputs.size() < 2) {
                continue;
            }
            // The user field is the input before the password field, or the second input when the
            // password field comes first.
            const std::size_t user = p == 0 ? 1 : p - 1;
            std::string query;
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const std::string& type = inputs[i].type;
                // Inputs without a TYPE count as text. Other kinds, such as submit, stay out of
                // the query.
                if (!type.empty() && type != "checkbox" && type != "hidden" && type != "password" &&
                    type != "radio" && type != "text") {
                    continue;
                }
                const std::string& value = i == p      ? session_.settings.password
                                           : i == user ? session_.settings.userId
                                                       : inputs[i].value;
                if (!query.empty()) {
                    query += '&';
                }
                query += Encode(inputs[i].name) + "=" + Encode(value);
            }
            links.push_back(action + "?qvlogin." + query);
            break;
        }
    }
    // With no option address made, the action itself is added, whatever the method.
    if (!made && !action.empty()) {
        links.push_back(action);
    }
    ScanEventAttributes(text, links);
}

// ---------------------------------------------------------------- links

void HtmlScanner::ProcessLinks(std::vector<std::string>& links, int row, ParseContext& context) {
    // The whole list is handled under the link lock. The tree lock is taken only for short spans
    // inside.
    std::lock_guard linkLock(session_.linkLock);
    for (std::string& found : links) {
        // asFound keeps the link as the page wrote it, which is how the output is searched for it.
        // link is the cleaned form that gets resolved.
        const std::string asFound = found;
        std::string link = found;
        DecodeEntities(link);
        std::erase(link, '\t');
        link = std::string(TrimAddress(link));
        if (link.size() > kMaxLinkText) {
            // Cut short it would be another address: the link is left as it is.
            if (session_.log) {
                session_.log(" Filtered out - address too long - '" + link.substr(0, 200) + "...'");
            }
            continue;
        }

        // A base link sets the directory for the links after it and marks the page changed. In the
        // output, "<base href=x" becomes "<!--base href=x--", and the '>' the line scan adds
        // completes "-->".
        if (row == kRowBase) {
            context.base = BaseDirectory(Resolve(link, context.base, context.pageAddress));
            session_.baseTagSeen = true;
            if (context.pageNode) {
                std::lock_guard lock(session_.treeLock);
                session_.tree.SetMark(context.pageNode, kMarkChanged);
            }
            if (context.convert && context.outputTag && !context.outputTag->empty()) {
                context.outputTag->insert(1, "!--");
                *context.outputTag += "--";
                context.changed = true;
            }
            continue;
        }
        bool rootRelative = false;
        const std::string absolute =
            Resolve(link, context.base, context.pageAddress, &rootRelative);
        // After resolving, a link whose scheme IsFetchableScheme rejects is dropped.
        if (!IsFetchableScheme(link)) {
            continue;
        }
        // The page's place, for the new node's level.
        std::int32_t pageLevel = kNotSet;
        std::int32_t pageDistance = 0;
        int pageType = 0;
        if (context.pageNode) {
            std::lock_guard lock(session_.treeLock);
            pageLevel = context.pageNode->level;
            pageDistance = context.pageNode->dirDistance;
            pageType = context.pageNode->FileType();
        }
        const FileTypeInfo type = session_.scope.FileTypeOf(absolute);
        const std::int32_t distance = session_.scope.DirDistance(absolute);
        const std::string ext = ExtensionOf(absolute);
        std::int32_t level = 0;
        // Example: a page at level 2 gives an image link level 3, while an iframe or a .css
        // address stays at level 2. When the page's distance is above kOtherServer and either the
        // target's distance is at most kOtherServer or the page has no level, the level stays 0.
        const bool pageOnStart = pageDistance > kOtherServer;
        if (!(pageOnStart && (distance <= kOtherServer || pageLevel == kNotSet))) {
            level = pageLevel == kNotSet ? 0 : pageLevel;
            if (row != kRowFrame && row != kRowIframe && ext != "css") {
                level += 1;
            }
        }
        ScopeNode subject;
        subject.url = absolute;
        subject.fileType = type.type;
        subject.typeAllowed = type.enabled;
        subject.dirDistance = distance;
        subject.level = level;
        // ScopeAndLevel returning 0 means the address is inside the scope and within the level
        // limit.
        const bool accepted = session_.scope.ScopeAndLevel(subject) == 0;

        const std::string_view linkName = FileNameOf(link);
        ContentsNode* target = nullptr;
        {
            std::lock_guard lock(session_.treeLock);
            target = session_.tree.FindByAddress(absolute, false);
            if (target && target->Status() != kPending) {
                // Existing node that is done: nothing to change.
            } else if (target) {
                // A pending node that is found again takes the link's file name as its title.
                if (!linkName.empty()) {
                    session_.tree.SetTitle(target, linkName);
                }
            }
        }
        if (!target && context.pageNode) {
            int fileType = type.type;
            int handling = 0;
            // The server is asked for the type only when some type would let the
            // address in: one on another server or behind a filter is not asked.
            const auto typeMatters = [&] {
                ScopeNode typed = subject;
                typed.typeAllowed = true;
                return std::any_of(kGroupSlots.begin(), kGroupSlots.end(), [&](int group) {
                    typed.fileType = group;
                    return session_.scope.ScopeAndLevel(typed) == 0;
                });
            };
            // The server is asked only when the type is unknown (0), a query callback exists and
            // at least one type group would let the address in.
            if (fileType == 0 && session_.queryType && typeMatters()) {
                fileType = session_.queryType(absolute, handling);
            }
            // File types 1 and 32, handling 1 or 2, or type 64 with a swf extension make a page
            // node; anything else makes a file node.
            const bool pageKind = fileType == 1 || fileType == 32 || handling == 1 ||
                                  handling == 2 || (fileType == 64 && ext == "swf");
            std::string title(linkName);
            // Without a file name in the link, the title is the local path's part after its last
            // backslash.
            if (title.empty()) {
                std::string address = absolute;
                const std::string local = session_.mapping.MapToLocalPath(address, false, pageKind);
                title = local.substr(local.rfind('\\') + 1);
            }
            std::lock_guard lock(session_.treeLock);
            // The tree is searched again because the lock was free during the type query and the
            // mapping. No node is added once the tree holds more than kMaxNodesToParse.
            target = session_.tree.FindByAddress(absolute, false);
            if (!target && session_.tree.NodeCount() <= kMaxNodesToParse) {
                target = pageKind ? session_.tree.AddPageNode(context.pageNode, 1)
                                  : session_.tree.AddFileNode(context.pageNode, 1);
                if (target) {
                    session_.tree.SetTexts(target, absolute, {}, title);
                    target->SetFileType(fileType);
                    target->SetTypeHandling(handling);
                    target->SetTypeAllowed(type.enabled);
                    target->dirDistance = distance;
                    target->level = level;
                }
            }
        }
        bool wanted = accepted;
        std::string reserved;  // the name reserved here for the target
        if (target) {
            // The local name of a target the download will take is reserved now,
            // before its file is saved, so that the links converted meanwhile lead
            // to the name it will have.
            int targetType = 0;
            bool saved = false;
            {
                std::lock_guard lock(session_.treeLock);
                targetType = target->FileType();
                saved = target->HasLocalPath();
            }
            // A link refused under its guessed type is tried again under the type its node now
            // holds, when the two differ and the node has no local copy yet.
            if (!wanted && !saved && targetType != type.type) {
                ScopeNode typed = subject;  // typed by the server
                typed.fileType = targetType;
                wanted = session_.scope.ScopeAndLevel(typed) == 0;
            }
            if (wanted && !saved) {
                const bool page = targetType == 1;
                std::string address = absolute;
                reserved = session_.mapping.MapToLocalPath(address, false, page);
                session_.mapping.ReserveLocalName(reserved, absolute);
            }
        }
        const int mode = session_.settings.linkConversion;
        // On a page of type 32, the links "/", "../" and "./" are never converted.
        const bool skipped = pageType == 32 && (link == "/" || link == "../" || link == "./");
        // Mode 1 converts here. During a converting scan it needs an output copy; outside one, it
        // runs only when conversion during download is off.
        if (mode == 1 && !skipped && context.pageNode && !context.localPath.empty() &&
            (context.convert ? context.outputTag != nullptr
                             : !session_.settings.convertDuringDownload)) {
            ConvertScannedLink(
                {asFound, link, absolute, reserved, target, wanted, row != kRowImg, pageType == 32},
                context);
        } else if (context.convert && (accepted || session_.settings.convertDuringDownload)) {
            // In any other mode, a converting scan rewrites accepted links, or every link when
            // conversion during download is on.
            if (!skipped && context.outputTag) {
                LinkRewrite rewrite{link,   context.base,   context.localPath,
                                    target, row != kRowImg, distance};
                if (const auto converted = session_.converter.ConvertLinkText(rewrite, false)) {
                    int replaced = 0;
                    ReplaceLinkText(*context.outputTag, asFound, *converted, true, &replaced);
                    context.changed = context.changed || replaced > 0;
                }
            }
        } else if (!context.convert && accepted && target && context.pageNode) {
            // Without conversion, the page is only marked for a later pass when a link's text
            // would change. The test is skipped for a page that is already marked.
            LinkRewrite rewrite{link,   context.base,   context.localPath,
                                target, row != kRowImg, distance};
            bool marked = false;
            {
                std::lock_guard lock(session_.treeLock);
                marked = context.pageNode->Mark() == kMarkChanged;
            }
            if (!marked) {
                const auto converted = session_.converter.ConvertLinkText(rewrite, false);
                if (converted && *converted != asFound) {
                    session_.needsConversion = true;
                    std::lock_guard lock(session_.treeLock);
                    session_.tree.SetMark(context.pageNode, kMarkChanged);
                }
            }
        }
    }
    // The list is emptied so that the caller can fill it again.
    links.clear();
}

void HtmlScanner::MarkForPass(ParseContext& context) {
    // The tree lock is held.
    if (context.pageNode && !context.markedForPass) {
        session_.tree.SetMark(context.pageNode, kMarkChanged);
        session_.needsConversion = true;
        context.markedForPass = true;
    }
}

void HtmlScanner::ConvertScannedLink(const ScannedLink& scanned, ParseContext& context) {
    // An empty link or a fragment alone points at the page itself and is left as it is.
    if (scanned.link.empty() || scanned.link[0] == '#') {
        return;  // the page itself
    }
    const std::string_view page = context.localPath;
    const std::size_t sep = page.find_last_of("\\/");
    // The page's folder is its local path up to the last slash or backslash, or the whole path
    // when it has neither.
    const std::string_view folder = sep == std::string_view::npos ? page : page.substr(0, sep);
    // The name the link names before its target is saved: the one reserved
    // for it by the scan, else (a target saved before, wanted again) the one
    // its address maps to; computed outside the tree lock (the mapping has its own).
    const std::string reserved =
        !scanned.target || !scanned.wanted ? std::string()
        : !scanned.reserved.empty()
            ? std::string(scanned.reserved)
            : session_.converter.ReservedName(scanned.absolute, scanned.notImage);
    // The link's text by its target's state, and whether it waits for the
    // target's outcome: the copy when there is one, the reserved name when the
    // download will take the target, else the full address.
    std::string text;
    std::lock_guard lock(session_.treeLock);
    // A link without a target counts as filtered out.
    const int status = scanned.target ? scanned.target->Status() : kFilteredOut;
    // Pending, downloading and outdated targets have an outcome still to come.
    bool open = status == kPending || status == kDownloading || status == kOutdated;
    LinkWatch::Form form = LinkWatch::Form::kFull;
    std::string savedName;  // the name of a target saved or being saved
    if (status == kDownloaded && scanned.target->HasLocalPath()) {
        savedName = scanned.target->LocalPath();
        text = LinkTextFromPaths(savedName, folder, scanned.absolute);
        // Still being fetched, it may yet be refused or fail to be written:
        // the page waits for its outcome.
        open = session_.watch && session_.watch->InFetch(scanned.target);
        form = LinkWatch::Form::kLocal;
    } else if (open && scanned.wanted) {
        text = LinkTextFromPaths(reserved, folder, scanned.absolute);
        form = LinkWatch::Form::kLocal;
    } else if (!scanned.script) {
        text = DropUserInfo(scanned.absolute);  // a password never lands in a page
    }
    // An empty text means the link stands as it is, for instance a script link whose target is not
    // being taken.
    const bool unchanged = text.empty() || text == scanned.link || text == scanned.asFound;
    if (!context.convert) {
        // Converted after the download: a page any of whose links will change
        // is marked for that pass; one whose links stand waits for their targets.
        if (!unchanged) {
            MarkForPass(context);
            return;
        }
    } else if (!unchanged) {
        // In HTML, a full address has its '&' written as "&amp;".
        if (context.html && HasScheme(text)) {
            text = AttributeText(text);
        }
        int replaced = 0;
        ReplaceLinkText(*context.outputTag, scanned.asFound, text, true, &replaced);
        context.changed = context.changed || replaced > 0;
    }
    // For a target whose outcome is still open, the watch is told which page waits on it, in which
    // form and under which name. Without a watch, or when Note refuses, the page is marked for a
    // later pass, unless it is marked already.
    if (open && !context.markedForPass &&
        !(session_.watch && session_.watch->Note(scanned.target, context.pageNode, form,
                                                 savedName.empty() ? reserved : savedName))) {
        MarkForPass(context);
    }
}

bool HtmlScanner::ExpandStartAddress(std::string& address) {
    std::vector<std::string> list;
    // Returns false when the address does not expand or expands to nothing.
    if (!ExpandRange(address, list, true) || list.empty()) {
        return false;
    }
    ParseContext context;
    context.pageAddress = list.front();
    context.base = BaseDirectory(list.front());
    {
        std::lock_guard lock(session_.treeLock);
        context.pageNode = session_.tree.Root();
    }
    // The expanded addresses are processed as links of the root node, resolved against the first
    // one's directory.
    ProcessLinks(list, kRowTitle, context);
    return true;
}

// ---------------------------------------------------------------- files

int HtmlScanner::ParseHtmlFile(std::string_view pageAddress, const std::string& localPath,
                               ContentsNode* page, bool resolveAgainstParent, std::string* body) {
    ParseContext context;
    context.pageAddress = pageAddress;
    context.localPath = localPath;
    context.pageNode = page;
    context.base = BaseDirectory(pageAddress);
    // When asked, links are resolved against the parent's address, provided the parent has one.
    if (resolveAgainstParent && page) {
        std::lock_guard lock(session_.treeLock);
        if (page->Parent() && page->Parent()->HasUrl()) {
            context.base = BaseDirectory(page->Parent()->Url());
        }
    }
    const std::string native = NativePath(localPath);
    // The page is converted during this scan only when the conversion mode is non-zero and
    // conversion during download is on.
    context.convert =
        session_.settings.linkConversion != 0 && session_.settings.convertDuringDownload;
    context.html = true;
    std::string output;
    // A given body is scanned from memory, and its converted text replaces the body in place of
    // the file.
    if (body) {
        output = ScanPage(*body, context);
    } else {
        std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(native.c_str(), "rb"),
                                                                &std::fclose);
        if (!file) {
            // Only a file that cannot be opened gives 0. Every scan that runs gives 1, including
            // one cut short by a stop.
            return 0;
        }
        output = ScanFile(file.get(), context);
    }
    // The converted page replaces the file; its time stays as it was. A page
    // without a changed link is left alone (no needless write of every page), and
    // so is one whose scan a stop cut short: it keeps its mark for a later pass.
    if (context.convert && context.changed) {
        if (Stopped()) {
            std::lock_guard lock(session_.treeLock);
            if (page) {
                session_.tree.SetMark(page, kMarkChanged);
            }
        } else if (body) {
            *body = std::move(output);
        } else {
            ReplaceFileText(native, output);
        }
    }
    // The parsed callback runs after every scan, whether or not anything was converted.
    if (session_.parsed) {
        session_.parsed(page);
    }
    return 1;
}

int HtmlScanner::ParseByType(std::string_view address, const std::string& localPath,
                             ContentsNode* node, std::string* body) {
    if (!node) {
        return 0;
    }
    int fileType = 0;
    int handling = 0;
    {
        std::lock_guard lock(session_.treeLock);
        // Once the tree holds more than kMaxNodesToParse nodes, 1 is returned without any scan.
        if (session_.tree.NodeCount() > kMaxNodesToParse) {
            return 1;
        }
        fileType = node->FileType();
        handling = node->TypeHandling();
    }
    // The extension comes from the address's file name, or from the whole address when it has no
    // file name.
    const std::string ext =
        ExtensionOf(FileNameOf(address).empty() ? address : FileNameOf(address));
    if (fileType == 1) {
        if (handling == 0) {
            // For type 1 with handling 0, a .css address is scanned as text with its own base. A
            // .js address is scanned as HTML resolved against its parent, and anything else as
            // plain HTML.
            return ext == "css" ? ParseScriptFile(address, localPath, node, true, false, body)
                                : ParseHtmlFile(address, localPath, node, ext == "js", body);
        }
        return 0;  // feeds and WML decks have parsers of their own
    }
    if (ext == "js") {
        return ParseScriptFile(address, localPath, node, true, true, body);
    }
    if (ext == "class") {
        return ParseScriptFile(address, localPath, node, false, true, body);
    }
    // Flash, PDF, VRML, playlists and SVG have parsers of their own.
    return 0;
}

bool HtmlScanner::Stopped() const {
    return session_.stop && session_.stop->Stopped();
}

std::string HtmlScanner::FileBase(std::string_view address, ContentsNode* node,
                                  bool resolveAgainstParent) {
    // The parent's address gives the base only when asked and only when the parent has one.
    if (resolveAgainstParent && node) {
        std::lock_guard lock(session_.treeLock);
        if (node->Parent() && node->Parent()->HasUrl()) {
            return BaseDirectory(node->Parent()->Url());
        }
    }
    return BaseDirectory(address);
}

int HtmlScanner::ParseScriptFile(std::string_view address, const std::string& localPath,
                                 ContentsNode* node, bool text, bool resolveAgainstParent,
                                 std::string* body) {
    const std::string native = NativePath(localPath);
    std::string fileText;
    // A given body is used as it is; otherwise a file that cannot be read gives 0.
    if (!body && !ReadWholeFile(native, fileText)) {
        return 0;
    }
    const std::string& content = body ? *body : fileText;
    ParseContext context;
    context.pageAddress = address;
    context.localPath = localPath;
    context.pageNode = node;
    context.base = FileBase(address, node, resolveAgainstParent);
    std::vector<std::string> links;
    std::size_t counter = 0;
    if (text) {
        // Only a real style sheet or script is rewritten, not an error page.
        context.convert = session_.settings.linkConversion != 0 &&
                          session_.settings.convertDuringDownload && FirstLinesHold(content, {"{"});
        // Each line, cut into pieces of at most 4160 bytes and cleaned, goes through five scans. A
        // stop ends the walk.
        ForEachLine(content, 4160, [&](std::string_view raw) {
            const std::string line = CleanScriptLine(raw);
            ScanQuotedStrings(line, Quote::kDouble, session_.scope, links);
            ScanQuotedStrings(line, Quote::kSingle, session_.scope, links);
            ScanStyleUrls(line, session_.scope, links, !resolveAgainstParent);
            ScanMenuKeys(line, session_.scope, links);
            ScanMenuVariables(line, session_.scope, links);
            Pause(++counter);
            return !Stopped();
        });
    } else {
        // Names with a known extension, and absolute addresses, in the bytes.
        constexpr std::size_t kPiece = 20480;
        constexpr std::size_t kOverlap = 1040;
        // The extensions of pages, images, sounds, video, scripts and documents.
        std::vector<std::string> extensions;
        for (const int group :
             {kGroupHtml, kGroupImage, kGroupAudio, kGroupVideo, kGroupJava, kGroupDocument}) {
            for (const FileExtEntry& entry : session_.settings.ExtList(group)) {
                if (!entry.Name().empty()) {
                    extensions.push_back(ToLowerAscii(entry.Name()));
                }
            }
        }
        // Pieces of 20480 bytes overlap by 1040 once the content is longer than one piece, so a
        // name of up to 1040 bytes lies wholly inside some piece. Example: 50000 bytes are read at
        // offsets 0, 19440 and 38880.
        for (std::size_t at = 0; at < content.size() && !Stopped();
             at += kPiece - (content.size() > kPiece ? kOverlap : 0)) {
            FindNamesInBytes(std::string_view(content).substr(at, kPiece), extensions,
                             session_.scope, links);
            Pause(++counter);
            if (at + kPiece >= content.size()) {
                break;
            }
        }
        // The overlaps can find the same name twice, and sorting with unique keeps one copy of
        // each.
        std::sort(links.begin(), links.end());
        links.erase(std::unique(links.begin(), links.end()), links.end());
    }
    // The output starts as the whole file, and outputTag points at it so that link rewrites edit
    // the file's text directly.
    std::string output = context.convert ? content : std::string();
    context.outputTag = context.convert ? &output : nullptr;
    if (!links.empty()) {
        ProcessLinks(links, kRowTitle, context);
    }
    // The file or body is replaced only when a link changed and no stop came.
    if (context.convert && context.changed && !Stopped()) {
        if (body) {
            *body = std::move(output);
        } else {
            ReplaceFileText(native, output);
        }
    }
    if (session_.parsed) {
        session_.parsed(node);
    }
    return 1;
}

void HtmlScanner::ConvertTagLinks(std::vector<std::string>& links, int row, ParseContext& context) {
    for (const std::string& found : links) {
        std::string link = found;
        DecodeEntities(link);
        std::erase(link, '\t');
        // A base link here also moves the base and comments the tag out, but the tree is not
        // marked.
        if (row == kRowBase) {
            context.base = BaseDirectory(Resolve(link, context.base, context.pageAddress));
            session_.baseTagSeen = true;
            if (context.outputTag && !context.outputTag->empty()) {
                context.outputTag->insert(1, "!--");
                *context.outputTag += "--";
                context.changed = true;
            }
            continue;
        }
        if (!IsFetchableScheme(link) || !context.outputTag) {
            continue;
        }
        // Images, sounds and videos are converted as images.
        const bool notImage = row != kRowImg && row != kRowAudio && row != kRowVideo;
        LinkRewrite rewrite{link, context.base, context.localPath, nullptr, notImage, 0};
        // localFirst is set only with conversion during download on, and only while no base tag
        // has moved the base away from the page's own directory.
        rewrite.localFirst = session_.settings.convertDuringDownload != 0 &&
                             context.base == BaseDirectory(context.pageAddress);
        // The converter reports through targetsOpen when a target's outcome is still to come.
        rewrite.targetOpen = &context.targetsOpen;
        if (auto converted = session_.converter.ConvertLinkText(rewrite, true)) {
            if (HasScheme(*converted)) {
                *converted = AttributeText(*converted);  // a full address
            }
            int replaced = 0;
            ReplaceLinkText(*context.outputTag, found, *converted, true, &replaced);
            context.changed = context.changed || replaced > 0;
        }
    }
    links.clear();
}

int HtmlScanner::ConvertPageFile(ContentsNode* node) {
    ParseContext context;
    {
        std::lock_guard lock(session_.treeLock);
        // A node without a local copy gives 0.
        if (!node->HasLocalPath()) {
            return 0;
        }
        context.localPath = node->LocalPath();
        context.pageAddress = node->Url();
    }
    context.pageNode = node;
    context.base = BaseDirectory(context.pageAddress);
    context.convert = true;
    context.conversionPass = true;
    context.html = true;
    const std::string native = NativePath(context.localPath);
    std::string output;
    {
        std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(native.c_str(), "rb"),
                                                                &std::fclose);
        if (!file) {
            return 0;
        }
        output = ScanFile(file.get(), context);
    }
    // A page still waiting on targets is reported to the watch.
    if (context.targetsOpen && session_.watch) {
        session_.watch->NoteStillOpen(node);
    }
    // Returns 1 only when a link changed, no stop came and the file was replaced.
    if (!context.changed || Stopped()) {
        return 0;
    }
    return ReplaceFileText(native, output) ? 1 : 0;
}

int HtmlScanner::ConvertScriptFile(ContentsNode* node, bool resolveAgainstParent) {
    std::string address;
    std::string localPath;
    {
        std::lock_guard lock(session_.treeLock);
        if (!node->HasLocalPath()) {
            return 0;
        }
        localPath = node->LocalPath();
        address = node->Url();
    }
    const std::string native = NativePath(localPath);
    std::string content;
    // A file is converted only when "function" or "{" appears in its first 1000 lines.
    if (!ReadWholeFile(native, content) || !FirstLinesHold(content, {"function", "{"})) {
        return 0;
    }
    const std::string base = FileBase(address, node, resolveAgainstParent);
    std::string output;
    output.reserve(content.size());
    bool changed = false;
    bool targetsOpen = false;
    std::vector<std::string> links;
    std::size_t counter = 0;
    // Rewrites every gathered link in the raw line and then clears the list for the next round.
    const auto convert = [&](std::string& raw, bool equalsSign) {
        for (const std::string& found : links) {
            std::string link = found;
            DecodeEntities(link);
            std::erase(link, '\t');
            if (!IsFetchableScheme(link)) {
                continue;
            }
            LinkRewrite rewrite{link, base, localPath, nullptr, true, 0};
            rewrite.localFirst = session_.settings.convertDuringDownload != 0;
            rewrite.keepWithoutCopy = resolveAgainstParent;  // a script's strings
            rewrite.targetOpen = &targetsOpen;
            if (const auto converted = session_.converter.ConvertLinkText(rewrite, true)) {
                int replaced = 0;
                ReplaceLinkText(raw, found, *converted, equalsSign, &replaced);
                changed = changed || replaced > 0;
            }
        }
        links.clear();
    };
    ForEachLine(content, 4160, [&](std::string_view rawView) {
        std::string raw(rawView);
        const std::string line = CleanScriptLine(raw);
        ScanQuotedStrings(line, Quote::kDouble, session_.scope, links);
        ScanQuotedStrings(line, Quote::kSingle, session_.scope, links);
        ScanStyleUrls(line, session_.scope, links, !resolveAgainstParent);
        // Quoted strings and style addresses are replaced with equalsSign true, menu keys and
        // variables with it false, each round right after its own scans.
        convert(raw, true);
        ScanMenuKeys(line, session_.scope, links);
        ScanMenuVariables(line, session_.scope, links);
        convert(raw, false);
        // The raw line goes to the output, not the cleaned one, so carriage returns and breaks
        // stay. The 4160-byte pieces join back into the original line.
        output += raw;
        Pause(++counter);
        return !Stopped();
    });
    if (targetsOpen && session_.watch) {
        session_.watch->NoteStillOpen(node);
    }
    if (!changed || Stopped()) {
        return 0;
    }
    return ReplaceFileText(native, output) ? 1 : 0;
}

int HtmlScanner::ConvertFile(ContentsNode* node) {
    int fileType = 0;
    int handling = 0;
    std::string ext;
    {
        std::lock_guard lock(session_.treeLock);
        fileType = node->FileType();
        handling = node->TypeHandling();
        // The extension is taken from the local path, not from the address.
        ext = ExtensionOf(node->LocalPath());
    }
    // A type-1 page with handling 0 is converted as a style sheet when its file ends in .css, and
    // as HTML otherwise. A type-32 .js file is converted as a script resolved against its parent.
    if (fileType == 1 && handling == 0) {
        return ext == "css" ? ConvertScriptFile(node, false) : ConvertPageFile(node);
    }
    if (fileType == 32 && ext == "js") {
        return ConvertScriptFile(node, true);
    }
    return 0;  // feeds are not rewritten; decks and movies have converters of their own
}

}  // namespace qv
