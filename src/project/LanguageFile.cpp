/*
 * Reads a language file by random access. Open checks the stream's size, reads the fixed 256-byte
 * header once into the name, three font records and four section offsets, and keeps the stream for
 * later look-ups. Each public look-up takes the mutex and calls LookUpLocked. LookUpLocked walks a
 * section's chain of entries with FindEntry and, for an item, that entry's chain of items with
 * FindItem, reading records with ReadAt and texts with ReadText. A walk that loops, leaves the
 * file or meets a wrong kind reports kBroken, and LookUpLocked then closes the stream, so look-ups
 * return nothing until the next Open. BuildDialogFont merges a font record into a current font.
 */
#include "project/LanguageFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace qv {

namespace {

// Byte layout of the file. The header holds the name at 30, three 44-byte font records from 68 and
// the section offsets from 200. A section header is 16 bytes, an entry record 28 and an item
// record 20.
constexpr std::size_t kHeaderSize = 256;
constexpr std::size_t kNameOffset = 30;
constexpr std::size_t kNameSize = 34;
constexpr std::size_t kFontOffset = 68;
constexpr std::size_t kFontSize = 44;
constexpr std::size_t kFaceSize = 34;
constexpr std::size_t kSectionsOffset = 200;
constexpr std::size_t kSectionHeaderSize = 16;
constexpr std::size_t kEntrySize = 28;
constexpr std::size_t kItemSize = 20;

// Builds the value byte by byte, so the result does not depend on the host's byte order or
// alignment; e.g. bytes 10 00 00 00 give 16.
std::int32_t Le32(const unsigned char* p) {
    const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                            std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    return static_cast<std::int32_t>(v);
}

// A zero-terminated text in a fixed field; a field without a zero is taken whole.
std::string FixedText(const unsigned char* p, std::size_t size) {
    const auto* begin = reinterpret_cast<const char*>(p);
    return std::string(begin, std::find(begin, begin + size, '\0'));
}

// Reads the height at 0 and the weight at 4, one byte each for charset and pitch-and-family at 8
// and 9, then the 34-byte face field from 10, which ends the 44-byte record.
LanguageFont ParseFont(const unsigned char* p) {
    LanguageFont font;
    font.height = Le32(p);
    font.weight = Le32(p + 4);
    font.charset = p[8];
    font.pitchAndFamily = p[9];
    font.face = FixedText(p + 10, kFaceSize);
    return font;
}

// Brent's cycle finder over a chain of offsets: remembers one offset and moves
// it to doubling distances, so a chain that comes back on itself is caught
// within a few rounds of the loop, with no memory per step.
class LoopGuard {
  public:
    // True when `offset` was seen before on this chain.
    bool Revisits(std::int64_t offset) {
        // A revisit shows only when the chain meets the saved offset again; a cycle is caught once
        // the saved offset lies inside it and power_ has grown to at least the cycle's length.
        if (offset == saved_) {
            return true;
        }
        // Trace: the first offset is saved at once (power_ 1 to 2), the third after two more steps
        // (power_ to 4), the seventh after four more, so the saved point moves ever further along
        // the chain.
        if (++steps_ == power_) {
            saved_ = offset;
            power_ *= 2;
            steps_ = 0;
        }
        return false;
    }

  private:
    // The offset saved last; power_ is the step count at which the next one is saved, and steps_
    // counts the steps since the last save.
    std::int64_t saved_ = -1;
    std::uint64_t power_ = 1;
    std::uint64_t steps_ = 0;
};

}  // namespace

bool LanguageFile::Open(const std::filesystem::path& path) {
    // Only a regular file: a FIFO or a device would block or never end.
    std::error_code error;
    std::unique_ptr<std::ifstream> file;
    // The error_code overload reports failure as false instead of throwing, so a missing or
    // unreadable path just leaves file null.
    if (std::filesystem::is_regular_file(path, error)) {
        file = std::make_unique<std::ifstream>(path, std::ios::binary);
    }
    if (!file || !file->is_open()) {
        // A failed open still drops any file opened before, the same as a failure in the stream
        // overload.
        std::lock_guard lock(mutex_);
        Close();
        return false;
    }
    // No lock is held at this point; the stream overload takes mutex_ itself, so the std::mutex is
    // never locked twice.
    return Open(std::move(file));
}

