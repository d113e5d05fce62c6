/*
 * Reads a skin archive's Skin.inf into per-key colour and integer slots and extracts its bitmaps
 * on demand. Each setting is a row of kKeys: its position indexes both colours_ and integers_, and
 * its Role picks the default that ResetToDefaults writes from the caller's system colours. Load
 * resets the values, then ReadSettings opens the zip, finds Skin.inf with FindPictureEntry, copies
 * it out through a scratch folder with ExtractBytes, and ApplySettings parses the profile text
 * over the defaults. Picture later reopens the archive by path and takes one bitmap the same way,
 * so no archive stays open between calls.
 */
#include "app/SkinArchive.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "export/ZipArchive.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

// Skin.inf may be at most 1 MiB (1 << 20 = 1048576 bytes), checked both when it is extracted and
// when ReadBounded reads it back.
constexpr std::uint64_t kSettingsLimit = 1ULL << 20;  // Skin.inf
// Each bitmap may be at most 32 MiB (32 << 20 = 33554432 bytes); a larger one makes Picture return
// nothing.
constexpr std::uint64_t kPictureLimit = 32ULL << 20;  // one bitmap

// A name's position is its picture index in Picture and FindPictureEntry: 0 is Skin.inf, 1 to 24
// are bitmaps. FindPictureEntry first tries the archive entry at the same position, so an archive
// listing its entries in this order is matched without a lookup. The array length is fixed by
// kPictureCount.
constexpr const char* kEntryNames[SkinArchive::kPictureCount] = {
    "Skin.inf",
    "SkinPreview.bmp",
    "ToolbarBkgrnd.bmp",
    "MainToolbar.bmp",
    "MainToolbarDisabled.bmp",
    "MainToolbarHot.bmp",
    "MenuBkgrnd.bmp",
    "MenuIcons.bmp",
    "MenuIconsDisabled.bmp",
    "TreeToolbar.bmp",
    "TreeToolbarDisabled.bmp",
    "TreeToolbarHot.bmp",
    "BrowserToolbar.bmp",
    "BrowserToolbarDisabled.bmp",
    "BrowserToolbarHot.bmp",
    "TabContents.bmp",
    "TabLogfile.bmp",
    "TabBrowser.bmp",
    "TabDownloadInfo.bmp",
    "TabProjects.bmp",
    "LPaneBkgrnd.bmp",
    "RPaneBkgrnd.bmp",
    "PlotBkgrnd.bmp",
    "DialogBkgrnd.bmp",
    "DownloadInfoBkgrnd.bmp",
};

// Where a key's default comes from. Integers (switches and sizes) start at 0.
// Colour keys follow their names:
//   faces, backgrounds (Bkgrnd, DisBkgrnd, CheckBkgrnd, PlotBkgrnd, BmpBkgrnd,
//     HeaderBkgrnd) and transparent keys (TranspColor)  -> button face
//   Hilite, Emboss                                      -> button highlight
//   Shadow, TextShadow, Dark, Frame                     -> button shadow
//   Text (HiliteText, DisText, EditText, ListText...),
//     Mark, PlotGrid, PlotLine                          -> button text
//   "Right Pane.Download Info" ListBkgrndColor,
//     "Dialogs" EditBkgrndColor                         -> window
//   "Status Bar" BkgrndColor                            -> CLR_DEFAULT
//   TimeElapsedColor 102,51,153; TimeRemainColor 0,128,0 (fixed)
enum class Role {
    // Switches and sizes: stored in integers_ with default 0; the row's colour slot stays unused.
    kInteger,
    kFace,
    kHighlight,
    kShadow,
    kText,
    kWindow,
    // Keeps SkinColour{}, whose kind is kDefault, so no system colour is taken.
    kDefault,
    // Fixed colours rather than system ones: 0x663399 is 102,51,153 and 0x008000 is 0,128,0.
    kElapsed,
    kRemaining
};

// One setting: the profile section and key it is read from, both matched case aside, and the role
// that says whether it lands in integers_ or colours_ and what its default is.
struct KeySpec {
    std::string_view section;
    std::string_view key;
    Role role;
};

