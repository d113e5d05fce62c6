/*
 * These functions find link candidates in playlists and PDF documents, and inflate zlib or gzip
 * data within a byte limit. ScanPlaylist first settles the playlist kind from its header lines,
 * then takes at most one candidate per entry line and can record each entry line's place.
 * SpliceLines later uses those places to put converted lines back into the text. ScanPdf scans the
 * raw bytes in overlapping pieces, then inflates FlateDecode streams with InflateBounded and scans
 * their output the same way. One set of seen links, shared across all scans, keeps each candidate
 * from being added twice. A false return from the step callback ends the scan.
 */
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "parse/Extractors.h"
#include "parse/HtmlText.h"
#include "parse/SavedFiles.h"
#include "project/AsciiText.h"

namespace qv {

namespace {

// Playlist lines are read with this buffer, as script lines are.
constexpr std::size_t kPlaylistLine = kScriptLineLimit;
// PDF documents are read in pieces of this size, each overlapping the one before.
constexpr std::size_t kPdfPiece = 20480;
// Pieces advance by 20480 - 1040 = 19440 bytes. Any text of at most 1040 bytes therefore lies
// wholly inside one piece: text starting at 19400 ends by 20440, which is inside the first piece
// [0, 20480).
constexpr std::size_t kPdfOverlap = 1040;

// Quotes and blanks are trimmed off both ends of a playlist entry.
bool IsEntryEdge(char c) {
    return c == '\'' || c == '"' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimEntry(std::string_view text) {
    while (!text.empty() && IsEntryEdge(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsEntryEdge(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Any run of trailing \n and \r is dropped, so CRLF and LF lines end alike.
std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// The value of a PLS "FileN=value" line, or nothing.
bool PlsValue(std::string_view line, std::string_view& value) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    // "File" matches in any case, but at least one digit must follow and then '=' directly. So
    // "file3=x" gives x, while "File=x", "File3 =x" and "Title1=x" give nothing.
    if (!StartsWithNoCase(line, "File")) {
        return false;
    }
    std::size_t at = 4;
    const std::size_t digits = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        ++at;
    }
    if (at == digits || at >= line.size() || line[at] != '=') {
        return false;
    }
    // Repeated '=' signs are skipped, so "File1==x" also gives x.
    while (at < line.size() && line[at] == '=') {
        ++at;
    }
    value = TrimEntry(line.substr(at));
    return true;
}

// The text is copied and added only when it is non-empty and IsLinkCandidate accepts it.
void AddCandidate(std::string_view text, const DownloadScope& scope,
                  std::vector<std::string>& links) {
    std::string candidate(text);
    if (!candidate.empty() && IsLinkCandidate(candidate, scope)) {
        links.push_back(std::move(candidate));
    }
}

// The candidates of "/URI(...)" (blanks allowed before the bracket) and
// "obj(...)" in one piece of a PDF document, in any case.
void ScanPdfPiece(std::string_view piece, const DownloadScope& scope,
                  std::unordered_set<std::string>& seen, std::vector<std::string>& links) {
    // After "/URI", blanks may stand before the bracket that must follow. "obj(" already ends in
    // '(', so begin points just inside it. The candidate is everything up to the first ')' after
    // the bracket.
    for (const std::string_view open : {std::string_view("/URI"), std::string_view("obj(")}) {
        for (std::size_t at = FindCi(piece, open); at != npos; at = FindCi(piece, open, at + 1)) {
            std::size_t begin = at + open.size();
            if (open.back() != '(') {
                while (begin < piece.size() && (piece[begin] == ' ' || piece[begin] == '\r' ||
                                                piece[begin] == '\n' || piece[begin] == '\t')) {
                    ++begin;
                }
                if (begin >= piece.size() || piece[begin] != '(') {
                    continue;
                }
                ++begin;
            }
            const std::size_t close = piece.find(')', begin);
            // With no ')' after this match, no later match of the same opener can close either,
            // since they all start further on.
            if (close == npos) {
                break;
            }
            std::vector<std::string> found;
            AddCandidate(piece.substr(begin, close - begin), scope, found);
            for (std::string& link : found) {
                // The seen set spans every piece and every inflated stream. A link found twice in
                // an overlap, or again inside a stream, is therefore added once.
                if (seen.insert(link).second) {
                    links.push_back(std::move(link));
                }
            }
        }
    }
}

// Scans `bytes` piece by piece; false when `step` asked to stop.
bool ScanPdfPieces(std::string_view bytes, const DownloadScope& scope,
                   std::unordered_set<std::string>& seen, std::vector<std::string>& links,
                   const std::function<bool()>& step) {
    // For example, 50000 bytes give pieces starting at 0, 19440 and 38880. Since 38880 + 20480
    // reaches the end, the loop stops there. Empty input scans nothing and returns true.
    for (std::size_t at = 0; at < bytes.size(); at += kPdfPiece - kPdfOverlap) {
        ScanPdfPiece(bytes.substr(at, kPdfPiece), scope, seen, links);
        if (step && !step()) {
            return false;
        }
        // Once a piece has reached the end, any further piece would lie wholly inside it.
        if (at + kPdfPiece >= bytes.size()) {
            break;
        }
    }
    return true;
}

}  // namespace

// Only the second byte is checked, and fewer than two bytes never count.
bool IsGzip(std::string_view head) {
    return head.size() >= 2 && static_cast<unsigned char>(head[1]) == 0x8B;
}

// out is cleared first and filled in steps of 64 kB of output. The result is kTooLarge with out
// cut to exactly limit bytes, kDone at the stream's end or after broken or truncated data that
// gave some output, and kBroken when nothing came out.
InflateResult InflateBounded(std::string_view in, bool gzip, std::size_t limit, std::string& out) {
    out.clear();
    z_stream stream{};
    // Window bits of 15 read a zlib stream; adding 16 makes zlib expect a gzip wrapper instead.
    if (inflateInit2(&stream, gzip ? 15 + 16 : 15) != Z_OK) {
        return InflateResult::kBroken;
    }
    // From here on, every return ends the stream through this destructor.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};
    unsigned char buffer[65536];
    std::size_t fed = 0;
    for (;;) {
        if (stream.avail_in == 0 && fed < in.size()) {
            // avail_in is a uInt, so input is fed at most 1 GiB at a time. The next chunk is fed
            // only after zlib has used up the one before.
            const std::size_t chunk = std::min<std::size_t>(in.size() - fed, 1u << 30);
            stream.next_in =
                reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));  // zlib reads only
            stream.avail_in = static_cast<uInt>(chunk);
            fed += chunk;
        }
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = sizeof buffer - stream.avail_out;
        // out never exceeds limit, so the subtraction cannot wrap. For example, with limit 100, 90
        // bytes held and 64 produced, 10 more are appended and kTooLarge is returned.
        if (produced > limit - out.size()) {
            out.append(reinterpret_cast<const char*>(buffer), limit - out.size());
            return InflateResult::kTooLarge;
        }
        out.append(reinterpret_cast<const char*>(buffer), produced);
        if (rc == Z_STREAM_END) {
            return InflateResult::kDone;
        }
        // Any other return code, or no output once all input is fed and used, ends the loop.
        // Without this, an input cut short would loop forever.
        if (rc != Z_OK || (produced == 0 && stream.avail_in == 0 && fed >= in.size())) {
            // Broken or cut short: what came out before still counts.
            return out.empty() ? InflateResult::kBroken : InflateResult::kDone;
        }
    }
}

PlaylistKind ScanPlaylist(std::string_view text, const DownloadScope& scope,
                          std::vector<std::string>& links, std::vector<TextSpan>* lines) {
    // The UTF-8 mark is skipped for reading, and bom is added back to the recorded offsets so they
    // index the text as given.
    const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // UTF-8
    text.remove_prefix(bom);
    PlaylistKind kind = PlaylistKind::kNone;
    // The first pass stops at the first line that is exactly "#EXTM3U" or "[playlist]" in any
    // case. A header further down still decides the kind.
    ForEachLine(text, kPlaylistLine, [&](std::string_view raw) {
        const std::string_view line = WithoutLineEnd(raw);
        if (EqualsNoCase(line, "#EXTM3U")) {
            kind = PlaylistKind::kExtended;
        } else if (EqualsNoCase(line, "[playlist]")) {
            kind = PlaylistKind::kPls;
        }
        return kind == PlaylistKind::kNone;
    });
    const std::size_t first = links.size();
    ForEachLine(text, kPlaylistLine, [&](std::string_view raw) {
        const std::string_view line = WithoutLineEnd(raw);
        std::string_view value;
        // In a PLS list only FileN= lines are entries. Other kinds take each trimmed line, and
        // extended lists skip lines holding #EXTM3U or #EXTINF.
        if (kind == PlaylistKind::kPls) {
            if (!PlsValue(line, value)) {
                return true;
            }
        } else {
            if (kind == PlaylistKind::kExtended &&
                (line.find("#EXTM3U") != npos || line.find("#EXTINF") != npos)) {
                return true;
            }
            value = TrimEntry(line);
        }
        const std::size_t before = links.size();
        AddCandidate(value, scope, links);
        // A span is recorded only when a candidate was added, so the i-th span belongs to the i-th
        // link this call adds. A span's length leaves out the line end.
        if (lines && links.size() > before) {
            lines->push_back(
                {bom + static_cast<std::size_t>(line.data() - text.data()), line.size()});
        }
        return true;
    });
    // With no header, at least one accepted entry makes the list plain. kNone means nothing was
    // found.
    if (kind == PlaylistKind::kNone && links.size() > first) {
        kind = PlaylistKind::kPlain;
    }
    return kind;
}

// converted holds one '\n'-ended line per span, in span order, and each span of text is replaced
// by its line. For example, text "#EXTM3U\na.mp3\nb.mp3\n" with spans {8,5} and {14,5} and
// converted "x/a.mp3\nx/b.mp3\n" gives "#EXTM3U\nx/a.mp3\nx/b.mp3\n". Spans must be ascending and
// must not overlap.
std::string SpliceLines(std::string_view text, const std::vector<TextSpan>& lines,
                        std::string_view converted) {
    std::string out;
    out.reserve(text.size() + converted.size());
    std::size_t from = 0;
    std::size_t next = 0;
    for (const TextSpan& line : lines) {
        std::size_t end = converted.find('\n', next);
        end = end == npos ? converted.size() : end;
        out.append(text.substr(from, line.offset - from));
        // A span with no converted line left is replaced by nothing.
        out.append(converted.substr(std::min(next, converted.size()), end - std::min(next, end)));
        from = line.offset + line.length;
        next = end + 1;
    }
    out.append(text.substr(std::min(from, text.size())));
    return out;
}

void ScanPdf(std::string_view bytes, const DownloadScope& scope, std::vector<std::string>& links,
             const std::function<bool()>& step,
             const std::function<void(const std::string&)>& log) {
    // Only data that begins with "%PDF" is scanned.
    if (!bytes.starts_with("%PDF")) {
        return;
    }
    std::unordered_set<std::string> seen;
    if (!ScanPdfPieces(bytes, scope, seen, links, step)) {
        return;
    }
    // The Flate streams (object streams hold the link annotations of newer
    // documents), inflated within one budget for the whole file.
    std::size_t budget = kMaxInflatedSize;
    std::string inflated;
    // A "stream" keyword preceded by "end" is not a stream start. Its data must begin after CRLF
    // or a single CR or LF.
    for (std::size_t at = bytes.find("stream"); at != npos; at = bytes.find("stream", at + 6)) {
        if (at >= 3 && bytes.substr(at - 3, 3) == "end") {
            continue;
        }
        std::size_t begin = at + 6;
        if (bytes.substr(begin, 2) == "\r\n") {
            begin += 2;
        } else if (begin < bytes.size() && (bytes[begin] == '\n' || bytes[begin] == '\r')) {
            begin += 1;
        } else {
            continue;
        }
        // The stream's dictionary: back to the object's start, at most 4 kB.
        const std::size_t from = at > 4096 ? at - 4096 : 0;
        const std::string_view before = bytes.substr(from, at - from);
        const std::size_t object = before.rfind("obj");
        const std::string_view dictionary = object == npos ? before : before.substr(object);
        std::size_t stop = bytes.find("endstream", begin);
        stop = stop == npos ? bytes.size() : stop;
        // The search resumes past "endstream", so keyword text inside the compressed data is never
        // taken for another stream.
        at = stop;
        if (dictionary.find("/FlateDecode") == npos) {
            continue;
        }
        // InflateBounded clears inflated on every call. Each stream may use only what the earlier
        // ones left of kMaxInflatedSize.
        const InflateResult result =
            InflateBounded(bytes.substr(begin, stop - begin), false, budget, inflated);
        if (result == InflateResult::kTooLarge) {
            if (log) {
                log(" Compressed streams inflate beyond " + std::to_string(kMaxInflatedSize >> 20) +
                    " MB - not read further");
            }
            // The output up to the budget is still scanned, and then the whole scan ends. The
            // logged figure is the whole-file limit in MB.
            ScanPdfPieces(inflated, scope, seen, links, step);  // as far as the limit
            return;
        }
        // This never wraps, because InflateBounded keeps inflated within budget.
        budget -= inflated.size();
        if (!ScanPdfPieces(inflated, scope, seen, links, step)) {
            return;
        }
    }
}

}  // namespace qv
