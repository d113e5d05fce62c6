#include "parse/FlashLinks.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace qv {

namespace {

constexpr std::size_t kHeaderBytes = 8;  // signature, version, file length
constexpr std::size_t kMaxVariables = 100;
constexpr int kMaxSpriteDepth = 4;

enum TagCode : std::uint16_t {
    kTagEnd = 0,
    kTagDoAction = 12,
    kTagDefineButton2 = 34,
    kTagDefineEditText = 37,
    kTagDefineSprite = 39,
    kTagFrameLabel = 43,
    kTagExportAssets = 56,
    kTagImportAssets = 57,
    kTagDoInitAction = 59,
    kTagImportAssets2 = 71,
};

enum ActionCode : std::uint8_t {
    kActionDefineFunction2 = 0x8E,
    kActionTry = 0x8F,
    kActionWith = 0x94,
    kActionJump = 0x99,
    kActionDefineFunction = 0x9B,
    kActionIf = 0x9D,
};

std::uint16_t ReadU16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t ReadU32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(ReadU16(bytes, at)) |
           (static_cast<std::uint32_t>(ReadU16(bytes, at + 2)) << 16);
}

void WriteLe(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A number in the movie that measures the distance from `from` to `to` (a
// length, a branch offset, the file's size), to be measured again when texts
// between them change length.
struct Field {
    enum Kind { kU16, kS16, kU32, kTagHeader };
    Kind kind = kU16;
    std::size_t at = 0;  // where the number is
    std::size_t width = 2;
    std::size_t from = 0;
    std::size_t to = 0;
    std::uint16_t code = 0;  // kTagHeader: the tag's code
};

struct Region {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The characters a file name reaches back over; a hyphen too, which names of
// today's sites are full of ("pic-0.jpg" is not "0.jpg").
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '\\' || c == '/' || c == '_' ||
           c == '-' || c == ' ' || c == '.' || c == ':';
}

bool IsPrintable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7F;
}

std::string LowerCopy(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// Candidate addresses in bytes[begin, end): the names and absolute addresses of
// the byte scan and, in movies, variable values and get-URL targets.
class CandidateFinder {
  public:
    CandidateFinder(std::string_view bytes, const FlashScanRules& rules)
        : bytes_(bytes), rules_(rules) {}

    void Find(std::size_t begin, std::size_t end, bool movieRules, std::vector<FlashLink>& out) {
        const std::string_view piece = bytes_.substr(begin, end - begin);
        const std::string lower = LowerCopy(piece);
        FindNames(piece, lower, begin, out);
        FindAddresses(piece, lower, begin, out);
        if (movieRules) {
            FindTargets(piece, lower, begin, out);
            FindVariables(piece, lower, begin, out);
        }
    }

  private:
    void Add(std::size_t at, std::size_t length, std::vector<FlashLink>& out) {
        if (length == 0) {
            return;
        }
        std::string text(bytes_.substr(at, length));
        if (rules_.isLink && !rules_.isLink(text)) {
            return;
        }
        out.push_back(FlashLink{at, length, std::move(text), false});
    }

    void FindNames(std::string_view piece, const std::string& lower, std::size_t base,
                   std::vector<FlashLink>& out) {
        for (const std::string& ext : rules_.extensions) {
            if (ext.empty()) {
                continue;
            }
            const std::string dotted = "." + ext;
            for (std::size_t at = lower.find(dotted); at != std::string::npos;
                 at = lower.find(dotted, at + 1)) {
                const std::size_t end = at + dotted.size();
                if (end < lower.size() && std::isalnum(static_cast<unsigned char>(lower[end]))) {
                    continue;
                }
                std::size_t begin = at;
                while (begin > 0 && at - begin < kMaxFlashCandidate &&
                       IsNameChar(piece[begin - 1])) {
                    --begin;
                }
                while (begin < at && piece[begin] == ' ') {
                    ++begin;
                }
                // A name reaching back into an absolute address starts with it
                // ("see http://h/a.htm" is the address).
                const std::string_view reach = std::string_view(lower).substr(begin, at - begin);
                for (const std::string_view scheme : {"http://", "https://"}) {
                    if (const std::size_t found = reach.rfind(scheme); found != std::string::npos) {
                        begin += found;
                        break;
                    }
                }
                if (begin < at) {
                    Add(base + begin, end - begin, out);
                }
            }
        }
    }

    void FindAddresses(std::string_view piece, const std::string& lower, std::size_t base,
                       std::vector<FlashLink>& out) {
        for (const std::string_view scheme : {"http://", "https://"}) {
            for (std::size_t at = lower.find(scheme); at != std::string::npos;
                 at = lower.find(scheme, at + 1)) {
                std::size_t end = at;
                while (end < piece.size() && end - at < kMaxFlashCandidate &&
                       IsPrintable(piece[end]) && piece[end] != ' ' && piece[end] != '\'' &&
                       piece[end] != '"' && piece[end] != ')') {
                    ++end;
                }
                Add(base + at, end - at, out);
            }
        }
    }

    // The string ending just before a window target ("page.htm\0_blank").
    void FindTargets(std::string_view piece, const std::string& lower, std::size_t base,
                     std::vector<FlashLink>& out) {
        for (const std::string_view target : {"_top", "_blank", "_self", "_parent"}) {
            for (std::size_t at = lower.find(target); at != std::string::npos;
                 at = lower.find(target, at + 1)) {
                const std::size_t after = at + target.size();
                if (at < 2 || piece[at - 1] != '\0' ||
                    (after < piece.size() && piece[after] != '\0')) {
                    continue;
                }
                const std::size_t end = at - 1;
                std::size_t begin = end;
                while (begin > 0 && end - begin < kMaxFlashCandidate &&
                       IsPrintable(piece[begin - 1])) {
                    --begin;
                }
                Add(base + begin, end - begin, out);
            }
        }
    }

    // After "_global" or "_root": a variable's name, then its value.
    void FindVariables(std::string_view piece, const std::string& lower, std::size_t base,
                       std::vector<FlashLink>& out) {
        constexpr std::size_t kMaxGap = 8;  // the bytes of a push between two strings
        const auto skipGap = [&](std::size_t at) {
            const std::size_t limit = std::min(piece.size(), at + kMaxGap);
            while (at < limit && !IsPrintable(piece[at])) {
                ++at;
            }
            return at;
        };
        for (const std::string_view marker : {"_global", "_root"}) {
            for (std::size_t at = lower.find(marker);
                 at != std::string::npos && variables_ < kMaxVariables;
                 at = lower.find(marker, at + 1)) {
                std::size_t name = at + marker.size();
                if (name < piece.size() && piece[name] == '.') {
                    ++name;  // _root.name
                } else {
                    name = skipGap(name);
                }
                std::size_t nameEnd = name;
                while (nameEnd < piece.size() && nameEnd - name < kMaxFlashCandidate &&
                       std::isalnum(static_cast<unsigned char>(piece[nameEnd]))) {
                    ++nameEnd;
                }
                if (nameEnd == name || nameEnd >= piece.size() || IsPrintable(piece[nameEnd])) {
                    continue;
                }
                const std::size_t value = skipGap(nameEnd);
                std::size_t valueEnd = value;
                while (valueEnd < piece.size() && valueEnd - value < kMaxFlashCandidate &&
                       IsPrintable(piece[valueEnd])) {
                    ++valueEnd;
                }
                if (valueEnd > value) {
                    ++variables_;
                    Add(base + value, valueEnd - value, out);
                }
            }
        }
    }

    std::string_view bytes_;
    const FlashScanRules& rules_;
    std::size_t variables_ = 0;
};

// One place per text, the first and longest where candidates overlap.
void SortLinks(std::vector<FlashLink>& links) {
    std::sort(links.begin(), links.end(), [](const FlashLink& a, const FlashLink& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.length > b.length;
    });
    std::vector<FlashLink> kept;
    std::size_t end = 0;
    for (FlashLink& link : links) {
        if (kept.empty() || link.offset >= end) {
            end = link.offset + link.length;
            kept.push_back(std::move(link));
        }
    }
    links = std::move(kept);
}

// The walk of an uncompressed movie: its tags, the numbers that measure lengths
// in it, the places where texts may change length, and the candidates.
class MovieWalk {
  public:
    MovieWalk(std::string_view movie, const FlashScanRules* rules, std::size_t maxTags)
        : movie_(movie), rules_(rules), maxTags_(maxTags), finder_(movie, rules ? *rules : none_) {}

    bool Walk(std::size_t headerSize) {
        fields_.push_back(Field{Field::kU32, 4, 4, 0, movie_.size(), 0});
        return WalkTags(headerSize, movie_.size(), 0);
    }

    std::vector<SwfTag> tags;
    std::vector<FlashLink> links;
    std::string error;

    // Marks the links whose texts may be replaced.
    void MarkRewritable() {
        std::vector<std::size_t> points;
        std::vector<std::pair<std::size_t, std::size_t>> numbers;
        for (const Field& field : fields_) {
            points.push_back(field.from);
            points.push_back(field.to);
            numbers.emplace_back(field.at, field.at + field.width);
        }
        std::sort(points.begin(), points.end());
        std::sort(numbers.begin(), numbers.end());
        std::sort(regions_.begin(), regions_.end(),
                  [](const Region& a, const Region& b) { return a.begin < b.begin; });
        for (FlashLink& link : links) {
            const std::size_t begin = link.offset;
            const std::size_t end = link.offset + link.length;
            auto region =
                std::upper_bound(regions_.begin(), regions_.end(), begin,
                                 [](std::size_t at, const Region& r) { return at < r.begin; });
            if (region == regions_.begin() || std::prev(region)->end < end) {
                continue;
            }
            const auto point = std::upper_bound(points.begin(), points.end(), begin);
            if (point != points.end() && *point < end) {
                continue;  // a measured span starts or ends inside the text
            }
            auto number = std::lower_bound(numbers.begin(), numbers.end(),
                                           std::pair{begin >= 8 ? begin - 8 : 0, std::size_t{0}});
            bool overlaps = false;
            for (; number != numbers.end() && number->first < end; ++number) {
                overlaps = overlaps || number->second > begin;
            }
            link.rewritable = !overlaps;
        }
    }

    const std::vector<Field>& Fields() const { return fields_; }

  private:
    bool Fail(std::string text) {
        error = std::move(text);
        return false;
    }

    bool WalkTags(std::size_t begin, std::size_t end, int depth) {
        std::size_t at = begin;
        while (at < end) {
            if (tags.size() >= maxTags_) {
                return Fail("more than " + std::to_string(maxTags_) + " tags");
            }
            if (end - at < 2) {
                return Fail("tag header cut short at byte " + std::to_string(at));
            }
            const std::uint16_t word = ReadU16(movie_, at);
            SwfTag tag;
            tag.code = static_cast<std::uint16_t>(word >> 6);
            tag.headerOffset = at;
            tag.length = word & 0x3F;
            tag.bodyOffset = at + 2;
            tag.depth = depth;
            if (tag.length == 0x3F) {
                if (end - at < 6) {
                    return Fail("long tag header cut short at byte " + std::to_string(at));
                }
                tag.longHeader = true;
                tag.length = ReadU32(movie_, at + 2);
                tag.bodyOffset = at + 6;
            }
            if (tag.length > end - tag.bodyOffset) {
                return Fail("tag " + std::to_string(tag.code) + " at byte " + std::to_string(at) +
                            " is longer than the bytes left");
            }
            const std::size_t bodyEnd = tag.bodyOffset + tag.length;
            tags.push_back(tag);
            Field header{Field::kTagHeader, at,      tag.longHeader ? 6u : 2u,
                         tag.bodyOffset,    bodyEnd, tag.code};
            fields_.push_back(header);
            if (tag.code == kTagDefineSprite && depth < kMaxSpriteDepth) {
                if (tag.length >= 4 && !WalkTags(tag.bodyOffset + 4, bodyEnd, depth + 1)) {
                    return false;
                }
            } else {
                ReadBody(tag, bodyEnd);
            }
            at = bodyEnd;
            if (tag.code == kTagEnd) {
                break;  // the end of the movie, or of a sprite's tags
            }
        }
        return true;
    }

    void ReadBody(const SwfTag& tag, std::size_t bodyEnd) {
        if (rules_ && tag.length > 0) {
            finder_.Find(tag.bodyOffset, bodyEnd, true, links);
        }
        const std::size_t regionCount = regions_.size();
        bool known = true;
        switch (tag.code) {
            case kTagDoAction:
                known = WalkActions(tag.bodyOffset, bodyEnd);
                break;
            case kTagDoInitAction:
                known = tag.length >= 2 && WalkActions(tag.bodyOffset + 2, bodyEnd);
                break;
            case kTagDefineButton2:
                known = WalkButtonActions(tag.bodyOffset, bodyEnd);
                break;
            case kTagDefineEditText:
            case kTagFrameLabel:
            case kTagExportAssets:
            case kTagImportAssets:
            case kTagImportAssets2:
                // Zero-ended strings and counts, no lengths.
                regions_.push_back(Region{tag.bodyOffset, bodyEnd});
                break;
            default:
                break;
        }
        if (!known) {
            regions_.resize(regionCount);
        }
    }

    // Action records up to the end action; false when one does not fit.
    bool WalkActions(std::size_t begin, std::size_t end) {
        std::size_t at = begin;
        while (at < end) {
            const auto code = static_cast<std::uint8_t>(movie_[at]);
            if (code == 0) {
                return true;
            }
            if (code < 0x80) {
                ++at;
                continue;
            }
            if (end - at < 3) {
                return false;
            }
            const std::size_t payload = at + 3;
            const std::size_t next = payload + ReadU16(movie_, at + 1);
            if (next > end) {
                return false;
            }
            fields_.push_back(Field{Field::kU16, at + 1, 2, payload, next, 0});
            regions_.push_back(Region{payload, next});
            const std::size_t length = next - payload;
            const auto block = [&](std::size_t numberAt, std::size_t from) {
                const std::size_t size = ReadU16(movie_, numberAt);
                fields_.push_back(Field{Field::kU16, numberAt, 2, from, from + size, 0});
                return from + size;
            };
            switch (code) {
                case kActionJump:
                case kActionIf:
                    if (length >= 2) {
                        const auto offset = static_cast<std::int16_t>(ReadU16(movie_, payload));
                        const auto target = static_cast<std::int64_t>(next) + offset;
                        if (target >= 0 && static_cast<std::size_t>(target) <= movie_.size()) {
                            fields_.push_back(Field{Field::kS16, payload, 2, next,
                                                    static_cast<std::size_t>(target), 0});
                        }
                    }
                    break;
                case kActionDefineFunction:
                case kActionDefineFunction2:
                    if (length >= 2) {
                        block(next - 2, next);
                    }
                    break;
                case kActionWith:
                    if (length >= 2) {
                        block(payload, next);
                    }
                    break;
                case kActionTry:
                    if (length >= 7) {
                        std::size_t from = block(payload + 1, next);
                        from = block(payload + 3, from);
                        block(payload + 5, from);
                    }
                    break;
                default:
                    break;
            }
            at = next;
        }
        return true;
    }

    // A button's condition actions: the offset to the first, then each one's
    // size, its conditions and its actions.
    bool WalkButtonActions(std::size_t begin, std::size_t end) {
        if (end - begin < 5) {
            return false;
        }
        const std::size_t offsetAt = begin + 3;
        const std::size_t offset = ReadU16(movie_, offsetAt);
        if (offset == 0) {
            return true;
        }
        if (offset > end - offsetAt) {
            return false;
        }
        fields_.push_back(Field{Field::kU16, offsetAt, 2, offsetAt, offsetAt + offset, 0});
        std::size_t at = offsetAt + offset;
        while (at < end) {
            if (end - at < 4) {
                return false;
            }
            const std::size_t size = ReadU16(movie_, at);
            if (size != 0 && (size < 4 || size > end - at)) {
                return false;
            }
            const std::size_t recordEnd = size == 0 ? end : at + size;
            if (size != 0) {
                fields_.push_back(Field{Field::kU16, at, 2, at, recordEnd, 0});
            }
            if (!WalkActions(at + 4, recordEnd)) {
                return false;
            }
            if (size == 0) {
                break;
            }
            at = recordEnd;
        }
        return true;
    }

    std::string_view movie_;
    const FlashScanRules* rules_;
    std::size_t maxTags_;
    FlashScanRules none_;
    CandidateFinder finder_;
    std::vector<Field> fields_;
    std::vector<Region> regions_;
};

// The bytes after the 8-byte header, inflated; false when they do not inflate
// whole (what did is kept) or exceed `maxBytes`.
bool Inflate(std::string_view data, std::size_t maxBytes, std::string& out, std::string& error,
             bool& tooLarge) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        error = "zlib could not start";
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    std::array<char, 65536> chunk{};
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        result = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - stream.avail_out;
        if (out.size() + produced > maxBytes) {
            inflateEnd(&stream);
            tooLarge = true;
            return false;
        }
        out.append(chunk.data(), produced);
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END) {
        error = stream.avail_in == 0 ? "the compressed movie is cut short"
                                     : "the compressed movie does not inflate";
        return false;
    }
    return true;
}