bool LanguageFile::Open(std::unique_ptr<std::istream> in) {
    std::lock_guard lock(mutex_);
    Close();
    // Seeking to the end gives the size through tellg; a stream that cannot seek fails here.
    if (!in || !in->seekg(0, std::ios::end)) {
        return false;
    }
    const std::streamoff size = in->tellg();
    // A file shorter than the header cannot hold one, and kMaxFileSize bounds the length of every
    // walk.
    if (size < static_cast<std::streamoff>(kHeaderSize) ||
        size > static_cast<std::streamoff>(kMaxFileSize)) {
        return false;
    }
    // in_ and size_ are set before the header read because ReadAt checks offsets against them.
    in_ = std::move(in);
    size_ = size;
    unsigned char header[kHeaderSize];
    if (!ReadAt(0, header, sizeof header)) {
        Close();
        return false;
    }
    name_ = FixedText(header + kNameOffset, kNameSize);
    // Three records of 44 bytes at 68, 112 and 156, the last one ending where the section offsets
    // begin.
    for (int i = 0; i < 3; ++i) {
        fonts_[i] = ParseFont(header + kFontOffset + i * kFontSize);
    }
    for (int i = 0; i < 4; ++i) {
        // Offsets at 200, 204, 208 and 212; FindEntry picks the one at kind - 1.
        sections_[i] = Le32(header + kSectionsOffset + i * 4);
    }
    return true;
}

bool LanguageFile::IsOpen() const {
    std::lock_guard lock(mutex_);
    return in_ != nullptr;
}

// Drops only the stream; name_, fonts_ and sections_ keep their values for the header getters.
// Callers hold mutex_.
void LanguageFile::Close() {
    in_.reset();
}

std::optional<std::string> LanguageFile::String(std::int32_t number) {
    std::lock_guard lock(mutex_);
    // Strings share one entry, number 0, whose items are keyed by the string number.
    return LookUpLocked(kStrings, 0, number);
}

std::optional<std::string> LanguageFile::DialogCaption(std::int32_t dialog) {
    std::lock_guard lock(mutex_);
    // With no item, the caption is the entry's own data, which follows its 28-byte record.
    return LookUpLocked(kDialogs, dialog, std::nullopt);
}

std::optional<std::string> LanguageFile::DialogControl(std::int32_t dialog, std::int32_t control) {
    std::lock_guard lock(mutex_);
    return LookUpLocked(kDialogs, dialog, control);
}

std::optional<std::string> LanguageFile::MenuItem(std::int32_t menu, std::int32_t key) {
    std::lock_guard lock(mutex_);
    return LookUpLocked(kMenus, menu, key);
}

std::optional<std::string> LanguageFile::LookUpLocked(Kind kind, std::int32_t number,
                                                      std::optional<std::int32_t> item) {
    if (!in_) {
        return std::nullopt;
    }
    Entry entry;
    Walk walk = FindEntry(kind, number, entry);
    std::string text;
    if (walk == Walk::kFound) {
        if (item) {
            walk = FindItem(entry, *item, text);
        } else if (!ReadText(entry.offset + kEntrySize, entry.dataLength, text)) {
            walk = Walk::kBroken;
        }
    }
    // Only kBroken closes the file; kNotFound leaves it open for other look-ups.
    if (walk == Walk::kBroken) {
        Close();
    }
    if (walk != Walk::kFound) {
        return std::nullopt;
    }
    return text;
}

