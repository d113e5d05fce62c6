// Skin files: the settings of Skin.inf with their defaults, the pictures, and
// hostile archives refused without a file written outside the test's folder.
#include "app/SkinArchive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "export/ZipArchive.h"
#include "support/FileTesting.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace qv {

// Found by the test's printer for the colours of failed checks.
void PrintTo(const SkinColour& colour, std::ostream* out) {
    // The kind indexes this array, so its order must match the order of SkinColour's kind
    // enumerators: rgb first, then the framework default, then none.
    static constexpr const char* kKinds[] = {"rgb", "CLR_DEFAULT", "CLR_NONE"};
    *out << kKinds[colour.kind];
    // Only an rgb colour has channels worth printing. The int{} conversion makes each channel
    // print as a number, so 0x66 shows as 102.
    if (colour.kind == SkinColour::kRgb) {
        *out << "(" << int{colour.red} << "," << int{colour.green} << "," << int{colour.blue}
             << ")";
    }
}

namespace {

namespace fs = std::filesystem;

// The five system colours all differ, so a check that gets the wrong system default fails instead
// of passing by chance.
constexpr SystemColours kSystem{0xD4D0C8, 0xFFFFFE, 0x808081, 0x010203, 0xFAFAF9};

// This is the expected default for the background colour keys that fall back to the button face.
SkinColour Face() {
    return SkinColour::Rgb(kSystem.buttonFace);
}
// This is the expected default for most text colour keys, including those whose value in the file
// does not parse.
SkinColour Text() {
    return SkinColour::Rgb(kSystem.buttonText);
}

// A Skin.inf that changes values the hostile cases must not reach.
constexpr const char* kRedToolbar = "[General]\nVersion=9\n[Toolbar]\nBkgrndColor=#FF0000\n";

// Archives whose entry names zipfile writes as given, and one whose Skin.inf
// inflates far past what its headers declare.
constexpr const char* kMakeHostile = R"PY(
import os, sys, zipfile

out = sys.argv[1]
inf = b"[General]\nVersion=9\n[Toolbar]\nBkgrndColor=#FF0000\n"

def write(name, entries):
    path = os.path.join(out, name)
    with zipfile.ZipFile(path, "w") as z:
        for stored, data in entries:
            info = zipfile.ZipInfo(stored, (2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return path

write("dotdot.zip", [("../Skin.inf", inf)])
write("absolute.zip", [("/abs/Skin.inf", inf)])
write("nested.zip", [("sub/../../Skin.inf", inf)])
write("picture-dotdot.zip", [("Skin.inf", inf), ("../TabBrowser.bmp", b"BM outside")])

path = write("liar.zip", [("Skin.inf", inf + b";" * (2 << 20))])
raw = bytearray(open(path, "rb").read())
real = (len(inf) + (2 << 20)).to_bytes(4, "little")
assert raw[22:26] == real
raw[22:26] = (100).to_bytes(4, "little")
cd = raw.rindex(b"PK\x01\x02")
assert raw[cd + 24:cd + 28] == real
raw[cd + 24:cd + 28] = (100).to_bytes(4, "little")
open(path, "wb").write(raw)
)PY";

// The test's folder: `skins` holds the archives, `tmp` is the temporary
// folder the code under test sees.
class SkinArchiveTest : public ::testing::Test {
  protected:
    // TMPDIR already points at Tmp() from construction, but the folder only exists once this runs.
    void SetUp() override {
        fs::create_directories(Skins());
        fs::create_directories(Tmp());
    }

    fs::path Skins() const { return root_.Path() / "skins"; }
    fs::path Tmp() const { return root_.Path() / "tmp"; }

    // Writes an archive of `entries` (stored name, bytes); the entries from
    // `encryptFrom` on are encrypted.
    std::string MakeSkin(const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& entries,
                         std::size_t encryptFrom = SIZE_MAX) {
        // Each archive gets its own staging folder, so building several archives in one test never
        // mixes their sources.
        const fs::path sources = root_.Path() / ("src-" + name);
        fs::create_directories(sources);
        const std::string path = (Skins() / name).string();
        ZipArchive zip;
        EXPECT_TRUE(zip.Create(path)) << zip.Error();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // From this index on, every entry is encrypted. With the default SIZE_MAX, the index
            // is never reached and nothing is encrypted.
            if (i == encryptFrom) {
                zip.SetPassword("skin password");
            }
            // The local file is named by its index, and the stored name comes only from the pair.
            // This lets entries hold names such as "sub/TabBrowser.bmp" without making that
            // folder.
            const fs::path local = sources / std::to_string(i);
            test::Write(local, entries[i].second);
            EXPECT_TRUE(zip.AddFile(local.string(), entries[i].first)) << zip.Error();
        }
        EXPECT_TRUE(zip.Close(false)) << zip.Error();
        // Only the archive stays behind, so the file listings the tests compare hold no staging
        // files.
        fs::remove_all(sources);
        return path;
    }

    // root_ must be declared before tmpdir_. tmpdir_'s initializer calls Tmp(), which reads root_,
    // and the reverse destruction order restores TMPDIR before the folder goes.
    test::TempDir root_;
    test::ScopedEnv tmpdir_{"TMPDIR", Tmp().c_str()};
};

// A picture's bytes as text, or their count when they are many.
std::string Bytes(const std::optional<std::vector<unsigned char>>& bytes) {
    if (!bytes) {
        return "(nothing)";
    }
    // The 100000-byte dialog picture prints as "(100000 bytes)" instead of flooding a failure
    // message.
    return bytes->size() > 100 ? "(" + std::to_string(bytes->size()) + " bytes)"
                               : std::string(bytes->begin(), bytes->end());
}

// A colour is '#' and exactly six hex digits in either case, or one of the two CLR_ names spelled
// exactly. Signs, prefixes, five or seven digits, and colour words all give no value.
TEST(SkinArchiveColourText, ValuesAndRefusals) {
    const struct {
        const char* text;
        std::optional<SkinColour> colour;
    } cases[] = {
        {"#FF0000", SkinColour::Rgb(0xFF0000)},
        {"#00ff7F", SkinColour::Rgb(0x00FF7F)},
        {"#000000", SkinColour::Rgb(0)},
        {"CLR_NONE", SkinColour{SkinColour::kNone}},
        {"CLR_DEFAULT", SkinColour{SkinColour::kDefault}},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"FF0000", std::nullopt},
        {"#FF000", std::nullopt},
        {"#FF00000", std::nullopt},
        {"#GG0000", std::nullopt},
        {"#+F0000", std::nullopt},
        {"0xFF0000", std::nullopt},
        {"CLR_NON", std::nullopt},
        {"red", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseSkinColour(c.text), c.colour) << c.text;
    }
    // Rgb splits the value into bytes: 0x66 is red 102, 0x33 is green 51, and 0x99 is blue 153.
    const SkinColour purple = SkinColour::Rgb(0x663399);
    EXPECT_EQ(purple.kind, SkinColour::kRgb);
    EXPECT_EQ(purple.red, 102);
    EXPECT_EQ(purple.green, 51);
    EXPECT_EQ(purple.blue, 153);
}