// The header's size through the frame count: the frame rectangle holds four
// numbers of the bit width in its first five bits.
std::size_t HeaderSize(std::string_view movie) {
    if (movie.size() <= kHeaderBytes) {
        return 0;
    }
    const std::size_t bits = static_cast<unsigned char>(movie[kHeaderBytes]) >> 3;
    const std::size_t size = kHeaderBytes + (5 + 4 * bits + 7) / 8 + 4;
    return size <= movie.size() ? size : 0;
}

// Positions after the edits: each edit replaces [begin, end) by `text`.
struct Edit {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

class PositionMap {
  public:
    explicit PositionMap(const std::vector<Edit>& edits) {
        std::int64_t shift = 0;
        for (const Edit& edit : edits) {
            shift += static_cast<std::int64_t>(edit.text.size()) -
                     static_cast<std::int64_t>(edit.end - edit.begin);
            ends_.push_back(edit.end);
            shifts_.push_back(shift);
        }
    }
    // Where a byte at `at` (not inside an edit) lands.
    std::int64_t operator()(std::size_t at) const {
        const auto it = std::upper_bound(ends_.begin(), ends_.end(), at);
        const std::size_t count = static_cast<std::size_t>(it - ends_.begin());
        return static_cast<std::int64_t>(at) + (count == 0 ? 0 : shifts_[count - 1]);
    }

