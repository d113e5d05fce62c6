// Bookmark sources as the browsers leave them, written into a temporary
// folder by the tests, and the trees they are expected to give.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/Bookmarks.h"

namespace qv::test {

inline void WriteFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// A tree as indented lines: "Name/" for a folder, "Name <address>" for a link.
inline std::string Render(const BookmarkItem& item, int indent = 0) {
    std::string out(static_cast<std::size_t>(indent) * 2, ' ');
    out += item.folder ? item.name + "/" : item.name + " <" + item.address + ">";
    out += '\n';
    for (const BookmarkItem& child : item.children) {
        out += Render(child, indent + 1);
    }
    return out;
}

// An HTML export in the shape the browsers write, with the variations met in
// the wild: attributes in either case and order, both quotes, entities,
// several tags on one line and one tag over several lines, an empty heading,
// a description, a list without a heading and links that are no web pages.
inline const char* const kHtmlExport = R"html(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     <DL> in a comment is no list. -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks Menu</H1>

<DL><p>
    <DT><H3 ADD_DATE="1700000000" PERSONAL_TOOLBAR_FOLDER="true">Toolbar &amp; More</H3>
    <DD>Links shown on the toolbar
    <DL><p>
        <DT><A HREF="https://www.example.test/?a=1&amp;b=2" ADD_DATE="1700000001">Example &lt;Home&gt; &#8211; &quot;main&quot;</A>
        <dt><a add_date="1" href='http://single.example.test/'>single   quoted</a>
        <DT><H3>News</H3>
        <DL><p>
            <DT><A HREF="ftp://ftp.example.test/pub/">FTP <b>files</b></A>
            <DT><A HREF="javascript:alert(1)">A bookmarklet</A>
            <DT><A HREF="place:sort=8&amp;maxResults=10">Recent tags</A>
        </DL><p>
        <DT><A
            HREF="https://split.example.test/"
            >Split
            over lines</A>
    </DL><p>
    <DT><H3></H3>
    <DL><p><DT><A HREF="https://unnamed.example.test/">In an unnamed folder</A></DL><p>
    <DT><H3>Empty</H3>
    <DL><p>
    </DL><p>
    <DT><A HREF="HTTPS://UPPER.example.test/" ICON="data:image/png;base64,AAAA">Upper &#x263A;</A>
    <DL><p><DT><A HREF="https://nameless-list.example.test/"></A></DL><p>
</DL><p>
<DT><A HREF="https://after-the-list.example.test/">After the top list</A>
)html";

inline const char* const kHtmlExpected = R"(Root Folder/
  Toolbar & More/
    Example <Home> – "main" <https://www.example.test/?a=1&b=2>
    single quoted <http://single.example.test/>
    News/
      FTP files <ftp://ftp.example.test/pub/>
    Split over lines <https://split.example.test/>
  Folder (1)/
    In an unnamed folder <https://unnamed.example.test/>
  Empty/
  Upper ☺ <HTTPS://UPPER.example.test/>
  Folder (2)/
    https://nameless-list.example.test/ <https://nameless-list.example.test/>
)";

// Chromium's "Bookmarks" file of one profile.
inline const char* const kChromiumJson = R"json({
   "checksum": "0123456789abcdef",
   "roots": {
      "bookmark_bar": {
         "children": [ {
            "date_added": "13300000000000000", "guid": "a", "id": "5",
            "name": "Docs & more", "type": "url", "url": "https://docs.example.test/"
         }, {
            "children": [ {
               "id": "7", "name": "Mail", "type": "url", "url": "http://mail.example.test/inbox"
            }, {
               "id": "8", "name": "Bookmarklet", "type": "url", "url": "javascript:void(0)"
            }, {
               "children": [ ], "id": "9", "name": "", "type": "folder"
            } ],
            "id": "6", "name": "Work", "type": "folder"
         } ],
         "id": "1", "name": "Bookmarks bar", "type": "folder"
      },
      "other": {
         "children": [ {
            "id": "10", "name": "", "type": "url", "url": "ftp://files.example.test/"
         } ],
         "id": "2", "name": "Other bookmarks", "type": "folder"
      },
      "synced": { "children": [ ], "id": "3", "name": "Mobile bookmarks", "type": "folder" }
   },
   "version": 1
}
)json";