TEST_F(SkinArchiveTest, SettingsReadBackWithTheirDefaults) {
    // A BOM, CR LF lines then LF lines, names in any case and with blanks,
    // repeated keys (the first counts, even when it does not parse), bad values,
    // lines that are neither and a key before any section.
    const std::string inf =
        "\xEF\xBB\xBFVersion=9\r\n"
        "; made by hand\r\n"
        "[general]\r\n"
        "  version = 2.5 \r\n"
        "[TOOLBAR]\r\n"
        "BkgrndColor=#FF0000\r\n"
        "bkgrndcolor=#00FF00\r\n"
        "HiliteColor = CLR_NONE\r\n"
        "ShadowColor=CLR_DEFAULT\r\n"
        "TranspColor=#ff00fe\r\n"
        "ButtonWidth=  24 \r\n"
        "NumButtons=twelve\r\n"
        "just words\r\n"
        "[ Right Pane ]\r\n"
        "UseBkgrndBmp=1\n"
        "[Right Pane.Download Info]\n"
        "TextColor=#12345\n"
        "PlotGridColor=#GG0000\n"
        "ListBkgrndColor=red\n"
        "[Popup Menu]\n"
        "TextColor=bogus\n"
        "TextColor=#010101\n"
        "[Menu]\n"
        "ButtonHeight=-3\n"
        "ButtonWidth=7\n"
        "ButtonWidth=9\n"
        "NumButtons=4.5\n"
        "[Dialogs]\n"
        "UseBkgrndBmp=0\n"
        "TextColor=#000001";
    const std::string path = MakeSkin("skin.zip", {{"Skin.inf", inf}});

    SkinArchive skin(kSystem);
    // A true second argument puts the skin in use. The loop at the end of this test shows the
    // other outcomes.
    ASSERT_TRUE(skin.Load(path, true)) << skin.Error();
    EXPECT_TRUE(skin.InUse());
    EXPECT_EQ(skin.Error(), "");
    EXPECT_EQ(skin.Path(), path);
    // The result is 2.5 rather than 9, because the Version line before any section is not read as
    // a [General] key.
    EXPECT_DOUBLE_EQ(skin.Version(), 2.5);
    // [Dialogs] UseBkgrndBmp=0 has no effect on this result.
    EXPECT_TRUE(skin.DialogsUseBackgroundPicture());  // the right pane's switch

    const SkinColour none{SkinColour::kNone};
    const SkinColour framework{SkinColour::kDefault};
    const struct {
        const char* section;
        const char* key;
        SkinColour colour;
    } colours[] = {
        // Read from the file.
        {"Toolbar", "BkgrndColor", SkinColour::Rgb(0xFF0000)},
        {"toolbar", "BKGRNDCOLOR", SkinColour::Rgb(0xFF0000)},
        {"Toolbar", "HiliteColor", none},
        {"Toolbar", "ShadowColor", framework},
        {"Toolbar", "TranspColor", SkinColour::Rgb(0xFF00FE)},
        {"Dialogs", "TextColor", SkinColour::Rgb(0x000001)},
        // Values that do not parse, and a first value that does not.
        {"Right Pane.Download Info", "TextColor", Text()},
        {"Right Pane.Download Info", "PlotGridColor", Text()},
        {"Right Pane.Download Info", "ListBkgrndColor", SkinColour::Rgb(kSystem.window)},
        {"Popup Menu", "TextColor", Text()},
        // Missing keys.
        {"Menu", "BkgrndColor", Face()},
        {"Menu", "HiliteColor", SkinColour::Rgb(kSystem.buttonHighlight)},
        {"Splitter", "FrameColor", SkinColour::Rgb(kSystem.buttonShadow)},
        {"Left Pane.Tab", "DarkColor", SkinColour::Rgb(kSystem.buttonShadow)},
        {"Popup Menu", "EmbossColor", SkinColour::Rgb(kSystem.buttonHighlight)},
        {"Left Pane.Tree", "MarkColor", Text()},
        {"Right Pane.Tab", "DisTextColor", Text()},
        {"Status Bar", "BkgrndColor", framework},
        {"Dialogs", "EditBkgrndColor", SkinColour::Rgb(kSystem.window)},
        {"Right Pane.Download Info", "TimeElapsedColor", SkinColour::Rgb(0x663399)},
        {"Right Pane.Download Info", "TimeRemainColor", SkinColour::Rgb(0x008000)},
        // Not colour keys.
        {"Toolbar", "ButtonWidth", framework},
        {"General", "Version", framework},
        {"Nowhere", "BkgrndColor", framework},
    };
    // The cases cover several outcomes. Lookups ignore case in section and key. The first
    // BkgrndColor wins over the later #00FF00. A bad first TextColor in [Popup Menu] still hides
    // the good second one, so the default comes back. A key that is not a colour answers with the
    // framework default.
    for (const auto& c : colours) {
        EXPECT_EQ(skin.Colour(c.section, c.key), c.colour) << c.section << " " << c.key;
    }

    // Blanks around "24" are dropped, and "-3" is kept. "twelve" and "4.5" read as 0. The first
    // Menu ButtonWidth, 7, wins over 9. A colour key read as an integer also gives 0.
    const struct {
        const char* section;
        const char* key;
        int value;
    } integers[] = {
        {"Toolbar", "ButtonWidth", 24}, {"Toolbar", "NumButtons", 0},
        {"Menu", "ButtonHeight", -3},   {"Menu", "ButtonWidth", 7},
        {"Menu", "NumButtons", 0},      {"RIGHT PANE", "usebkgrndbmp", 1},
        {"Dialogs", "UseBkgrndBmp", 0}, {"Left Pane.Toolbar", "NumButtons", 0},
        {"Toolbar", "BkgrndColor", 0},
    };
    for (const auto& c : integers) {
        EXPECT_EQ(skin.Integer(c.section, c.key), c.value) << c.section << " " << c.key;
    }

    // Not in use: the defaults, with no error.
    for (const std::string& unused : {path, std::string()}) {
        // The first pass loads the real path with use false, and the second loads an empty path
        // with use true. Both return true with no error, are not in use, keep the given path, and
        // give back every default.
        const bool use = unused.empty();
        SCOPED_TRACE(use ? "empty path" : "not in use");
        EXPECT_TRUE(skin.Load(unused, use));
        EXPECT_EQ(skin.Error(), "");
        EXPECT_FALSE(skin.InUse());
        EXPECT_EQ(skin.Path(), unused);
        EXPECT_DOUBLE_EQ(skin.Version(), 1.0);
        EXPECT_EQ(skin.Colour("Toolbar", "BkgrndColor"), Face());
        EXPECT_EQ(skin.Colour("Toolbar", "HiliteColor"), SkinColour::Rgb(kSystem.buttonHighlight));
        EXPECT_EQ(skin.Integer("Toolbar", "ButtonWidth"), 0);
        EXPECT_FALSE(skin.DialogsUseBackgroundPicture());
        EXPECT_FALSE(skin.Picture(1));
    }
}

