// The bookmark readers on sources as the browsers write them, on damaged and
// oversized ones, and the search for the browsers' profiles in a home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/Bookmarks.h"
#include "support/BookmarkFixtures.h"
#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Render;
using test::WriteFile;

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Bookmarks, EachFormatGivesItsTree) {
    test::TempDir dir;
    WriteFile(dir.Path() / "bookmarks.html", test::kHtmlExport);
    WriteFile(dir.Path() / "Bookmarks", test::kChromiumJson);
    test::MakePlaces(dir.Path() / "modern/places.sqlite", true);
    test::MakePlaces(dir.Path() / "old/places.sqlite", false);
    test::MakeLinkFolder(dir.Path() / "links");
    const struct {
        BookmarkFormat format;
        fs::path path;
        const char* expected;
    } cases[] = {
        {BookmarkFormat::kHtml, dir.Path() / "bookmarks.html", test::kHtmlExpected},
        {BookmarkFormat::kChromiumJson, dir.Path() / "Bookmarks", test::kChromiumExpected},
        {BookmarkFormat::kFirefoxPlaces, dir.Path() / "modern/places.sqlite",
         test::kFirefoxExpected},
        {BookmarkFormat::kFirefoxPlaces, dir.Path() / "old/places.sqlite", test::kFirefoxExpected},
        {BookmarkFormat::kLinkFolder, dir.Path() / "links", test::kLinkFolderExpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        BookmarkSource source;
        source.format = c.format;
        source.path = c.path;
        const BookmarkTree tree = ReadBookmarks(source);
        EXPECT_TRUE(tree.Ok()) << tree.error;
        EXPECT_EQ(Render(tree.root), c.expected);
    }
}

TEST(Bookmarks, HtmlInUtf16IsDecoded) {
    test::TempDir dir;
    const std::u16string text =
        u"\xFEFF<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><A HREF=\"https://u.test/\">"
        u"\x00C9t\x00E9</A>\n</DL><p>\n";
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    WriteFile(dir.Path() / "utf16.htm", bytes);
    const BookmarkTree tree = ReadHtmlBookmarks(dir.Path() / "utf16.htm");
    EXPECT_TRUE(tree.Ok()) << tree.error;
    EXPECT_EQ(Render(tree.root), "Root Folder/\n  Été <https://u.test/>\n");
}

// Firefox keeps its database open with recent changes in the -wal file: the
// copy that is read takes them along, and the profile's files stay as they were.
TEST(Bookmarks, FirefoxChangesNotYetCheckpointedAreRead) {
    test::TempDir dir;
    const fs::path places = dir.Path() / "profile/places.sqlite";
    fs::create_directories(places.parent_path());
    test::SqliteDb browser = test::OpenSqlite(places);
    test::Exec(browser.get(), "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    test::CreatePlacesTables(browser.get(), true);
    test::FillPlaces(browser.get(), true);
    test::Exec(browser.get(),
               "INSERT INTO moz_places (id, url, title) VALUES (50, 'https://wal.test/', 'W');"
               "INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, guid) VALUES "
               "(50, 1, 50, 3, 3, 'Only in the log', 'walwalwalwal');");
    fs::path wal = places;
    wal += "-wal";
    ASSERT_TRUE(fs::exists(wal));
    const std::string databaseBefore = Contents(places);
    const std::string walBefore = Contents(wal);

    const BookmarkTree tree = ReadFirefoxBookmarks(places);
    EXPECT_TRUE(tree.Ok()) << tree.error;
    EXPECT_NE(Render(tree.root).find("    Only in the log <https://wal.test/>\n"),
              std::string::npos)
        << Render(tree.root);
    EXPECT_EQ(Contents(places), databaseBefore);
    EXPECT_EQ(Contents(wal), walBefore);
}

// Every cut of a file is read without a crash, as far as it goes.
TEST(Bookmarks, CutFilesAreReadSafely) {
    test::TempDir dir;
    const std::string html = test::kHtmlExport;
    const std::string json = test::kChromiumJson;
    for (std::size_t cut = 0; cut < html.size(); cut += 7) {
        WriteFile(dir.Path() / "cut.html", html.substr(0, cut));
        const BookmarkTree tree = ReadHtmlBookmarks(dir.Path() / "cut.html");
        EXPECT_TRUE(tree.Ok() || !tree.error.empty());
        EXPECT_LE(CountBookmarkLinks(tree.root), 7u);
    }
    for (std::size_t cut = 0; cut + 1 < json.size(); cut += 11) {
        WriteFile(dir.Path() / "Bookmarks", json.substr(0, cut));
        const BookmarkTree tree = ReadChromiumBookmarks(dir.Path() / "Bookmarks");
        EXPECT_FALSE(tree.Ok()) << cut;
        EXPECT_TRUE(tree.root.children.empty());
    }
}

std::string Nested(int levels, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += open;
    }
    text += inner;
    for (int i = 0; i < levels; ++i) {
        text += close;
    }
    return text;
}

std::string NestedJson(int levels) {
    return R"({"roots": {"bookmark_bar": {"type": "folder", "name": "Bar", )" +
           Nested(levels, R"("children": [{"type": "folder", "name": "f", )",
                  R"("children": [{"type": "url", "name": "x", "url": "https://x.test/"}])", "}]") +
           "}}}";
}

TEST(Bookmarks, DamagedOrOversizedSourcesAreRefusedWithAMessage) {
    test::TempDir dir;
    const fs::path d = dir.Path();
    std::string garbage;
    for (int i = 0; i < 4096; ++i) {
        garbage += static_cast<char>((i * 7919 + 13) % 256);
    }
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        BookmarkFormat format;
        std::string message;  // a part of the message
    } cases[] = {
        {"missing file", [](const fs::path&) {}, BookmarkFormat::kHtml, "does not exist"},
        {"folder as file", [](const fs::path& p) { fs::create_directories(p); },
         BookmarkFormat::kChromiumJson, "is not a file"},
        {"binary garbage html", [&](const fs::path& p) { WriteFile(p, garbage); },
         BookmarkFormat::kHtml, "is not a bookmark file: it is not text"},
        {"html without a list",
         [](const fs::path& p) { WriteFile(p, "<html><body><a href='https://a.test/'>a</a>"); },
         BookmarkFormat::kHtml, "it holds no bookmark list"},
        {"html nested too deep",
         [](const fs::path& p) {
             WriteFile(p,
                       "<DL><p>" +
                           Nested(kMaxBookmarkDepth + 1, "<DT><H3>f</H3><DL><p>", "", "</DL><p>") +
                           "</DL>");
         },
         BookmarkFormat::kHtml, "more than 100 levels deep"},
        {"html of a huge nesting",
         [](const fs::path& p) { WriteFile(p, Nested(200000, "<DL>", "", "</DL>")); },
         BookmarkFormat::kHtml, "more than 100 levels deep"},
        {"oversized html",
         [](const fs::path& p) {
             WriteFile(p, "<DL>");
             fs::resize_file(p, kMaxBookmarkFileBytes + 1);
         },
         BookmarkFormat::kHtml, "is larger than 64 MB"},
        {"truncated json",
         [](const fs::path& p) { WriteFile(p, std::string(test::kChromiumJson).substr(0, 300)); },
         BookmarkFormat::kChromiumJson, "is not a Chromium bookmark file"},
        {"json without roots", [](const fs::path& p) { WriteFile(p, R"({"version": 1})"); },
         BookmarkFormat::kChromiumJson, "it has no bookmark roots"},
        {"json nested too deep",
         [](const fs::path& p) { WriteFile(p, NestedJson(kMaxBookmarkDepth + 1)); },
         BookmarkFormat::kChromiumJson, "more than 100 levels deep"},
        {"json of a huge nesting", [](const fs::path& p) { WriteFile(p, NestedJson(20000)); },
         BookmarkFormat::kChromiumJson, "is not a Chromium bookmark file"},
        {"text named places.sqlite",
         [](const fs::path& p) { WriteFile(p, "This is not a database, only text.\n"); },
         BookmarkFormat::kFirefoxPlaces, "is not a Firefox bookmark database"},
        {"garbage named places.sqlite", [&](const fs::path& p) { WriteFile(p, garbage); },
         BookmarkFormat::kFirefoxPlaces, "is not a Firefox bookmark database"},
        {"sqlite without bookmarks",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             test::Exec(test::OpenSqlite(p).get(), "CREATE TABLE other (x);");
         },
         BookmarkFormat::kFirefoxPlaces, "it has no bookmark tables"},
        {"places without a root",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             test::SqliteDb db = test::OpenSqlite(p);
             test::CreatePlacesTables(db.get(), true);
         },
         BookmarkFormat::kFirefoxPlaces, "holds no bookmark root folder"},
        {"places nested too deep",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             test::SqliteDb db = test::OpenSqlite(p);
             test::CreatePlacesTables(db.get(), true);
             test::Exec(db.get(),
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 300) INSERT INTO moz_bookmarks (id, type, parent, position, "
                        "title) SELECT i, 2, i - 1, 0, 'f' FROM n;");
         },
         BookmarkFormat::kFirefoxPlaces, "more than 100 levels deep"},
        {"link folder nested too deep",
         [](const fs::path& p) {
             fs::path at = p;
             for (int i = 0; i <= kMaxBookmarkDepth; ++i) {
                 at /= "d";
             }
             WriteFile(at / "x.url", "[InternetShortcut]\nURL=https://deep.test/\n");
         },
         BookmarkFormat::kLinkFolder, "more than 100 levels deep"},
        {"link folder that is a file", [](const fs::path& p) { WriteFile(p, "x"); },
         BookmarkFormat::kLinkFolder, "is not a folder"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = d / std::to_string(index++) / "source";
        fs::create_directories(path.parent_path());
        c.make(path);
        BookmarkSource source;
        source.format = c.format;
        source.path = path;
        const BookmarkTree tree = ReadBookmarks(source);
        EXPECT_FALSE(tree.Ok());
        EXPECT_NE(tree.error.find(c.message), std::string::npos) << tree.error;
        EXPECT_NE(tree.error.find(path.string()), std::string::npos) << tree.error;
        EXPECT_EQ(tree.root.name, "Root Folder");
        EXPECT_TRUE(tree.root.children.empty());
    }
}

