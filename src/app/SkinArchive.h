// A skin file: a zip archive holding "Skin.inf" (the colours, switches and
// sizes of the window's parts, a profile text of sections and keys) and the
// bitmaps the window draws its toolbars, tabs and backgrounds with. This reads
// the settings and hands out the pictures' bytes; drawing is the window's work.
//
// Every value starts at its default (taken from the system colours the caller
// gives) and keeps it unless the skin file in use sets it. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct SkinColour {
    enum Kind { kRgb, kDefault, kNone } kind = kDefault;
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const SkinColour&) const = default;
    static SkinColour Rgb(std::uint32_t rgb);  // 0xRRGGBB
};

// The window's palette, each 0xRRGGBB.
struct SystemColours {
    std::uint32_t buttonFace, buttonHighlight, buttonShadow, buttonText, window;
};

class SkinArchive {
  public:
    static constexpr int kPictureCount = 25;  // entry indexes 0..24, 0 being "Skin.inf"
    // The entry expected at `index` ("Skin.inf", "SkinPreview.bmp", ...);
    // nullptr out of range.
    static const char* EntryName(int index);

    explicit SkinArchive(SystemColours system);

    // Resets every value to its default and remembers `path`; when `use` and
    // the path is not empty, opens the archive and reads its Skin.inf. False,
    // with Error() set, when the archive cannot be opened or its Skin.inf is
    // missing, unsafe, encrypted, too large or unreadable: the defaults stay.
    bool Load(const std::string& path, bool use);

    const std::string& Path() const { return path_; }
    bool InUse() const { return inUse_; }  // a Skin.inf was read
    // A sentence for the user naming the skin file; empty when all went well.
    const std::string& Error() const { return error_; }

    // Section and key case aside. A key that is not a colour key gives kDefault,
    // one that is not an integer key gives 0.
    SkinColour Colour(std::string_view section, std::string_view key) const;
    int Integer(std::string_view section, std::string_view key) const;
    double Version() const { return version_; }
    // Dialogs draw their background picture when the right pane does.
    bool DialogsUseBackgroundPicture() const;

    // The bytes of picture `index` (1..24). The entry goes through a fresh
    // owner-only temporary folder (prefix "qv") that is removed before this
    // returns. Nothing when no skin is in use, the entry is missing, unsafe,
    // encrypted or too large, or anything fails.
    std::optional<std::vector<unsigned char>> Picture(int index) const;

  private:
    void ResetToDefaults();
    bool Fail(const char* before, const char* after);
    bool ReadSettings();
    void ApplySettings(std::string_view text);

    SystemColours system_;
    std::string path_;
    bool inUse_ = false;
    std::string error_;
    double version_ = 1.0;
    std::vector<SkinColour> colours_;  // by key, see the key table
    std::vector<int> integers_;        // by key, see the key table
};

// One colour value: "#RRGGBB" (hexadecimal digits of either case),
// "CLR_DEFAULT" or "CLR_NONE"; nothing for any other text.
std::optional<SkinColour> ParseSkinColour(std::string_view text);

}  // namespace qv
