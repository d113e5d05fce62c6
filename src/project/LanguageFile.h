// A language file (.qvg): translated texts for the string table, the dialogs and
// the menus, and a font for dialogs. The file is opened once and kept open; every
// look-up walks it on disk under one lock. Any failed read, any record that does
// not fit the file and a missing section close the file for good, after which
// every look-up fails and the caller uses its built-in texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

// A font record of the header. A field holding its neutral value leaves that
// property of the current font unchanged.
struct LanguageFont {
    static constexpr std::uint8_t kNeutralCharset = 1;

    std::int32_t height = 0;
    std::int32_t weight = 0;
    std::uint8_t charset = kNeutralCharset;
    std::uint8_t pitchAndFamily = 0;
    std::string face;

    bool IsNeutral() const {
        return height == 0 && weight == 0 && charset == kNeutralCharset && pitchAndFamily == 0 &&
               face.empty();
    }
    bool operator==(const LanguageFont&) const = default;
};

class LanguageFile {
  public:
    // Section kinds, also the index of the section's offset in the header.
    enum Kind : std::int32_t { kMenus = 1, kDialogs = 2, kStrings = 3 };
    // Longest text a look-up returns; longer data is cut there.
    static constexpr std::size_t kMaxText = 64 * 1024;
    // Largest file opened. Every look-up walks the file, so a far larger one
    // (real ones hold well under a megabyte) would stall the program.
    static constexpr std::int64_t kMaxFileSize = 8 * 1024 * 1024;

    LanguageFile() = default;
    LanguageFile(const LanguageFile&) = delete;
    LanguageFile& operator=(const LanguageFile&) = delete;

    // Opens the file for reading (other readers and writers are not kept out) and
    // reads its header. A file that is not a regular one, or is larger than
    // kMaxFileSize, is not opened. On failure no file is open.
    bool Open(const std::filesystem::path& path);
    // The same over a seekable stream, e.g. bytes held in memory.
    bool Open(std::unique_ptr<std::istream> in);

    bool IsOpen() const;

    // Header fields, as read by Open; they stay readable after the file closed.
    const std::string& LanguageName() const { return name_; }
    // Font record 2, the font of translated dialogs and panels.
    const LanguageFont& DialogFontRecord() const { return fonts_[1]; }
    // Font records 1 to 3.
    const LanguageFont& FontRecord(int index) const { return fonts_[index - 1]; }

    // Each gives the text, or nothing when it is not in the file or the file is closed.
    std::optional<std::string> String(std::int32_t number);
    std::optional<std::string> DialogCaption(std::int32_t dialog);
    std::optional<std::string> DialogControl(std::int32_t dialog, std::int32_t control);
    // `key`: a command number, or -(n + 1) for the n-th pop-up of the menu.
    std::optional<std::string> MenuItem(std::int32_t menu, std::int32_t key);

  private:
    struct Entry {
        std::int64_t offset = 0;
        std::int32_t itemCount = 0;
        std::int32_t dataLength = 0;
        std::int32_t firstItem = 0;
    };
    enum class Walk { kFound, kNotFound, kBroken };

    // All of these run with mutex_ held.
    std::optional<std::string> LookUpLocked(Kind kind, std::int32_t entry,
                                            std::optional<std::int32_t> item);
    Walk FindEntry(Kind kind, std::int32_t number, Entry& entry);
    Walk FindItem(const Entry& entry, std::int32_t number, std::string& text);
    bool ReadAt(std::int64_t offset, void* data, std::size_t size);
    bool ReadText(std::int64_t offset, std::int32_t length, std::string& text);
    void Close();

    mutable std::mutex mutex_;
    std::unique_ptr<std::istream> in_;
    std::int64_t size_ = 0;
    std::string name_;
    LanguageFont fonts_[3];
    std::int32_t sections_[4] = {};
};

// The font for translated dialogs: nothing when the record is all neutral,
// otherwise `current` with the record's non-neutral fields put in. When the
// record names no face but a different character set and `current` is the old
// default face "MS Sans Serif", the face becomes `messageBoxFace` (or "Arial"
// when that is empty), so that the new character set has glyphs.
std::optional<LanguageFont> BuildDialogFont(const LanguageFont& record, const LanguageFont& current,
                                            const std::string& messageBoxFace);

}  // namespace qv