// Every setting read from Skin.inf. A row's position is its slot in both colours_ and integers_,
// so each row owns one of each and uses only the one its role picks. A key missing from this table
// is ignored by ApplySettings and reads as kDefault or 0 through Colour and Integer. KeyIndex
// returns the first matching row.
constexpr KeySpec kKeys[] = {
    {"Toolbar", "BkgrndColor", Role::kFace},
    {"Toolbar", "UseBkgrndBmp", Role::kInteger},
    {"Toolbar", "UseImageBmps", Role::kInteger},
    {"Toolbar", "ButtonWidth", Role::kInteger},
    {"Toolbar", "ButtonHeight", Role::kInteger},
    {"Toolbar", "NumButtons", Role::kInteger},
    {"Toolbar", "TranspColor", Role::kFace},
    {"Toolbar", "HiliteColor", Role::kHighlight},
    {"Toolbar", "ShadowColor", Role::kShadow},

    {"Menu", "BkgrndColor", Role::kFace},
    {"Menu", "UseBkgrndBmp", Role::kInteger},
    {"Menu", "UseTbBmp", Role::kInteger},
    {"Menu", "UseImageBmps", Role::kInteger},
    {"Menu", "ButtonWidth", Role::kInteger},
    {"Menu", "ButtonHeight", Role::kInteger},
    {"Menu", "NumButtons", Role::kInteger},
    {"Menu", "HiliteColor", Role::kHighlight},
    {"Menu", "ShadowColor", Role::kShadow},

    {"Popup Menu", "BkgrndColor", Role::kFace},
    {"Popup Menu", "HiliteColor", Role::kHighlight},
    {"Popup Menu", "ShadowColor", Role::kShadow},
    {"Popup Menu", "EmbossColor", Role::kHighlight},
    {"Popup Menu", "TranspColor", Role::kFace},
    {"Popup Menu", "CheckBkgrndColor", Role::kFace},
    {"Popup Menu", "TextColor", Role::kText},
    {"Popup Menu", "HiliteTextColor", Role::kText},
    {"Popup Menu", "DisTextColor", Role::kText},
    {"Popup Menu", "TextShadowColor", Role::kShadow},

    {"Status Bar", "BkgrndColor", Role::kDefault},

    {"Splitter", "FaceColor", Role::kFace},
    {"Splitter", "HiliteColor", Role::kHighlight},
    {"Splitter", "ShadowColor", Role::kShadow},
    {"Splitter", "TextColor", Role::kText},
    {"Splitter", "FrameColor", Role::kShadow},

    {"Left Pane", "BkgrndColor", Role::kFace},
    {"Left Pane", "UseBkgrndBmp", Role::kInteger},

    {"Left Pane.Tab", "BkgrndColor", Role::kFace},
    {"Left Pane.Tab", "DisBkgrndColor", Role::kFace},
    {"Left Pane.Tab", "HiliteColor", Role::kHighlight},
    {"Left Pane.Tab", "ShadowColor", Role::kShadow},
    {"Left Pane.Tab", "DarkColor", Role::kShadow},
    {"Left Pane.Tab", "TextColor", Role::kText},
    {"Left Pane.Tab", "DisTextColor", Role::kText},
    {"Left Pane.Tab", "UseImageBmps", Role::kInteger},
    {"Left Pane.Tab", "TranspColor", Role::kFace},

    {"Left Pane.Tree", "BkgrndColor", Role::kFace},
    {"Left Pane.Tree", "TextColor", Role::kText},
    {"Left Pane.Tree", "MarkColor", Role::kText},

    {"Left Pane.Toolbar", "UseImageBmps", Role::kInteger},
    {"Left Pane.Toolbar", "ButtonWidth", Role::kInteger},
    {"Left Pane.Toolbar", "ButtonHeight", Role::kInteger},
    {"Left Pane.Toolbar", "NumButtons", Role::kInteger},
    {"Left Pane.Toolbar", "TranspColor", Role::kFace},
    {"Left Pane.Toolbar", "HiliteColor", Role::kHighlight},
    {"Left Pane.Toolbar", "ShadowColor", Role::kShadow},

    {"Right Pane", "BkgrndColor", Role::kFace},
    {"Right Pane", "UseBkgrndBmp", Role::kInteger},

    {"Right Pane.Tab", "BkgrndColor", Role::kFace},
    {"Right Pane.Tab", "DisBkgrndColor", Role::kFace},
    {"Right Pane.Tab", "HiliteColor", Role::kHighlight},
    {"Right Pane.Tab", "ShadowColor", Role::kShadow},
    {"Right Pane.Tab", "DarkColor", Role::kShadow},
    {"Right Pane.Tab", "TextColor", Role::kText},
    {"Right Pane.Tab", "DisTextColor", Role::kText},
    {"Right Pane.Tab", "UseImageBmps", Role::kInteger},
    {"Right Pane.Tab", "TranspColor", Role::kFace},

    {"Right Pane.Toolbar", "UseImageBmps", Role::kInteger},
    {"Right Pane.Toolbar", "ButtonWidth", Role::kInteger},
    {"Right Pane.Toolbar", "ButtonHeight", Role::kInteger},
    {"Right Pane.Toolbar", "NumButtons", Role::kInteger},
    {"Right Pane.Toolbar", "TranspColor", Role::kFace},
    {"Right Pane.Toolbar", "HiliteColor", Role::kHighlight},
    {"Right Pane.Toolbar", "ShadowColor", Role::kShadow},

    {"Right Pane.Download Info", "BkgrndColor", Role::kFace},
    {"Right Pane.Download Info", "UseBkgrndBmp", Role::kInteger},
    {"Right Pane.Download Info", "TextColor", Role::kText},
    {"Right Pane.Download Info", "EditTextColor", Role::kText},
    {"Right Pane.Download Info", "PlotBkgrndColor", Role::kFace},
    {"Right Pane.Download Info", "UsePlotBkgrndBmp", Role::kInteger},
    {"Right Pane.Download Info", "PlotGridColor", Role::kText},
    {"Right Pane.Download Info", "PlotLineColor", Role::kText},
    {"Right Pane.Download Info", "TimeElapsedColor", Role::kElapsed},
    {"Right Pane.Download Info", "TimeRemainColor", Role::kRemaining},
    {"Right Pane.Download Info", "ListBkgrndColor", Role::kWindow},
    {"Right Pane.Download Info", "ListTextColor", Role::kText},

    {"Dialogs", "BkgrndColor", Role::kFace},
    {"Dialogs", "EditBkgrndColor", Role::kWindow},
    {"Dialogs", "TextColor", Role::kText},
    {"Dialogs", "BmpBkgrndColor", Role::kFace},
    {"Dialogs", "BmpTextColor", Role::kText},
    {"Dialogs", "HeaderBkgrndColor", Role::kFace},
    {"Dialogs", "HeaderTextColor", Role::kText},
};
// The number of rows: the size of colours_ and integers_, and the value KeyIndex returns when a
// key is not found.
constexpr std::size_t kKeyCount = std::size(kKeys);

