// The byte and text scans behind the parsers of feeds, WML decks, SVG
// drawings, VRML worlds, playlists and PDF documents (Extractors.cpp), kept
// apart from the scanner so that they can be tested and fuzzed alone.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class DownloadScope;

// No compressed file is inflated beyond this size.
inline constexpr std::size_t kMaxInflatedSize = 64u << 20;

enum class InflateResult { kDone, kTooLarge, kBroken };

// Inflates a gzip file (`gzip`) or a zlib stream into `out`, stopping once
// `out` would hold more than `limit` bytes (kTooLarge, `out` holding what was
// inflated by then). A stream cut short still gives what it held (kDone when
// anything came out of it).
InflateResult InflateBounded(std::string_view in, bool gzip, std::size_t limit, std::string& out);

// Whether a file's first bytes are the gzip signature.
bool IsGzip(std::string_view head);

enum class PlaylistKind { kNone, kPlain, kExtended, kPls };

// The kind of a playlist (M3U, extended M3U or PLS) and its entries that pass
// the link test, quotes and blanks around them left out.
// `lines`, when given, gets where each line holding such an entry starts in
// `text` and its length (without its line end).
struct TextSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};
PlaylistKind ScanPlaylist(std::string_view text, const DownloadScope& scope,
                          std::vector<std::string>& links, std::vector<TextSpan>* lines = nullptr);
// Rewrites the entry lines of a playlist: `text` with each of `lines` replaced
// by the matching line of `converted` (the entry lines joined by line feeds).
std::string SpliceLines(std::string_view text, const std::vector<TextSpan>& lines,
                        std::string_view converted);

// The candidates of "/URI(...)" and "obj(...)" in a PDF document that pass the
// link test, in the file's bytes and in its Flate streams (inflated to at most
// kMaxInflatedSize in all). `step` is called after each piece read and stops
// the scan when it returns false; `log` gets a line when the inflate limit is
// reached. Nothing for a file without the "%PDF" signature.
void ScanPdf(std::string_view bytes, const DownloadScope& scope, std::vector<std::string>& links,
             const std::function<bool()>& step = {},
             const std::function<void(const std::string&)>& log = {});

}  // namespace qv