TEST_F(SkinArchiveTest, PicturesComeBackWholeAndLeaveNoFile) {
    // The bytes follow a linear congruential sequence, so the picture holds zeros and high bytes,
    // not text, and any truncation or text-mode conversion would show.
    std::string binary(100000, '\0');
    unsigned state = 7;
    for (char& c : binary) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    // By position, by name looked up (case aside), and entries never used: one
    // in a folder, one larger than a picture may be, one encrypted.
    const std::string path = MakeSkin("pictures.zip",
                                      {{"Skin.inf", "[General]\nVersion=1.1\n"},
                                       {"SkinPreview.bmp", "BM preview"},
                                       {"menubkgrnd.BMP", "BM menu"},
                                       {"DialogBkgrnd.bmp", binary},
                                       {"sub/TabBrowser.bmp", "BM in a folder"},
                                       {"PlotBkgrnd.bmp", std::string((32 << 20) + 1, '\0')},
                                       {"RPaneBkgrnd.bmp", "BM encrypted"}},
                                      6);
    SkinArchive skin(kSystem);
    // Asking before any Load gives nothing and does not fail.
    EXPECT_FALSE(skin.Picture(1));  // nothing loaded
    ASSERT_TRUE(skin.Load(path, true)) << skin.Error();

    const struct {
        int index;
        const char* bytes;
    } cases[] = {{1, "BM preview"}, {6, "BM menu"},   {17, "(nothing)"}, {22, "(nothing)"},
                 {21, "(nothing)"}, {2, "(nothing)"}, {0, "(nothing)"},  {25, "(nothing)"},
                 {-1, "(nothing)"}, {1, "BM preview"}};
    // Index 6 finds "menubkgrnd.BMP" despite its case. The unused entries, index 2, and indexes
    // outside the table all give nothing. The last case repeats index 1 to show that earlier reads
    // leave it unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(Bytes(skin.Picture(c.index)), c.bytes) << c.index;
    }
    const auto dialog = skin.Picture(23);
    ASSERT_TRUE(dialog);
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing all 100000 bytes.
    EXPECT_TRUE(std::string(dialog->begin(), dialog->end()) == binary);
    EXPECT_STREQ(SkinArchive::EntryName(23), "DialogBkgrnd.bmp");
    EXPECT_EQ(SkinArchive::EntryName(25), nullptr);
    // Reading the pictures leaves nothing behind in the temporary folder.
    EXPECT_EQ(test::FilesBelow(Tmp()), std::set<std::string>());

    // Without a temporary folder there is no picture, and no exception either.
    {
        // TMPDIR names a folder that does not exist.
        test::ScopedEnv gone("TMPDIR", (root_.Path() / "gone").c_str());
        EXPECT_FALSE(skin.Picture(1));
    }
    // Once TMPDIR is restored, the same skin serves the picture again, so the earlier failure was
    // not remembered.
    EXPECT_EQ(Bytes(skin.Picture(1)), "BM preview");
    EXPECT_EQ(test::FilesBelow(Tmp()), std::set<std::string>());
}