// The skin's version is read from [General] Version, outside the key table, into version_.
constexpr std::string_view kVersionSection = "General";
constexpr std::string_view kVersionKey = "Version";

// ASCII-only lowering. Unlike std::tolower, it ignores the locale and accepts negative char
// values, so the bytes of UTF-8 text pass through unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares lengths first, then byte by byte with ASCII case folded: "Left Pane" matches "LEFT
// PANE" but not "Left  Pane".
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// A lowered copy, used to build the map keys in ApplySettings so that stored names and lookups
// meet in one case.
std::string Folded(std::string_view text) {
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(), Lower);
    return folded;
}

// Strips spaces, tabs, CR, LF, form feeds and vertical tabs from both ends; all-blank text gives
// an empty view. For example, " Key \r" gives "Key", which is how lines of a CRLF file lose their
// CR.
std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The value of one hexadecimal digit of either case, or -1 for any other char; ParseSkinColour
// rejects the whole colour on -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = Lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A whole decimal int, or nothing. A leading '+' is dropped because std::from_chars does not
// accept one. The rest must be consumed entirely and fit in an int, so "12px", "" and
// "99999999999" all give nothing and the caller keeps its default.
std::optional<int> ParseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) {
        return std::nullopt;
    }
    return value;
}

// Follows ParseInteger's rules for a double, and also refuses infinities and NaN, which from_chars
// accepts as "inf" or "nan". "1.5" gives 1.5.
std::optional<double> ParseReal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The index of the key, case aside; kKeyCount when there is none.
std::size_t KeyIndex(std::string_view section, std::string_view key) {
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        if (SameText(kKeys[i].section, section) && SameText(kKeys[i].key, key)) {
            return i;
        }
    }
    return kKeyCount;
}