inline const char* const kChromiumExpected = R"(Root Folder/
  Bookmarks bar/
    Docs & more <https://docs.example.test/>
    Work/
      Mail <http://mail.example.test/inbox>
      Folder (1)/
  Other bookmarks/
    ftp://files.example.test/ <ftp://files.example.test/>
)";

struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteClose>;

inline SqliteDb OpenSqlite(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK) << file;
    return SqliteDb(db);
}

inline void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << "\n"
        << sql;
    sqlite3_free(error);
}

// Firefox's tables: the full layout of current versions (`modern`) or only
// the columns the bookmarks are read from, as older files may have them.
inline void CreatePlacesTables(sqlite3* db, bool modern) {
    if (modern) {
        Exec(db,
             "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title "
             "LONGVARCHAR, rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER "
             "DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 "
             "NOT NULL, last_visit_date INTEGER, guid TEXT, foreign_count INTEGER DEFAULT 0 NOT "
             "NULL, url_hash INTEGER DEFAULT 0 NOT NULL, description TEXT, preview_image_url "
             "TEXT, origin_id INTEGER, site_name TEXT);"
             "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER "
             "DEFAULT NULL, parent INTEGER, position INTEGER, title LONGVARCHAR, keyword_id "
             "INTEGER, folder_type TEXT, dateAdded INTEGER, lastModified INTEGER, guid TEXT, "
             "syncStatus INTEGER NOT NULL DEFAULT 0, syncChangeCounter INTEGER NOT NULL DEFAULT "
             "1);");
    } else {
        Exec(db,
             "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title "
             "LONGVARCHAR);"
             "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER "
             "DEFAULT NULL, parent INTEGER, position INTEGER, title LONGVARCHAR);");
    }
}

// The rows of a profile: the root and its top folders (the tags folder with a
// tag), links, a separator, a query, an unnamed folder and a link without a
// title; inserted out of position order.
inline void FillPlaces(sqlite3* db, bool modern) {
    Exec(db,
         "INSERT INTO moz_places (id, url, title) VALUES"
         " (1, 'https://www.mozilla.test/', 'Mozilla'),"
         " (2, 'http://news.example.test/today?x=1&y=2', 'News'),"
         " (3, 'place:sort=8&maxResults=10', NULL),"
         " (4, 'javascript:alert(1)', NULL),"
         " (5, 'ftp://ftp.example.test/', 'FTP site'),"
         " (6, 'https://tagged.example.test/', 'Tagged');");
    const std::string guid = modern ? ", guid" : "";
    const auto g = [modern](const char* value) {
        return modern ? std::string(", '") + value + "'" : std::string();
    };
    Exec(db, "INSERT INTO moz_bookmarks (id, type, fk, parent, position, title" + guid +
                 ") VALUES"
                 " (1, 2, NULL, 0, 0, ''" +
                 g("root________") +
                 "),"
                 " (2, 2, NULL, 1, 0, 'menu'" +
                 g("menu________") +
                 "),"
                 " (3, 2, NULL, 1, 1, 'toolbar'" +
                 g("toolbar_____") +
                 "),"
                 " (4, 2, NULL, 1, 2, 'tags'" +
                 g("tags________") +
                 "),"
                 " (5, 2, NULL, 1, 3, 'unfiled'" +
                 g("unfiled_____") +
                 "),"
                 " (6, 2, NULL, 1, 4, 'mobile'" +
                 g("mobile______") +
                 "),"
                 " (10, 1, 2, 3, 2, 'Daily news'" +
                 g("aaaaaaaaaaaa") +
                 "),"
                 " (11, 1, 1, 3, 0, 'Mozilla'" +
                 g("bbbbbbbbbbbb") +
                 "),"
                 " (12, 3, NULL, 3, 1, NULL" +
                 g("cccccccccccc") +
                 "),"
                 " (13, 1, 3, 2, 0, 'Recent Tags'" +
                 g("dddddddddddd") +
                 "),"
                 " (14, 2, NULL, 2, 1, ''" +
                 g("eeeeeeeeeeee") +
                 "),"
                 " (15, 1, 5, 14, 0, NULL" +
                 g("ffffffffffff") +
                 "),"
                 " (16, 1, 4, 14, 1, 'Script'" +
                 g("gggggggggggg") +
                 "),"
                 " (17, 2, NULL, 4, 0, 'a tag'" +
                 g("hhhhhhhhhhhh") +
                 "),"
                 " (18, 1, 6, 17, 0, NULL" +
                 g("iiiiiiiiiiii") +
                 "),"
                 " (19, 1, 6, 5, 0, 'Tagged page'" +
                 g("jjjjjjjjjjjj") + ");");
}