LanguageFile::Walk LanguageFile::FindEntry(Kind kind, std::int32_t number, Entry& entry) {
    const std::int64_t section = sections_[kind - 1];
    unsigned char header[kSectionHeaderSize];
    // An offset of 0 means the section is absent; this counts as broken, so the file gets closed.
    if (section == 0 || !ReadAt(section, header, sizeof header)) {
        return Walk::kBroken;
    }
    LoopGuard guard;
    // The section header's word at 12 gives the first entry, each entry's word at 24 links to the
    // next, and 0 ends the chain.
    for (std::int64_t offset = Le32(header + 12); offset != 0;) {
        unsigned char raw[kEntrySize];
        // Each entry repeats its kind at byte 0; a mismatch means the chain has left its section.
        if (guard.Revisits(offset) || !ReadAt(offset, raw, sizeof raw) || Le32(raw) != kind) {
            return Walk::kBroken;
        }
        // Entry record: kind at 0, number at 4, item count at 8, data length at 12, first item at
        // 16, next entry at 24.
        if (Le32(raw + 4) == number) {
            entry.offset = offset;
            entry.itemCount = Le32(raw + 8);
            entry.dataLength = Le32(raw + 12);
            entry.firstItem = Le32(raw + 16);
            // No honest file holds more items than 20-byte records fit in it.
            if (entry.itemCount < 0 || entry.itemCount > size_ / std::int64_t{kItemSize}) {
                return Walk::kBroken;
            }
            return Walk::kFound;
        }
        offset = Le32(raw + 24);
    }
    return Walk::kNotFound;
}

LanguageFile::Walk LanguageFile::FindItem(const Entry& entry, std::int32_t number,
                                          std::string& text) {
    LoopGuard guard;
    std::int64_t offset = entry.firstItem;
    // The walk stops after itemCount records even if the chain goes on, or at a 0 link; both end
    // as kNotFound.
    for (std::int32_t visited = 0; visited < entry.itemCount && offset != 0; ++visited) {
        unsigned char raw[kItemSize];
        if (guard.Revisits(offset) || !ReadAt(offset, raw, sizeof raw)) {
            return Walk::kBroken;
        }
        // Item record: number at 4, text length at 8, next item at 16; the text follows the
        // 20-byte record.
        if (Le32(raw + 4) == number) {
            // A found item whose text does not fit the file is broken, not merely missing.
            return ReadText(offset + kItemSize, Le32(raw + 8), text) ? Walk::kFound : Walk::kBroken;
        }
        offset = Le32(raw + 16);
    }
    return Walk::kNotFound;
}

bool LanguageFile::ReadAt(std::int64_t offset, void* data, std::size_t size) {
    // The subtraction runs only once offset lies in [0, size_], so it cannot go negative; e.g.
    // with size_ 300, offset 290 and size 16 the check fails since 10 < 16.
    if (!in_ || offset < 0 || offset > size_ || static_cast<std::uint64_t>(size_ - offset) < size) {
        return false;
    }
    // A failed state left by an earlier short read would make seekg fail, so the flags are cleared
    // first.
    in_->clear();
    if (!in_->seekg(offset)) {
        return false;
    }
    in_->read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    return in_->gcount() == static_cast<std::streamsize>(size);
}

bool LanguageFile::ReadText(std::int64_t offset, std::int32_t length, std::string& text) {
    // The whole data must lie in the file; only its first kMaxText bytes are read.
    if (length < 0 || offset > size_ || length > size_ - offset) {
        return false;
    }
    // The buffer holds at most kMaxText bytes; e.g. a length of 100000 reads 65536 bytes.
    text.assign(std::min<std::size_t>(static_cast<std::size_t>(length), kMaxText), '\0');
    if (!text.empty() && !ReadAt(offset, text.data(), text.size())) {
        return false;
    }
    // Cuts at the first zero byte, so a zero-terminated text loses its terminator and whatever
    // follows it.
    text.resize(std::strlen(text.c_str()));
    return true;
}

std::optional<LanguageFont> BuildDialogFont(const LanguageFont& record, const LanguageFont& current,
                                            const std::string& messageBoxFace) {
    if (record.IsNeutral()) {
        return std::nullopt;
    }
    // Starts from the current font so that each neutral field of the record keeps the current
    // value.
    LanguageFont font = current;
    if (!record.face.empty()) {
        font.face = record.face;
    } else if (record.charset != LanguageFont::kNeutralCharset &&
               record.charset != current.charset && current.face == "MS Sans Serif") {
        font.face = messageBoxFace.empty() ? "Arial" : messageBoxFace;
    }
    if (record.charset != LanguageFont::kNeutralCharset) {
        font.charset = record.charset;
    }
    if (record.height != 0) {
        font.height = record.height;
    }
    if (record.weight != 0) {
        font.weight = record.weight;
    }
    if (record.pitchAndFamily != 0) {
        font.pitchAndFamily = record.pitchAndFamily;
    }
    return font;
}

}  // namespace qv