// A folder of its own in the system's temporary folder, readable by its owner
// alone, removed with what it holds when the object goes.
class ScratchFolder {
  public:
    // mkdtemp replaces the six X's in place with a unique suffix and creates the folder with mode
    // 0700. If any step fails, path_ stays empty, Made() is false and nothing is removed later.
    ScratchFolder() {
        std::error_code ec;
        // The error_code overload makes an unknown temporary folder a failure instead of an
        // exception.
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) {
            return;
        }
        std::string pattern = (base / "qvskin-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path_ = std::move(pattern);
        }
    }
    // Removes the folder and everything in it; the error_code form keeps the destructor from
    // throwing.
    ~ScratchFolder() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    // Copying is disabled so that two objects never remove the same folder.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool Made() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Reads a file of at most `limit` bytes; nothing when it is larger or unreadable.
std::optional<std::vector<unsigned char>> ReadBounded(const std::string& path,
                                                      std::uint64_t limit) {
    // Binary mode returns the bytes unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    char buffer[65536];
    // Reads in 64 KiB chunks and checks each chunk against the limit before appending it, so never
    // more than `limit` bytes are held; a file of exactly `limit` bytes is accepted.
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (bytes.size() + got > limit) {
            return std::nullopt;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    // Reaching end of file also sets failbit, so only badbit marks a real read error.
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// FindPictureEntry's outcomes: a usable entry, no entry of that exact name, or an entry of that
// name that is encrypted.
enum class Found { kEntry, kMissing, kEncrypted };

// The entry for table position `index`: the one at that position when its
// name is the expected one (case aside, '\' as '/'), else the expected name
// looked up. Only an entry whose whole name is the expected name is taken, so
// names with folders, "..", a root or a drive never are.
Found FindPictureEntry(const ZipArchive& zip, int index, std::int64_t& entry) {
    const std::string_view wanted = kEntryNames[index];
    auto matches = [&](std::int64_t at) {
        std::string name = zip.EntryName(at);
        std::replace(name.begin(), name.end(), '\\', '/');
        return SameText(name, wanted);
    };
    // Tries the entry at the same position first, and looks the name up in the archive only when
    // that position is absent or holds another name.
    entry = index < zip.EntryCount() && matches(index) ? index
                                                       : zip.FindEntry(std::string(wanted), false);
    // The looked-up entry is checked again with matches, so whatever FindEntry returns, only an
    // entry whose full name equals the wanted name case aside (after '\' becomes '/') passes. A
    // negative index means there is none.
    if (entry < 0 || !matches(entry)) {
        return Found::kMissing;
    }
    return zip.IsEncrypted(entry) ? Found::kEncrypted : Found::kEntry;
}

// Extracts `entry` into a scratch folder and reads it back, within `limit`.
std::optional<std::vector<unsigned char>> ExtractBytes(ZipArchive& zip, std::int64_t entry,
                                                       std::uint64_t limit) {
    // The entry goes to disk inside a fresh owner-only folder. The folder and the file are removed
    // when scratch goes out of scope, after the bytes have been read back.
    ScratchFolder scratch;
    if (!scratch.Made()) {
        return std::nullopt;
    }
    // The archive's limits are set to `limit` before extracting, and ReadBounded checks the size
    // again on the file on disk.
    zip.SetLimits(ZipLimits{limit, limit});
    // A fixed file name, so the entry's own name never becomes part of a path on disk.
    const std::string name = "qvskinentry";
    if (!zip.ExtractEntry(entry, scratch.Path(), false, name)) {
        return std::nullopt;
    }
    return ReadBounded(scratch.Path() + "/" + name, limit);
}

}  // namespace

// Splits 0xRRGGBB into its bytes: 0x663399 gives red 102, green 51, blue 153.
SkinColour SkinColour::Rgb(std::uint32_t rgb) {
    SkinColour colour;
    colour.kind = kRgb;
    colour.red = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
    colour.green = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
    colour.blue = static_cast<std::uint8_t>(rgb & 0xFF);
    return colour;
}

std::optional<SkinColour> ParseSkinColour(std::string_view text) {
    // Both names are matched case aside, so "clr_none" is accepted too. Blanks are not trimmed
    // here; ApplySettings trims values before passing them.
    if (SameText(text, "CLR_DEFAULT")) {
        return SkinColour{SkinColour::kDefault};
    }
    if (SameText(text, "CLR_NONE")) {
        return SkinColour{SkinColour::kNone};
    }
    // Any other value must be exactly '#' and six hex digits: "#FF8000" becomes 0xFF8000 (255,
    // 128, 0), while "#FFF" or "FF8000" give nothing.
    if (text.size() != 7 || text.front() != '#') {
        return std::nullopt;
    }
    std::uint32_t rgb = 0;
    for (char c : text.substr(1)) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        // Each digit shifts the value left by four bits, so six digits fill exactly 24 bits.
        rgb = (rgb << 4) | static_cast<std::uint32_t>(digit);
    }
    return SkinColour::Rgb(rgb);
}