TEST_F(SkinArchiveTest, HostileArchivesAreRefusedAndTheDefaultsKept) {
    // Its UseBkgrndBmp=1 and preview picture make a state that each refused archive must fully
    // clear.
    const std::string good = MakeSkin(
        "good.zip", {{"Skin.inf", "[Right Pane]\nUseBkgrndBmp=1\n"}, {"SkinPreview.bmp", "BM"}});
    const std::string hostile = (root_.Path() / "make.py").string();
    test::Write(hostile, kMakeHostile);
    // The script writes its archives into Skins(). The timeout bounds the run, and a non-zero
    // status stops the test before any case runs.
    ASSERT_EQ(
        std::system(("timeout 120 /usr/bin/python3 " + hostile + " " + Skins().string()).c_str()),
        0);

    // The truncated copy keeps the first half of a valid archive's bytes.
    const std::string whole = test::Read(good);
    test::Write(Skins() / "text.zip", "This is no zip archive.\n");
    test::Write(Skins() / "truncated.zip", whole.substr(0, whole.size() / 2));
    test::Write(Skins() / "empty.zip", "");
    // A folder with an archive's name must fail to open like a missing file.
    fs::create_directories(Skins() / "folder.zip");
    MakeSkin("no-inf.zip", {{"SkinPreview.bmp", "BM"}, {"sub/Skin.inf", kRedToolbar}});
    // Big adds 2 << 20 semicolons, 2097152 bytes, past the Skin.inf text. Liar holds the same
    // content but declares 100 bytes in both headers, and both must end up "cannot be read".
    MakeSkin("big.zip", {{"Skin.inf", kRedToolbar + std::string(2 << 20, ';')}});
    MakeSkin("encrypted.zip", {{"Skin.inf", kRedToolbar}}, 0);

    // Recording the state first keeps the final check valid when that path already exists.
    const bool absoluteBefore = fs::exists("/abs/Skin.inf");
    // The snapshot is taken after every archive exists, so any file a refused load writes, or any
    // file it removes, shows up at the end.
    const std::set<std::string> before = test::FilesBelow(root_.Path());
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"text.zip", "cannot be opened"},   {"truncated.zip", "cannot be opened"},
        {"empty.zip", "cannot be opened"},  {"missing.zip", "cannot be opened"},
        {"folder.zip", "cannot be opened"}, {"no-inf.zip", "has no Skin.inf"},
        {"dotdot.zip", "has no Skin.inf"},  {"absolute.zip", "has no Skin.inf"},
        {"nested.zip", "has no Skin.inf"},  {"big.zip", "cannot be read"},
        {"liar.zip", "cannot be read"},     {"encrypted.zip", "encrypted"},
    };
    SkinArchive skin(kSystem);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Reloading the good skin each time means the failed load must undo a loaded state, not
        // just leave the defaults alone.
        ASSERT_TRUE(skin.Load(good, true)) << skin.Error();
        ASSERT_TRUE(skin.DialogsUseBackgroundPicture());
        const std::string path = (Skins() / c.file).string();
        EXPECT_FALSE(skin.Load(path, true));
        // Each message names the path in quotes after "The skin file", carries its reason, and
        // ends with a full stop.
        EXPECT_NE(skin.Error().find("The skin file '" + path + "' "), std::string::npos)
            << skin.Error();
        EXPECT_NE(skin.Error().find(c.says), std::string::npos) << skin.Error();
        EXPECT_EQ(skin.Error().back(), '.');
        EXPECT_FALSE(skin.InUse());
        // The failed path is still recorded even though the skin is not in use.
        EXPECT_EQ(skin.Path(), path);
        EXPECT_FALSE(skin.DialogsUseBackgroundPicture());
        EXPECT_EQ(skin.Colour("Toolbar", "BkgrndColor"), Face());
        EXPECT_DOUBLE_EQ(skin.Version(), 1.0);
        EXPECT_FALSE(skin.Picture(1));
    }

    // A picture stored outside the archive's root is none either.
    ASSERT_TRUE(skin.Load((Skins() / "picture-dotdot.zip").string(), true)) << skin.Error();
    // Index 17's entry is stored as "../TabBrowser.bmp".
    EXPECT_FALSE(skin.Picture(17));

    EXPECT_EQ(test::FilesBelow(root_.Path()), before);
    EXPECT_EQ(test::FilesBelow(Tmp()), std::set<std::string>());
    EXPECT_EQ(fs::exists("/abs/Skin.inf"), absoluteBefore);
}

}  // namespace
}  // namespace qv