TEST(Bookmarks, OnlyWebAndFtpAddressesAreOffered) {
    const struct {
        const char* address;
        bool offered;
    } cases[] = {
        {"http://a.test/", true},     {"HTTPS://A.TEST/", true},
        {"ftp://files.test/", true},  {"javascript:void(0)", false},
        {"place:sort=8", false},      {"file:///etc/passwd", false},
        {"mailto:ann@a.test", false}, {"http://", false},
        {"about:blank", false},       {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsOfferedBookmarkAddress(c.address), c.offered) << c.address;
    }
}

struct Found {
    std::string browser;
    std::string profile;
    std::string path;  // below the home folder
    bool preferred;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << f.browser << " | " << f.profile << " | " << f.path << " | " << f.preferred;
}

TEST(Bookmarks, BrowserProfilesAreFoundUnderTheHomeFolder) {
    test::TempDir home;
    const fs::path h = home.Path();
    // Firefox: two profiles with bookmarks, the second the installation's
    // default, one without a database, and one outside the folder.
    WriteFile(h / ".mozilla/firefox/profiles.ini",
              "[General]\nStartWithLastProfile=1\nVersion=2\n\n"
              "[Profile2]\nName=work\nIsRelative=1\nPath=xyz.work\n\n"
              "[Profile1]\nName=default\nIsRelative=1\nPath=abc.default\nDefault=1\n\n"
              "[Profile0]\nName=default-release\nIsRelative=1\nPath=def.default-release\n\n"
              "[Profile3]\nName=elsewhere\nIsRelative=0\nPath=" +
                  (h / "elsewhere").string() +
                  "\n\n"
                  "[Install4F96D1932A9F858E]\nDefault=def.default-release\nLocked=1\n");
    for (const char* profile : {"xyz.work", "def.default-release"}) {
        WriteFile(h / ".mozilla/firefox" / profile / "places.sqlite", "");
    }
    fs::create_directories(h / ".mozilla/firefox/abc.default");
    WriteFile(h / "elsewhere/places.sqlite", "");
    // The snap's own profile, marked the old way.
    WriteFile(h / "snap/firefox/common/.mozilla/firefox/profiles.ini",
              "[Profile0]\nName=default\nIsRelative=1\nPath=s.default\nDefault=1\n");
    WriteFile(h / "snap/firefox/common/.mozilla/firefox/s.default/places.sqlite", "");
    // Chromium: profiles named in "Local State", the last used first.
    WriteFile(h / ".config/chromium/Local State",
              R"({"profile": {"last_used": "Profile 2", "info_cache": {
                   "Default": {"name": "Person 1"}, "Profile 2": {"name": "Work"}}}})");
    for (const char* profile : {"Default", "Profile 10", "Profile 2"}) {
        WriteFile(h / ".config/chromium" / profile / "Bookmarks", "{}");
    }
    fs::create_directories(h / ".config/chromium/System Profile");
    // Chrome: one profile, no "Local State".
    WriteFile(h / ".config/google-chrome/Default/Bookmarks", "{}");

    std::vector<Found> found;
    for (const BookmarkSource& s : FindBookmarkSources(h)) {
        found.push_back({s.browser, s.profile, fs::relative(s.path, h).string(), s.preferred});
    }
    const std::vector<Found> expected = {
        {"Firefox", "default-release", ".mozilla/firefox/def.default-release/places.sqlite", true},
        {"Firefox", "work", ".mozilla/firefox/xyz.work/places.sqlite", false},
        {"Firefox", "elsewhere", "elsewhere/places.sqlite", false},
        {"Firefox", "default (Snap)",
         "snap/firefox/common/.mozilla/firefox/s.default/places.sqlite", false},
        {"Chromium", "Work", ".config/chromium/Profile 2/Bookmarks", true},
        {"Chromium", "Person 1", ".config/chromium/Default/Bookmarks", false},
        {"Chromium", "Profile 10", ".config/chromium/Profile 10/Bookmarks", false},
        {"Chrome", "Default", ".config/google-chrome/Default/Bookmarks", true},
    };
    EXPECT_EQ(found, expected);

    test::TempDir empty;
    EXPECT_TRUE(FindBookmarkSources(empty.Path()).empty());
    EXPECT_TRUE(FindBookmarkSources({}).empty());
}

}  // namespace
}  // namespace qv