const char* SkinArchive::EntryName(int index) {
    return index >= 0 && index < kPictureCount ? kEntryNames[index] : nullptr;
}

// Fills colours_ and integers_ at once, so Colour and Integer give defaults before any Load.
SkinArchive::SkinArchive(SystemColours system) : system_(system) {
    ResetToDefaults();
}

// Sets version_ back to 1.0, every integer to 0 and every colour slot to SkinColour{} (kind
// kDefault), then gives each colour key the colour its role names. kDefault keys, and the unused
// colour slots of integer keys, keep kDefault.
void SkinArchive::ResetToDefaults() {
    version_ = 1.0;
    colours_.assign(kKeyCount, SkinColour{});
    integers_.assign(kKeyCount, 0);
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        switch (kKeys[i].role) {
            case Role::kInteger:
            case Role::kDefault:
                break;
            case Role::kFace:
                colours_[i] = SkinColour::Rgb(system_.buttonFace);
                break;
            case Role::kHighlight:
                colours_[i] = SkinColour::Rgb(system_.buttonHighlight);
                break;
            case Role::kShadow:
                colours_[i] = SkinColour::Rgb(system_.buttonShadow);
                break;
            case Role::kText:
                colours_[i] = SkinColour::Rgb(system_.buttonText);
                break;
            case Role::kWindow:
                colours_[i] = SkinColour::Rgb(system_.window);
                break;
            case Role::kElapsed:
                colours_[i] = SkinColour::Rgb(0x663399);
                break;
            case Role::kRemaining:
                colours_[i] = SkinColour::Rgb(0x008000);
                break;
        }
    }
}

// Builds the user's message with the path between the two parts: the path "/s/x.zip" gives "The
// skin file '/s/x.zip' cannot be opened." It always returns false so that callers can return its
// result directly.
bool SkinArchive::Fail(const char* before, const char* after) {
    error_ = std::string(before) + path_ + after;
    return false;
}

// The path is kept and inUse_ cleared before anything else, so after a failed Load no skin is in
// use and Path() names the new file.
bool SkinArchive::Load(const std::string& path, bool use) {
    path_ = path;
    inUse_ = false;
    error_.clear();
    try {
        ResetToDefaults();
        // Not using a skin, or having no path, counts as success: the defaults are in effect and
        // InUse() is false.
        if (!use || path.empty()) {
            return true;
        }
        return ReadSettings();
    } catch (...) {
        ResetToDefaults();
        inUse_ = false;
        return Fail("The skin file '", "' cannot be read.");
    }
}