  private:
    std::vector<std::size_t> ends_;
    std::vector<std::int64_t> shifts_;
};

}  // namespace

SwfScan ScanSwf(std::string_view file, const FlashScanRules& rules, std::size_t maxBytes,
                std::size_t maxTags) {
    SwfScan scan;
    if (file.size() < 3 || (file.substr(0, 3) != "FWS" && file.substr(0, 3) != "CWS")) {
        scan.error = "not a Flash movie";
        return scan;
    }
    scan.swf = true;
    scan.compressed = file[0] == 'C';
    if (file.size() < kHeaderBytes) {
        scan.error = "the header is cut short";
        return scan;
    }
    if (scan.compressed) {
        scan.movie.assign("FWS");
        scan.movie.append(file.substr(3, kHeaderBytes - 3));
        std::string inflated;
        bool tooLarge = false;
        Inflate(file.substr(kHeaderBytes), maxBytes > kHeaderBytes ? maxBytes - kHeaderBytes : 0,
                inflated, scan.error, tooLarge);
        if (tooLarge) {
            scan.error = "the movie expands beyond " + std::to_string(maxBytes) + " bytes";
            scan.movie.clear();
            return scan;
        }
        scan.movie.append(inflated);
    } else {
        if (file.size() > maxBytes) {
            scan.error = "the movie is larger than " + std::to_string(maxBytes) + " bytes";
            return scan;
        }
        scan.movie.assign(file);
    }
    scan.headerSize = HeaderSize(scan.movie);
    if (scan.headerSize == 0) {
        if (scan.error.empty()) {
            scan.error = "the header is cut short";
        }
        return scan;
    }
    MovieWalk walk(scan.movie, &rules, maxTags);
    walk.Walk(scan.headerSize);
    if (scan.error.empty()) {
        scan.error = walk.error;
    }
    SortLinks(walk.links);
    walk.MarkRewritable();
    scan.tags = std::move(walk.tags);
    scan.links = std::move(walk.links);
    return scan;
}

