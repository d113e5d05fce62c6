/*
 * Builds language files in memory and checks look-ups of strings, dialog captions, dialog controls
 * and menu items against them. Build lays out a 256-byte header, then one section per kind holding
 * a chain of entries, each entry with its own chain of items, and Image records every offset so a
 * test can overwrite any field. A look-up that meets damage returns nothing and closes the file,
 * after which every look-up returns nothing, while a clean miss leaves it open. Further tests
 * cover sharing one file across threads, the dialog font rules, and tables turned into files by
 * the Python tool and read back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "project/LanguageFile.h"
#include "support/TempDir.h"

namespace qv {
namespace {

using Kind = LanguageFile::Kind;

// One item: its number and its data bytes, which may contain zero bytes.
struct ItemSpec {
    std::int32_t number;
    std::string data;
};

// One entry: its number, its own data (a dialog's caption), and its items in chain order.
struct EntrySpec {
    std::int32_t number;
    std::string data;
    std::vector<ItemSpec> items;
};

// A language file laid out record after record, with the offset of every
// record kept so that a test can damage any field.
struct Image {
    // The whole file image; Put32 writes into it in place.
    std::string bytes;
    // The offset of each section, by kind.
    std::map<Kind, std::int32_t> section;
    // The offset of each entry, by kind and entry number.
    std::map<std::pair<Kind, std::int32_t>, std::int32_t> entry;
    // The offset of each item, by kind, entry number and item number.
    std::map<std::tuple<Kind, std::int32_t, std::int32_t>, std::int32_t> item;

    // Writes v little-endian at offset at. It indexes rather than appends, so the bytes must
    // already exist; Build appends a record's zeroed space before filling its fields.
    void Put32(std::int64_t at, std::int32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<std::size_t>(at + i)] = static_cast<char>((v >> (8 * i)) & 0xff);
        }
    }
    // The offset where the next appended record will start.
    std::int32_t Here() const { return static_cast<std::int32_t>(bytes.size()); }

    // Each call gives a new stream over a copy of the bytes, so later damage to the Image cannot
    // reach a file already opened.
    std::unique_ptr<std::istream> Stream() const {
        return std::make_unique<std::istringstream>(bytes);
    }
};

// The header holds the signature at 0, the language name at 30, three 44-byte font records from
// 68, and the section offsets from 200.
Image Build(const std::map<Kind, std::vector<EntrySpec>>& sections,
            const std::string& signature = "Quarvel Language File v1.0") {
    Image image;
    image.bytes.assign(256, '\0');
    // The signature is capped at 29 bytes so it never runs into the name at 30.
    std::memcpy(image.bytes.data(), signature.data(), std::min<std::size_t>(signature.size(), 29));
    std::memcpy(image.bytes.data() + 30, "Testisch", 8);
    for (int record = 0; record < 3; ++record) {
        image.bytes[68 + 44 * record + 8] = 1;  // neutral character set
    }
    for (const auto& [kind, entries] : sections) {
        const std::int32_t at = image.Here();
        image.section[kind] = at;
        // The offset of kind k goes to 200 + 4 × (k − 1); the damage cases write 204 for dialogs
        // and 208 for strings. A kind missing from sections leaves its slot zero.
        image.Put32(200 + 4 * (kind - 1), at);
        // A 16-byte section header whose first-entry link sits at +12.
        image.bytes.append(16, '\0');
        // link is the offset of the field that must point at the next entry: first the section's
        // +12, then the previous entry's +24. The last one stays zero.
        std::int32_t link = at + 12;
        for (const EntrySpec& e : entries) {
            image.Put32(link, image.Here());
            const std::int32_t entryAt = image.Here();
            image.entry[{kind, e.number}] = entryAt;
            // A 28-byte entry: kind at +0, number at +4, item count at +8, data length at +12,
            // first item link at +16, next entry link at +24, and then its data.
            image.bytes.append(28, '\0');
            image.Put32(entryAt, kind);
            image.Put32(entryAt + 4, e.number);
            image.Put32(entryAt + 8, static_cast<std::int32_t>(e.items.size()));
            image.Put32(entryAt + 12, static_cast<std::int32_t>(e.data.size()));
            image.bytes += e.data;
            link = entryAt + 24;
            // Items chain the same way, from the entry's +16 through each item's +16.
            std::int32_t itemLink = entryAt + 16;
            for (const ItemSpec& i : e.items) {
                image.Put32(itemLink, image.Here());
                const std::int32_t itemAt = image.Here();
                image.item[{kind, e.number, i.number}] = itemAt;
                // A 20-byte item: number at +4, data length at +8, next item link at +16, and then
                // its data.
                image.bytes.append(20, '\0');
                image.Put32(itemAt + 4, i.number);
                image.Put32(itemAt + 8, static_cast<std::int32_t>(i.data.size()));
                image.bytes += i.data;
                itemLink = itemAt + 16;
            }
        }
    }
    return image;
}

// Dialog 102 has no caption and 103 no items. String 65262 is empty, and 65000 has a zero byte
// inside its data. Menu item -1 covers negative item numbers.
std::map<Kind, std::vector<EntrySpec>> Sample() {
    return {
        {LanguageFile::kMenus, {{228, "", {{32838, "Oeffnen"}, {-1, "Mehr"}}}}},
        {LanguageFile::kDialogs,
         {{101, "Eins", {{1001, "Knopf"}}},
          {102, "", {{1001, "Projekte:"}, {1002, "Zeit:"}}},
          {103, "Drei", {}}}},
        {LanguageFile::kStrings,
         {{0,
           "",
           {{61446, "Fertig"}, {65262, ""}, {65000, std::string("ab\0cd", 5)}, {65001, "x"}}}}},
    };
}

// One look-up of any kind; `control` is unused for strings and captions.
struct LookUp {
    enum What { kString, kCaption, kControl, kMenu } what;
    std::int32_t first;
    std::int32_t second = 0;

    // Calls the reader method that matches what, passing second as the control or menu item
    // number.
    std::optional<std::string> Run(LanguageFile& file) const {
        switch (what) {
            case kString:
                return file.String(first);
            case kCaption:
                return file.DialogCaption(first);
            case kControl:
                return file.DialogControl(first, second);
            case kMenu:
                return file.MenuItem(first, second);
        }
        return std::nullopt;
    }
};

// All cases share one open file, and each must leave it open, since a missing key is not damage.
TEST(LanguageFile, LooksUpEveryKindAndKeepsTheFileOpen) {
    struct Case {
        LookUp lookUp;
        std::optional<std::string> expected;
        int charset = LanguageFont::kNeutralCharset;
    } cases[] = {
        {{LookUp::kString, 61446}, "Fertig"},
        {{LookUp::kString, 65262}, ""},    // an empty string is found
        {{LookUp::kString, 65000}, "ab"},  // data ends at a zero byte
        {{LookUp::kString, 1}, std::nullopt},
        {{LookUp::kCaption, 101}, "Eins"},
        {{LookUp::kCaption, 102}, ""},  // length 0: an empty caption, found
        {{LookUp::kControl, 102, 1002}, "Zeit:"},
        {{LookUp::kControl, 102, 1003}, std::nullopt},
        {{LookUp::kControl, 103, 1001}, std::nullopt},
        {{LookUp::kCaption, 999}, std::nullopt},
        {{LookUp::kMenu, 228, 32838}, "Oeffnen"},
        {{LookUp::kMenu, 228, -1}, "Mehr"},
        {{LookUp::kMenu, 229, 32838}, std::nullopt},
    };
    LanguageFile file;
    ASSERT_TRUE(file.Open(Build(Sample()).Stream()));
    EXPECT_EQ(file.LanguageName(), "Testisch");
    for (const Case& c : cases) {
        EXPECT_EQ(c.lookUp.Run(file), c.expected) << c.lookUp.what << " " << c.lookUp.first;
        EXPECT_TRUE(file.IsOpen());
    }
}

// A file whose signature is something else still opens and reads.
TEST(LanguageFile, SignatureIsNotChecked) {
    LanguageFile file;
    ASSERT_TRUE(file.Open(Build(Sample(), "Something else entirely").Stream()));
    EXPECT_EQ(file.String(61446), "Fertig");
}

TEST(LanguageFile, NoMenuSectionClosesAtTheFirstMenuLookUp) {
    auto sections = Sample();
    sections.erase(LanguageFile::kMenus);
    LanguageFile file;
    ASSERT_TRUE(file.Open(Build(sections).Stream()));
    EXPECT_EQ(file.String(61446), "Fertig");
    EXPECT_EQ(file.MenuItem(228, 32838), std::nullopt);
    // A missing section counts as damage: the first menu look-up closes the file. After that every
    // look-up fails, but the language name read at Open stays.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.String(61446), std::nullopt);
    EXPECT_EQ(file.DialogCaption(101), std::nullopt);
    EXPECT_EQ(file.LanguageName(), "Testisch");
}

TEST(LanguageFile, ItemsPastTheEntrysCountAreNotVisited) {
    Image image = Build(Sample());
    // The entry's +8 is its item count; a count of 1 limits the walk to 61446, so 65001, the
    // fourth item, is a clean miss.
    image.Put32(image.entry[{LanguageFile::kStrings, 0}] + 8, 1);
    LanguageFile file;
    ASSERT_TRUE(file.Open(image.Stream()));
    EXPECT_EQ(file.String(61446), "Fertig");
    EXPECT_EQ(file.String(65001), std::nullopt);
    EXPECT_TRUE(file.IsOpen());
}

TEST(LanguageFile, LongTextsAreCut) {
    const std::string longText(LanguageFile::kMaxText + 100, 'x');
    LanguageFile file;
    ASSERT_TRUE(file.Open(Build({{LanguageFile::kStrings, {{0, "", {{7, longText}}}}}}).Stream()));
    // Texts are cut to kMaxText bytes rather than refused.
    EXPECT_EQ(file.String(7), longText.substr(0, LanguageFile::kMaxText));
}

TEST(LanguageFile, OpenFailsWithoutAWholeHeader) {
    const std::string whole = Build(Sample()).bytes;
    // Each of these sizes is short of the 256-byte header.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{200}, std::size_t{255}}) {
        LanguageFile file;
        EXPECT_FALSE(file.Open(std::make_unique<std::istringstream>(whole.substr(0, size))))
            << size;
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.String(61446), std::nullopt);
    }
    LanguageFile file;
    EXPECT_FALSE(file.Open(std::filesystem::path("/nonexistent/German.qvg")));
    // Exactly 256 bytes opens, even though the section offsets then point past the end; this
    // object is then reused to show that a failed Open closes it.
    EXPECT_TRUE(file.Open(std::make_unique<std::istringstream>(whole.substr(0, 256))));
    // Neither a FIFO (whose opening would wait for a writer), a folder, nor a
    // file too large to walk on every look-up.
    test::TempDir dir;
    const std::string fifo = dir.File("fifo.qvg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(file.Open(std::filesystem::path(fifo)));
    EXPECT_FALSE(file.Open(dir.Path()));
    std::string huge = whole;
    // resize pads with zero bytes to one byte past kMaxFileSize.
    huge.resize(LanguageFile::kMaxFileSize + 1);
    EXPECT_FALSE(file.Open(std::make_unique<std::istringstream>(huge)));
    // The file had opened just above, so a failed Open leaves it closed rather than keeping the
    // earlier file.
    EXPECT_FALSE(file.IsOpen());
}

// Each damaged file gives nothing for the look-up, closes itself, and then gives
// nothing for a text that was readable before.
TEST(LanguageFile, DamagedFilesCloseThemselves) {
    const Kind S = LanguageFile::kStrings;
    const Kind D = LanguageFile::kDialogs;
    struct Case {
        const char* name;
        std::function<void(Image&)> damage;
        LookUp lookUp;
    } cases[] = {
        {"cut inside item data",
         [&](Image& i) {
             // Keeps the item's 20-byte header but cuts off its one data byte.
             i.bytes.resize(static_cast<std::size_t>(i.item[{S, 0, 65001}] + 20));
         },
         {LookUp::kString, 65001}},
        {"cut inside an entry",
         [&](Image& i) {
             // Cuts the entry's 28-byte header after 10 bytes; the strings section after it is
             // lost too.
             i.bytes.resize(static_cast<std::size_t>(i.entry[{D, 103}] + 10));
         },
         {LookUp::kCaption, 103}},
        {"section past the end",
         [&](Image& i) { i.Put32(208, i.Here() + 100); },
         {LookUp::kString, 61446}},
        {"section offset negative", [&](Image& i) { i.Put32(204, -16); }, {LookUp::kCaption, 101}},
        {"section header cut off",
         [&](Image& i) { i.Put32(208, i.Here() - 8); },
         {LookUp::kString, 61446}},
        {"first entry past the end",
         [&](Image& i) { i.Put32(i.section[D] + 12, 0x7fffffff); },
         {LookUp::kCaption, 101}},
        {"entry chain loops",
         [&](Image& i) {
             // 103 is the last dialog entry, so pointing it back at 101 makes a loop. 999 is never
             // found, so only loop detection ends the walk.
             i.Put32(i.entry[{D, 103}] + 24, i.entry[{D, 101}]);
         },
         {LookUp::kCaption, 999}},
        {"entry points at itself",
         [&](Image& i) {
             i.Put32(i.entry[{D, 101}] + 24, i.entry[{D, 101}]);
         },
         {LookUp::kCaption, 999}},
        {"entry of another kind",
         [&](Image& i) {
             // Kind 3 is the strings' slot in the offset table, so the walk from 101 to 103 meets
             // an entry of the wrong kind.
             i.Put32(i.entry[{D, 102}], 3);
         },
         {LookUp::kCaption, 103}},
        {"item chain loops under a large count",
         [&](Image& i) {
             // Here()/20 is the most 20-byte items the file could hold, so the count stays
             // believable while the last item points back at the first.
             i.Put32(i.entry[{S, 0}] + 8, i.Here() / 20);
             i.Put32(i.item[{S, 0, 65001}] + 16, i.item[{S, 0, 61446}]);
         },
         {LookUp::kString, 1}},
        {"huge item count",
         [&](Image& i) {
             // 61446 is the first item, yet the look-up must fail: the count itself is refused,
             // not just used to limit the walk.
             i.Put32(i.entry[{S, 0}] + 8, 0x7fffffff);
         },
         {LookUp::kString, 61446}},
        {"negative item count",
         [&](Image& i) {
             i.Put32(i.entry[{S, 0}] + 8, -1);
         },
         {LookUp::kString, 61446}},
        {"huge item length",
         [&](Image& i) {
             // The same holds for a length: 61446 is found first, but a length past the end of the
             // file must fail the look-up.
             i.Put32(i.item[{S, 0, 61446}] + 8, 0x7fffffff);
         },
         {LookUp::kString, 61446}},
        {"negative item length",
         [&](Image& i) {
             i.Put32(i.item[{S, 0, 61446}] + 8, -5);
         },
         {LookUp::kString, 61446}},
        {"huge caption length",
         [&](Image& i) {
             i.Put32(i.entry[{D, 101}] + 12, 0x7ffffff0);
         },
         {LookUp::kCaption, 101}},
        {"item past the end",
         [&](Image& i) {
             // Here() is the end of the file, so the item's header would start exactly at the end.
             i.Put32(i.entry[{D, 101}] + 16, i.Here());
         },
         {LookUp::kControl, 101, 1001}},
        {"item offset negative",
         [&](Image& i) {
             i.Put32(i.entry[{D, 101}] + 16, -20);
         },
         {LookUp::kControl, 101, 1001}},
    };
    for (const Case& c : cases) {
        Image image = Build(Sample());
        c.damage(image);
        LanguageFile file;
        ASSERT_TRUE(file.Open(image.Stream())) << c.name;
        EXPECT_EQ(c.lookUp.Run(file), std::nullopt) << c.name;
        EXPECT_FALSE(file.IsOpen()) << c.name;
        // The menu section is untouched, yet the closed file gives nothing for it.
        EXPECT_EQ(file.MenuItem(228, 32838), std::nullopt) << c.name;
    }
}

TEST(LanguageFile, ThreadsShareTheFile) {
    LanguageFile file;
    ASSERT_TRUE(file.Open(Build(Sample()).Stream()));
    std::vector<std::thread> threads;
    // Each thread counts its own misses in its own slot, so no counter is shared; the joins come
    // before the counts are checked.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&file, &wrong, t] {
            for (int n = 0; n < 300; ++n) {
                wrong[t] += file.String(61446) != "Fertig";
                wrong[t] += file.DialogControl(102, 1002) != "Zeit:";
                wrong[t] += file.MenuItem(228, -1) != "Mehr";
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(LanguageFile, DialogFontFromTheRecord) {
    // The font in use before the language applies; the test expects 0 in the third field to leave
    // charset 0 alone.
    const LanguageFont current{-11, 400, 0, 0, "MS Sans Serif"};
    struct Case {
        LanguageFont record;
        std::string messageBoxFace;
        std::optional<LanguageFont> expected;
    } cases[] = {
        {{}, "Noto Sans", std::nullopt},
        {{0, 0, 1, 0, "Tahoma"}, "", LanguageFont{-11, 400, 0, 0, "Tahoma"}},
        {{-13, 700, 1, 34, ""}, "", LanguageFont{-13, 700, 0, 34, "MS Sans Serif"}},
        {{0, 0, 204, 0, ""}, "Noto Sans", LanguageFont{-11, 400, 204, 0, "Noto Sans"}},
        {{0, 0, 204, 0, ""}, "", LanguageFont{-11, 400, 204, 0, "Arial"}},
        {{0, 0, 0, 0, ""}, "Noto Sans", LanguageFont{-11, 400, 0, 0, "MS Sans Serif"}},
    };
    for (const Case& c : cases) {
        // In these cases, zero height and weight keep the current values, and a neutral charset
        // takes the current one. An empty face keeps the current face unless the charset changes.
        // Then the message box face is used, or Arial if that is empty. An all-default record
        // gives no font at all.
        EXPECT_EQ(BuildDialogFont(c.record, current, c.messageBoxFace), c.expected)
            << c.record.face << " " << int{c.record.charset};
    }
    const LanguageFont otherFace{-11, 400, 0, 0, "Segoe UI"};
    // The message box face replaces only the current "MS Sans Serif" here; another current face is
    // kept even when the charset changes.
    EXPECT_EQ(BuildDialogFont({0, 0, 204, 0, ""}, otherFace, "Noto Sans")->face, "Segoe UI");
}

// The shipped German table, built with the tool and read back.
TEST(LanguageFile, GermanTableBuiltByTheTool) {
    test::TempDir dir;
    const std::string output = dir.File("German.qvg");
    // The tool and table folders come from the build's QV_TOOLS_DIR and QV_TRANSLATIONS_DIR; the
    // test needs python3 at /usr/bin.
    const std::string command = std::string("/usr/bin/python3 '") + QV_TOOLS_DIR +
                                "/make_language_file.py' '" + QV_TRANSLATIONS_DIR +
                                "/German.txt' '" + output + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    LanguageFile file;
    ASSERT_TRUE(file.Open(std::filesystem::path(output)));
    EXPECT_EQ(file.LanguageName(), "Deutsch");
    EXPECT_EQ(file.DialogFontRecord(), (LanguageFont{0, 0, 1, 0, "Tahoma"}));
    EXPECT_TRUE(file.FontRecord(1).IsNeutral());
    EXPECT_EQ(file.MenuItem(228, 32838),
              "\xD6"
              "ffnen");  // cp1252
    EXPECT_EQ(file.MenuItem(228, 57665), "Beenden");
    EXPECT_EQ(file.DialogCaption(102), "Zeitplan");
    EXPECT_EQ(file.DialogControl(102, 1008), "Automatisch herunterfahren");
    EXPECT_EQ(file.String(65262), "Alle Projekte");
    EXPECT_EQ(file.String(65073), " Fehler beim Schreiben der Datei '%s'");
    // The German table has no string 61446; the miss leaves the file open, as checked below.
    EXPECT_EQ(file.String(61446), std::nullopt);
    EXPECT_TRUE(file.IsOpen());
}

// Tables the tool must refuse, and what a table line becomes in the file.
TEST(LanguageFile, ToolTables) {
    struct Case {
        const char* table;
        bool accepted;
        LookUp lookUp;
        std::optional<std::string> expected;
        int charset = LanguageFont::kNeutralCharset;
    } cases[] = {
        {"codepage = utf-8\nstring 5 = \xC3\xA4\n", true, {LookUp::kString, 5}, "\xC3\xA4"},
        {"string 5 = \xC3\xA4\n", true, {LookUp::kString, 5}, "\xE4"},
        {"string 5 = \"\"\n", true, {LookUp::kString, 5}, ""},
        {"string 5 = a\\tb = c\n", true, {LookUp::kString, 5}, "a\tb = c"},
        {"dialog 9 caption = \"\"\ndialog 9 3 = x\n", true, {LookUp::kCaption, 9}, ""},
        {"menu 228 -2 = Zwei\n", true, {LookUp::kMenu, 228, -2}, "Zwei"},
        {"string 5 = \xE2\x82\xAC\n", true, {LookUp::kString, 5}, "\x80"},  // euro sign
        {"string 5 = \xE4\xB8\xAD\n", false, {}, {}},                       // not in cp1252
        {"string 5 = a\nstring 5 = b\n", false, {}, {}},
        {"string x = a\n", false, {}, {}},
        {"strings 5 = a\n", false, {}, {}},
        {"codepage = nonesuch\nstring 5 = a\n", false, {}, {}},
        {"language = Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n", false, {}, {}},
        {"\xEF\xBB\xBFstring 5 = a\n", true, {LookUp::kString, 5}, "a"},  // a byte order mark
        {"string 5 = \xC3\n", false, {}, {}},                             // not UTF-8
        {"codepage = utf-16\nstring 5 = a\n", false, {}, {}},
        // A code page's texts are read by the font's character set: the tool
        // sets it, and refuses one that does not match.
        {"codepage = cp1251\nstring 5 = \xD0\x96\n", true, {LookUp::kString, 5}, "\xC6", 204},
        {"codepage = cp1251\nfont = , 0, 0, 238, 0\nstring 5 = a\n", false, {}, {}},
        {"font = , 0, 0, 204, 0\nstring 5 = a\n", false, {}, {}},  // cp1252 texts
        {"codepage = koi8_r\nstring 5 = a\n", false, {}, {}},      // not read by the program
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        dir.Write("t.txt", c.table);
        // The old output is removed first, so a refused table cannot leave the previous case's
        // file behind for the check below.
        std::filesystem::remove(dir.File("t.qvg"));
        const std::string command = std::string("/usr/bin/python3 '") + QV_TOOLS_DIR +
                                    "/make_language_file.py' '" + dir.File("t.txt") + "' '" +
                                    dir.File("t.qvg") + "' 2>/dev/null";
        // An exit status of zero means the table was accepted; the tool's error output is thrown
        // away.
        EXPECT_EQ(std::system(command.c_str()) == 0, c.accepted) << c.table;
        if (!c.accepted) {
            EXPECT_FALSE(std::filesystem::exists(dir.File("t.qvg"))) << c.table;
            continue;
        }
        LanguageFile file;
        ASSERT_TRUE(file.Open(std::filesystem::path(dir.File("t.qvg")))) << c.table;
        EXPECT_EQ(c.lookUp.Run(file), c.expected) << c.table;
        // Tables without a code page keep the neutral charset; the cp1251 case expects the tool to
        // write 204.
        EXPECT_EQ(file.DialogFontRecord().charset, c.charset) << c.table;
        EXPECT_TRUE(file.IsOpen()) << c.table;  // every section is written
        // Misses in all three sections must not close the file, which needs every section present,
        // since a missing one counts as damage.
        EXPECT_EQ(file.MenuItem(1, 1), std::nullopt);
        EXPECT_EQ(file.String(1), std::nullopt);
        EXPECT_EQ(file.DialogCaption(1), std::nullopt);
        EXPECT_TRUE(file.IsOpen()) << c.table;
    }
}

}  // namespace
}  // namespace qv
