// Links inside Flash movies (SWF) and Flash video (FLV), read from bytes held in
// memory: the movie's header and tags are walked with every length checked, the
// addresses in tag bodies are returned with their places, and a movie can be
// written back with some of them replaced, its lengths corrected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// An address found in a file: where its text is (in the uncompressed movie for
// SWF, in the file for FLV) and the text itself.
struct FlashLink {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string text;
    // The text sits inside a tag whose layout is known, so that it can be
    // replaced by one of another length.
    bool rewritable = false;
};

struct FlashScanRules {
    // Extensions that end a file name (lower case, without the dot).
    std::vector<std::string> extensions;
    // The link test of a candidate (null: every candidate is a link).
    std::function<bool(std::string_view)> isLink;
};

// Limits of the reader: a movie that expands beyond kMaxSwfBytes, or holds more
// than kMaxSwfTags tags, is refused.
inline constexpr std::size_t kMaxSwfBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxSwfTags = 1'000'000;
// The longest candidate text: a name reaches back and an address runs forward
// at most this far.
inline constexpr std::size_t kMaxFlashCandidate = 1040;

struct SwfTag {
    std::uint16_t code = 0;
    std::size_t headerOffset = 0;  // in the uncompressed movie
    bool longHeader = false;
    std::size_t bodyOffset = 0;
    std::size_t length = 0;
    int depth = 0;  // 1 for the tags inside a sprite
};

struct SwfScan {
    bool swf = false;            // the file starts with "FWS" or "CWS"
    bool compressed = false;     // "CWS"
    std::string movie;           // the uncompressed movie, signature "FWS"
    std::size_t headerSize = 0;  // signature to frame count
    std::vector<SwfTag> tags;
    std::vector<FlashLink> links;
    // Why the movie was not read to its end (empty when it was); the tags and
    // links found before the fault are kept.
    std::string error;
};

// Reads a movie: expands a compressed one (at most `maxBytes`), walks its tags
// and finds the addresses in their bodies.
SwfScan ScanSwf(std::string_view file, const FlashScanRules& rules,
                std::size_t maxBytes = kMaxSwfBytes, std::size_t maxTags = kMaxSwfTags);

// The movie with the links of `scan` replaced: `replacements[i]` is the new text
// of `scan.links[i]` (equal text: left alone). Tag lengths, action lengths and
// branch offsets, sprite and button sizes and the header's file length are
// corrected; a compressed movie comes back uncompressed ("FWS"). False, with `error` set,
// when the movie was not read whole or a replacement cannot be written (the
// file is then to be left unchanged). A link that is not rewritable keeps its
// text. `changed` tells whether any text was replaced.
bool RewriteSwf(const SwfScan& scan, std::span<const std::string> replacements, std::string& output,
                std::string& error, bool* changed = nullptr);

// The addresses in a file searched as bytes (Flash video, a movie that is no
// SWF, an applet class file): names ending in one of the extensions, and
// absolute http and https addresses.
std::vector<FlashLink> ScanFlashBytes(std::string_view bytes, const FlashScanRules& rules);

}  // namespace qv