bool RewriteSwf(const SwfScan& scan, std::span<const std::string> replacements, std::string& output,
                std::string& error, bool* changed) {
    if (changed) {
        *changed = false;
    }
    if (!scan.swf || !scan.error.empty() || scan.headerSize == 0) {
        error = scan.error.empty() ? "the movie was not read" : scan.error;
        return false;
    }
    if (replacements.size() != scan.links.size()) {
        error = "one replacement is needed for each link";
        return false;
    }
    std::vector<Edit> edits;
    for (std::size_t i = 0; i < scan.links.size(); ++i) {
        const FlashLink& link = scan.links[i];
        if (link.rewritable && replacements[i] != link.text) {
            edits.push_back(Edit{link.offset, link.offset + link.length, replacements[i]});
        }
    }
    if (edits.empty()) {
        return true;
    }
    MovieWalk walk(scan.movie, nullptr, std::numeric_limits<std::size_t>::max());
    if (!walk.Walk(scan.headerSize)) {
        error = walk.error;
        return false;
    }
    const std::vector<Field>& fields = walk.Fields();
    // A short tag header whose body reaches 63 bytes becomes a long one; that
    // lengthens the sprites around it, so this repeats until none is left.
    std::vector<bool> widened(fields.size(), false);
    for (bool again = true; again;) {
        again = false;
        const PositionMap map(edits);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Field& field = fields[i];
            if (field.kind != Field::kTagHeader || field.width != 2 || widened[i]) {
                continue;
            }
            if (map(field.to) - map(field.from) >= 0x3F) {
                widened[i] = true;
                again = true;
                const Edit grow{field.at, field.at + 2, std::string(6, '\0')};
                edits.insert(std::upper_bound(
                                 edits.begin(), edits.end(), grow,
                                 [](const Edit& a, const Edit& b) { return a.begin < b.begin; }),
                             grow);
            }
        }
    }
    const PositionMap map(edits);
    std::string movie;
    movie.reserve(scan.movie.size());
    std::size_t copied = 0;
    for (const Edit& edit : edits) {
        movie.append(scan.movie, copied, edit.begin - copied);
        movie.append(edit.text);
        copied = edit.end;
    }
    movie.append(scan.movie, copied, std::string::npos);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        const std::int64_t value = map(field.to) - map(field.from);
        const auto at = static_cast<std::size_t>(map(field.at));
        switch (field.kind) {
            case Field::kU16:
                if (value < 0 || value > 0xFFFF) {
                    error = "a length at byte " + std::to_string(field.at) + " would not fit";
                    return false;
                }
                WriteLe(movie, at, static_cast<std::uint64_t>(value), 2);
                break;
            case Field::kS16:
                if (value < std::numeric_limits<std::int16_t>::min() ||
                    value > std::numeric_limits<std::int16_t>::max()) {
                    error = "a branch at byte " + std::to_string(field.at) + " would not fit";
                    return false;
                }
                WriteLe(movie, at, static_cast<std::uint16_t>(value), 2);
                break;
            case Field::kU32:
            case Field::kTagHeader:
                if (value < 0 || value > 0xFFFFFFFFLL) {
                    error = "a length at byte " + std::to_string(field.at) + " would not fit";
                    return false;
                }
                if (field.kind == Field::kU32) {
                    WriteLe(movie, at, static_cast<std::uint64_t>(value), 4);
                } else if (field.width == 6 || widened[i]) {
                    WriteLe(movie, at, (static_cast<std::uint64_t>(field.code) << 6) | 0x3F, 2);
                    WriteLe(movie, at + 2, static_cast<std::uint64_t>(value), 4);
                } else {
                    WriteLe(movie, at,
                            (static_cast<std::uint64_t>(field.code) << 6) |
                                static_cast<std::uint64_t>(value),
                            2);
                }
                break;
        }
    }
    // A compressed movie is stored uncompressed: the movie already holds the
    // "FWS" signature and the lengths of the expanded form.
    output = std::move(movie);
    if (changed) {
        *changed = true;
    }
    return true;
}

std::vector<FlashLink> ScanFlashBytes(std::string_view bytes, const FlashScanRules& rules) {
    std::vector<FlashLink> links;
    CandidateFinder finder(bytes, rules);
    finder.Find(0, bytes.size(), false, links);
    SortLinks(links);
    return links;
}

}  // namespace qv