inline const char* const kFirefoxExpected = R"(Root Folder/
  Bookmarks Menu/
    Folder (1)/
      ftp://ftp.example.test/ <ftp://ftp.example.test/>
  Bookmarks Toolbar/
    Mozilla <https://www.mozilla.test/>
    Daily news <http://news.example.test/today?x=1&y=2>
  Other Bookmarks/
    Tagged page <https://tagged.example.test/>
)";

inline void MakePlaces(const std::filesystem::path& file, bool modern) {
    std::filesystem::create_directories(file.parent_path());
    SqliteDb db = OpenSqlite(file);
    CreatePlacesTables(db.get(), modern);
    FillPlaces(db.get(), modern);
}

// A folder of Internet shortcut and desktop link files with sub-folders.
inline void MakeLinkFolder(const std::filesystem::path& folder) {
    WriteFile(folder / "Example.url",
              "[InternetShortcut]\r\nURL=https://www.example.test/\r\nIconIndex=0\r\n");
    WriteFile(folder / "Lower case.URL",
              "[{000214A0-0000-0000-C000-000000000046}]\nProp3=19,2\n"
              "[internetshortcut]\nurl = http://lower.example.test/\n");
    WriteFile(folder / "Script.url", "[InternetShortcut]\nURL=javascript:alert(1)\n");
    WriteFile(folder / "Broken.url", "URL=https://no-section.example.test/\n");
    WriteFile(folder / "notes.txt", "[InternetShortcut]\nURL=https://not-a-link-file.test/\n");
    WriteFile(folder / ".hidden.url", "[InternetShortcut]\nURL=https://hidden.example.test/\n");
    WriteFile(folder / "Work/kde-link.desktop",
              "[Desktop Entry]\nEncoding=UTF-8\nIcon=text-html\nName=KDE link\nType=Link\n"
              "URL[$e]=https://kde.example.test/\n");
    WriteFile(folder / "Work/gnome.desktop",
              "[Desktop Entry]\nType=Link\nURL=ftp://gnome.example.test/pub\n");
    WriteFile(folder / "Work/app.desktop",
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n"
              "URL=https://app.example.test/\n");
    WriteFile(folder / "Work/Deeper/Inner.url", "[InternetShortcut]\nURL=https://inner.test/\n");
    std::filesystem::create_directories(folder / "Empty folder");
    // A link back to the top would be a loop.
    std::filesystem::create_directory_symlink(folder, folder / "Work/Loop");
}

inline const char* const kLinkFolderExpected = R"(Root Folder/
  Empty folder/
  Work/
    Deeper/
      Inner <https://inner.test/>
    gnome <ftp://gnome.example.test/pub>
    KDE link <https://kde.example.test/>
  Example <https://www.example.test/>
  Lower case <http://lower.example.test/>
)";

}  // namespace qv::test