bool SkinArchive::ReadSettings() {
    ZipArchive zip;
    std::error_code ec;
    // The error_code form of is_regular_file keeps a missing path or a folder from throwing; both
    // fail here before the zip is opened.
    if (!fs::is_regular_file(path_, ec) || !zip.Open(path_)) {
        return Fail("The skin file '", "' cannot be opened.");
    }
    std::int64_t entry = -1;
    switch (FindPictureEntry(zip, 0, entry)) {
        case Found::kMissing:
            return Fail("The skin file '", "' has no Skin.inf.");
        case Found::kEncrypted:
            return Fail("The skin file '", "' holds an encrypted Skin.inf, which cannot be read.");
        case Found::kEntry:
            break;
    }
    // Skin.inf is taken within 1 MiB; a damaged entry and an oversized one fail alike.
    const auto bytes = ExtractBytes(zip, entry, kSettingsLimit);
    if (!bytes) {
        return Fail("The skin file '",
                    "' holds a Skin.inf that cannot be read: it is damaged or larger than 1 MiB.");
    }
    ApplySettings(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // Set only after the settings are applied, so InUse() being true means a Skin.inf was read.
    inUse_ = true;
    return true;
}

// The profile text: "[Section]" lines and "Key=Value" lines below them, names
// case aside, the first value of a key the one that counts, other lines
// skipped. A value that does not parse leaves the default.
void SkinArchive::ApplySettings(std::string_view text) {
    // A UTF-8 byte order mark at the start is skipped, so the first line's section header still
    // begins with '['.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    // The values point into `text`, which outlives the map. Keys join the folded section and key
    // with '\n', which no line can contain, so no two section and key pairs share a map key.
    std::map<std::string, std::string_view> values;  // "section\nkey", folded
    std::string section;
    // Lines before the first section header are skipped.
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        // Moves past the line and its '\n'; the last line needs no trailing newline.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) {
            continue;
        }
        // A "[Name]" line sets the section, trimmed and folded, and any text after ']' is ignored.
        // A '[' line without ']' is skipped and the current section stays.
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close != std::string_view::npos) {
                section = Folded(Trimmed(line.substr(1, close - 1)));
                inSection = true;
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = Trimmed(line.substr(0, equals));
        if (!key.empty()) {
            // emplace leaves an existing entry alone, so the first value of a repeated key wins.
            values.emplace(section + '\n' + Folded(key), Trimmed(line.substr(equals + 1)));
        }
    }

    auto find = [&](std::string_view sectionName, std::string_view key) {
        const auto it = values.find(Folded(sectionName) + '\n' + Folded(key));
        return it == values.end() ? std::optional<std::string_view>() : it->second;
    };
    // A Version that does not parse as a finite number keeps 1.0.
    if (const auto value = find(kVersionSection, kVersionKey)) {
        version_ = ParseReal(*value).value_or(version_);
    }
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const auto value = find(kKeys[i].section, kKeys[i].key);
        if (!value) {
            continue;
        }
        if (kKeys[i].role == Role::kInteger) {
            // Only the table's keys are applied, and a value that fails to parse keeps the
            // default: "TextColor=red" leaves the system text colour.
            integers_[i] = ParseInteger(*value).value_or(integers_[i]);
        } else {
            colours_[i] = ParseSkinColour(*value).value_or(colours_[i]);
        }
    }
}

SkinColour SkinArchive::Colour(std::string_view section, std::string_view key) const {
    const std::size_t i = KeyIndex(section, key);
    // Unknown keys and integer keys give SkinColour{}, whose kind is kDefault.
    return i < kKeyCount && kKeys[i].role != Role::kInteger ? colours_[i] : SkinColour{};
}

int SkinArchive::Integer(std::string_view section, std::string_view key) const {
    const std::size_t i = KeyIndex(section, key);
    return i < kKeyCount && kKeys[i].role == Role::kInteger ? integers_[i] : 0;
}

bool SkinArchive::DialogsUseBackgroundPicture() const {
    // Reads the right pane's "UseBkgrndBmp" switch; any nonzero value counts as on.
    return Integer("Right Pane", "UseBkgrndBmp") != 0;
}

std::optional<std::vector<unsigned char>> SkinArchive::Picture(int index) const {
    // Index 0 is Skin.inf and is refused, as is every index when no Skin.inf was read.
    if (!inUse_ || index < 1 || index >= kPictureCount) {
        return std::nullopt;
    }
    // The archive is opened again from path_ on each call, and any exception gives nothing, so a
    // failure here never changes the object.
    try {
        ZipArchive zip;
        std::error_code ec;
        if (!fs::is_regular_file(path_, ec) || !zip.Open(path_)) {
            return std::nullopt;
        }
        std::int64_t entry = -1;
        if (FindPictureEntry(zip, index, entry) != Found::kEntry) {
            return std::nullopt;
        }
        return ExtractBytes(zip, entry, kPictureLimit);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace qv
