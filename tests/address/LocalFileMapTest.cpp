#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "address/LocalFileMap.h"
#include "address/LocalNames.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/TempDir.h"

namespace qv {
namespace {

// The flag is handed to the map by pointer. Declaring it before map_ makes it constructed before
// the map and destroyed after it.
class LocalFileMapTest : public testing::Test {
  protected:
    LocalFileMapTest() {
        folders_.SetLocalRoot("C:\\Sites\\p\\");
        folders_.SetCurrentBaseFolder("http://h/d/");
    }

    // page selects page naming, where a folder or a query gets .htm. early selects the early
    // attempt, whose change to the address this copy hides.
    std::string Map(std::string address, bool page = true, bool early = false,
                    bool* nameChanged = nullptr) {
        return map_.MapToLocalPath(address, early, page, nameChanged);
    }

    ProjectSettings settings_;
    SessionFolders folders_;
    std::atomic<bool> linksChanged_{false};
    LocalFileMap map_{settings_, folders_, &linksChanged_};
};

// dirStructure 0 places files relative to the start folder, 1 under the host and its full path,
// and 2 flattens folders into the name with '_'. retainFileNames with 2 keeps the bare name. A
// folder above the start folder becomes UpperN, and another server's folders start with its host.
// A last name without a dot is a folder, saved as default.htm for a page and "default." otherwise.
TEST_F(LocalFileMapTest, Placement) {
    struct Case {
        const char* address;
        int dirStructure;
        bool retain;
        bool page;
        const char* path;
        bool nameChanged;
    };
    const Case cases[] = {
        {"http://h/d/a/p.htm", 0, false, true, "C:\\Sites\\p\\a\\p.htm", false},
        {"http://h/d/a/p.htm", 1, false, true, "C:\\Sites\\p\\h\\d\\a\\p.htm", false},
        {"http://h/d/a/p.htm", 2, false, true, "C:\\Sites\\p\\a_p.htm", true},
        {"http://h/d/a/p.htm", 2, true, true, "C:\\Sites\\p\\p.htm", true},
        {"HTTP://H/D/a/p.htm", 0, false, true, "C:\\Sites\\p\\a\\p.htm", false},
        {"http://h/d/", 0, false, true, "C:\\Sites\\p\\default.htm", false},
        {"http://h/d/", 1, false, true, "C:\\Sites\\p\\h\\d\\default.htm", false},
        {"p.htm", 0, false, true, "C:\\Sites\\p\\default.htm", false},
        {"http://h/", 0, false, true, "C:\\Sites\\p\\Upper1\\default.htm", false},
        {"http://h/", 1, false, true, "C:\\Sites\\p\\h\\default.htm", false},
        {"http://h/", 2, false, true, "C:\\Sites\\p\\Upper1\\default.htm", true},
        {"http://x/y/z.gif", 0, false, false, "C:\\Sites\\p\\x\\y\\z.gif", true},
        {"http://x/y/z.gif", 2, false, false, "C:\\Sites\\p\\x_y_z.gif", true},
        {"http://x/y/", 0, false, true, "C:\\Sites\\p\\x\\y\\default.htm", true},
        {"http://x/y", 0, false, true, "C:\\Sites\\p\\x\\y\\default.htm", true},
        {"http://x/y", 2, false, true, "C:\\Sites\\p\\x_y_default.htm", true},
        {"http://www.x.test", 0, false, true, "C:\\Sites\\p\\www.x.test\\default.htm", true},
        {"http://h/d/readme", 0, false, true, "C:\\Sites\\p\\readme\\default.htm", false},
        {"http://h/d/readme", 0, false, false, "C:\\Sites\\p\\readme\\default.", false},
        {"http://h/d/p.asp?id=1", 0, false, true, "C:\\Sites\\p\\p.asp^id=1.htm", true},
        {"http://h/d/p.html?x=1", 0, false, true, "C:\\Sites\\p\\p.html^x=1.htm", true},
        {"http://h/d/s.css", 0, false, false, "C:\\Sites\\p\\s.css", false},
        // A file that is no page keeps, after its query, the extension of its type.
        {"http://h/d/s.css?2022.1", 0, false, true, "C:\\Sites\\p\\s.css^2022.1.css", true},
        {"http://h/d/x.js?v=3", 0, false, true, "C:\\Sites\\p\\x.js^v=3.js", true},
        {"http://h/d/f.woff2?v=4.7.0", 0, false, false, "C:\\Sites\\p\\f.woff2^v=4.7.0.woff2",
         true},
        {"http://h/d/s.css?f=a.css", 0, false, true, "C:\\Sites\\p\\s.css^f=a.css", false},
        {"http://h/d/p.html", 0, false, true, "C:\\Sites\\p\\p.html", false},
        {"http://h/d/my%20file.htm", 0, false, true, "C:\\Sites\\p\\my file.htm", true},
        {"http://h/d/a%zz.htm", 0, false, true, "C:\\Sites\\p\\a_zz.htm", true},
        {"http://h/d/p.htm#top", 0, false, true, "C:\\Sites\\p\\p.htm", false},
        // A folder's link with a fragment names the folder.
        {"http://h/d/about/#team", 0, false, true, "C:\\Sites\\p\\about\\default.htm", false},
        {"http://h/d/about/#team", 1, false, true, "C:\\Sites\\p\\h\\d\\about\\default.htm", false},
        {"http://h/d/a /c.htm", 0, false, true, "C:\\Sites\\p\\a_\\c.htm", false},
        {"http://h/d/q:\"*<>|.gif", 0, false, false, "C:\\Sites\\p\\q______.gif", false},
    };
    // A query keeps its text with '?' turned into '^', then a page gets .htm. A css, js or font
    // file gets its own extension again, unless the query already ends in it. %-escapes are
    // decoded, while a bad escape, a trailing space and each reserved character become '_'. A
    // fragment is dropped.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " ds " + std::to_string(c.dirStructure));
        settings_.dirStructure = c.dirStructure;
        settings_.retainFileNames = c.retain;
        bool nameChanged = false;
        EXPECT_EQ(Map(c.address, c.page, false, &nameChanged), c.path);
        EXPECT_EQ(nameChanged, c.nameChanged);
    }
    // A fragment after a folder, with or without its slash, leaves the path unchanged in all three
    // structures.
    for (const int ds : {0, 1, 2}) {
        settings_.dirStructure = ds;
        EXPECT_EQ(Map("http://h/d/about/#team"), Map("http://h/d/about/")) << ds;
        EXPECT_EQ(Map("http://h/d/about#team"), Map("http://h/d/about")) << ds;
    }
}

// From /a/b/c/, /a/ is two levels up and / is three, and the UpperN name carries that count.
TEST_F(LocalFileMapTest, FolderAboveTheStartFolderCountsTheLevels) {
    folders_.SetCurrentBaseFolder("http://h/a/b/c/");
    EXPECT_EQ(Map("http://h/a/"), "C:\\Sites\\p\\Upper2\\default.htm");
    EXPECT_EQ(Map("http://h/"), "C:\\Sites\\p\\Upper3\\default.htm");
}

// The early attempt adds the missing slash to the caller's address and the late one leaves it.
// Both name the folder's default.htm, under the host path when dirStructure is 1.
TEST_F(LocalFileMapTest, FolderWithoutItsSlashInEarlyAndLateAttempts) {
    for (int ds : {0, 1}) {
        settings_.dirStructure = ds;
        const std::string expected =
            ds == 0 ? "C:\\Sites\\p\\default.htm" : "C:\\Sites\\p\\h\\d\\default.htm";
        std::string address = "http://h/d";
        EXPECT_EQ(map_.MapToLocalPath(address, true, true), expected);
        EXPECT_EQ(address, "http://h/d/");
        address = "http://h/d";
        EXPECT_EQ(map_.MapToLocalPath(address, false, true), expected);
        EXPECT_EQ(address, "http://h/d");
    }
}

// HashedName ignores a trailing backslash on the folder, the case of the address and its fragment,
// and uses htm when no extension is given.
TEST_F(LocalFileMapTest, QueryTextAndLongPathsGetHashedNames) {
    EXPECT_EQ(HashedName("C:\\Sites\\p", "htm", "http://h/d/p.asp?id=1"),
              "C:\\Sites\\p\\Qvb565e2ec9d57.htm");
    EXPECT_EQ(HashedName("C:\\Sites\\p\\", "", "HTTP://H/D/P.ASP?id=1#x"),
              "C:\\Sites\\p\\Qvb565e2ec9d57.htm");
    EXPECT_EQ(TableChecksum16(""), 0xFFFFFFFFu);

    // With keepQuery 0, an address with a query gets a hashed name in its folder: htm for a page,
    // its own extension for css or js. An address without a query keeps its name.
    settings_.keepQuery = 0;
    EXPECT_EQ(Map("http://h/d/p.asp?id=1"), "C:\\Sites\\p\\Qvb565e2ec9d57.htm");
    // Hashed, a file that is no page keeps its type's extension.
    EXPECT_EQ(Map("http://h/d/s.css?v=1"),
              HashedName("C:\\Sites\\p", "css", "http://h/d/s.css?v=1"));
    EXPECT_EQ(Map("http://h/d/x.js?v=3"), HashedName("C:\\Sites\\p", "js", "http://h/d/x.js?v=3"));
    EXPECT_EQ(Map("http://h/d/p.htm"), "C:\\Sites\\p\\p.htm");

    // A file name too long to keep is hashed even with keepQuery on, and as a non-page it keeps
    // gif.
    settings_.keepQuery = 1;
    const std::string longName = "http://h/d/" + std::string(300, 'n') + ".gif";
    const std::string shortened = Map(longName, false);
    EXPECT_EQ(shortened, HashedName("C:\\Sites\\p", "gif", longName));  // no page: its own type

    // A deep folder is cut to at most 259 characters, and never above the download folder.
    std::string deep = "http://h/d/";
    // Thirty folders named folder0 to folder29 push the path well past 259 characters.
    for (int i = 0; i < 30; ++i) {
        deep += "folder" + std::to_string(i) + "/";
    }
    const std::string deepPath = Map(deep + "page.htm");
    // The first folder survives, the last backslash sits at index 259 or less, and a hashed Qv
    // name appears in the result.
    EXPECT_TRUE(deepPath.starts_with("C:\\Sites\\p\\folder0\\")) << deepPath;
    EXPECT_LE(deepPath.rfind('\\'), 259u);
    EXPECT_NE(deepPath.find("\\Qv"), std::string::npos);

    // With a root of over 300 characters, the mapped file sits directly in the root and not in a
    // subfolder.
    folders_.SetLocalRoot("C:\\" + std::string(300, 'r') + "\\");
    const std::string underLongRoot = Map("http://h/d/x.htm");
    EXPECT_EQ(underLongRoot.substr(0, underLongRoot.rfind('\\') + 1), *folders_.LocalRoot());
}

TEST_F(LocalFileMapTest, FlagsWithoutACallerFlag) {
    // Mapping inside the start folder leaves the flag false, and so does flattening; the address
    // on another server is the one that sets it.
    Map("http://h/d/a.htm");
    EXPECT_FALSE(linksChanged_);
    settings_.dirStructure = 2;
    Map("http://h/d/a/b.htm");  // flattening alone sets nothing
    EXPECT_FALSE(linksChanged_);
    Map("http://x/y/z.gif");
    EXPECT_TRUE(linksChanged_);
}

// The new extension replaces the name's own before any '^' query, or is appended when the name has
// none, and dots in folders are ignored. For a.jpg ending the query, the extension is replaced in
// place. For a.xyz, the new one is inserted before the '^'. Each call counts one rewritten name.
TEST_F(LocalFileMapTest, ReplaceExtension) {
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\Sites\\p\\get.php^id=5", "gif", "C:\\Sites\\p\\get.gif^id=5"},
        {"C:\\Sites\\p\\download", "zip", "C:\\Sites\\p\\download.zip"},
        {"C:\\Sites\\p\\a.b\\download", "zip", "C:\\Sites\\p\\a.b\\download.zip"},
        {"C:\\Sites\\p\\x.htm", "gif", "C:\\Sites\\p\\x.gif"},
        {"C:\\Sites\\p\\get^f=a.jpg", "png", "C:\\Sites\\p\\get^f=a.png"},
        {"C:\\Sites\\p\\get^f=a.xyz", "png", "C:\\Sites\\p\\get.png^f=a.xyz"},
    };
    for (const Case& c : cases) {
        settings_.namesRewritten = 0;
        std::string path = c.path;
        map_.ReplaceExtension(path, c.ext);
        EXPECT_EQ(path, c.expected) << c.path;
        EXPECT_EQ(settings_.namesRewritten, 1);
    }
}

// However an address is written, its local path stays below the download folder
// and holds no segment that climbs out of it.
TEST_F(LocalFileMapTest, NoAddressLeavesTheDownloadFolder) {
    const std::string hostile[] = {
        "http://h/d/../../etc/passwd",
        "http://h/d/%2e%2e/%2e%2e/%2E%2E/x.htm",
        "http://h/d/..%2f..%2fx.htm",
        "http://h/d/..%5c..%5c..%5cx.htm",
        "http://h/d/.%2e/.%2e/x",
        "http://evil/..\\..\\x.htm",
        "http://evil/a/../../../../x.htm",
        "http://h/../../../x.htm",
        "file:///etc/passwd",
        "file://C|/Windows/x.dll",
        "http://h/d/%00x.htm",
        "http://h/d/a/./b/../c.htm",
        "\\\\server\\share\\..\\..\\x",
        "..\\..\\x",
        "http://h/d/" + std::string(5000, 'a') + ".htm",
        "http://h/d/" + std::string(500, '.') + "/x",
        "http://h/d/?x=/../../y",
    };
    // Every address is tried under two roots, three directory structures, both keepQuery values
    // and both page modes.
    for (const std::string root : {"C:\\Sites\\p\\", "\\tmp\\dl\\"}) {
        folders_.SetLocalRoot(root);
        for (int ds : {0, 1, 2}) {
            settings_.dirStructure = ds;
            for (const int keepQuery : {0, 1}) {
                settings_.keepQuery = keepQuery;
                for (const bool page : {true, false}) {
                    for (const std::string& address : hostile) {
                        SCOPED_TRACE(address.substr(0, 80) + " ds " + std::to_string(ds));
                        const std::string path = Map(address, page);
                        ASSERT_TRUE(path.starts_with(root)) << path;
                        std::size_t start = root.size();
                        // Walks the path one backslash-separated segment at a time. A trailing or
                        // doubled backslash leaves an empty segment, which the first check
                        // rejects.
                        while (start <= path.size()) {
                            std::size_t end = path.find('\\', start);
                            end = end == std::string::npos ? path.size() : end;
                            const std::string segment = path.substr(start, end - start);
                            EXPECT_FALSE(segment.empty()) << path;
                            EXPECT_NE(segment, ".") << path;
                            EXPECT_NE(segment, "..") << path;
                            EXPECT_EQ(segment.find('\0'), std::string::npos);
                            start = end + 1;
                        }
                        // Besides the segment checks, the native path is normalised lexically and
                        // must still begin with the native root.
                        const auto native = std::filesystem::path(NativePath(path));
                        EXPECT_EQ(native.lexically_normal().string().rfind(NativePath(root), 0), 0u)
                            << path;
                    }
                }
            }
        }
    }
}

// A folder address that is not a page is saved as "default." (with its dot):
// this file system keeps the trailing dot, and link conversion maps the same way.
TEST_F(LocalFileMapTest, DefaultDotNameWorksOnThisFileSystem) {
    // A real temporary folder, so the name is created and listed on the actual file system rather
    // than only computed.
    test::TempDir dir;
    folders_.SetLocalRoot(InternalPath(dir.Path().string()));
    const std::string path = Map("http://h/d/readme", false);
    EXPECT_TRUE(path.ends_with("\\readme\\default.")) << path;
    const std::filesystem::path native(NativePath(path));
    std::filesystem::create_directories(native.parent_path());
    std::ofstream(native) << "body";
    ASSERT_TRUE(std::filesystem::exists(native));
    // Scans the listing for exactly "default." because exists() alone could also match a name
    // stored without the dot.
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(native.parent_path())) {
        found = found || entry.path().filename() == "default.";
    }
    EXPECT_TRUE(found);
    // Mapping again after the file exists returns the same path.
    EXPECT_EQ(Map("http://h/d/readme", false), path);
}

TEST_F(LocalFileMapTest, NoCredentialsOrFormValuesInLocalNames) {
    struct Case {
        const char* address;
        int dirStructure;
        const char* path;
    };
    // User names and passwords before '@' in the host are left out of the path in every structure,
    // while an '@' inside the path is kept.
    const Case cases[] = {
        {"http://bob:s3cretPW@x/y/z.gif", 0, "C:\\Sites\\p\\x\\y\\z.gif"},
        {"http://bob:s3cretPW@x/y/z.gif", 2, "C:\\Sites\\p\\x_y_z.gif"},
        {"http://bob@x/y/z.gif", 0, "C:\\Sites\\p\\x\\y\\z.gif"},
        {"http://bob:s3cretPW@h/d/a/p.htm", 1, "C:\\Sites\\p\\h\\d\\a\\p.htm"},
        {"http://x/y@z/a.gif", 0, "C:\\Sites\\p\\x\\y@z\\a.gif"},  // an '@' of the path stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        settings_.dirStructure = c.dirStructure;
        EXPECT_EQ(Map(c.address, false), c.path);
    }
    // A start address with credentials: its folder is still the start folder.
    settings_.dirStructure = 0;
    // Credentials on the start address do not stop the same host matching the start folder or
    // counting levels above it.
    folders_.SetCurrentBaseFolder("http://bob:s3cretPW@h/d/");
    EXPECT_EQ(Map("http://bob:s3cretPW@h/d/a/p.htm"), "C:\\Sites\\p\\a\\p.htm");
    EXPECT_EQ(Map("http://bob:s3cretPW@h/"), "C:\\Sites\\p\\Upper1\\default.htm");
    folders_.SetCurrentBaseFolder("http://h/d/");

    // Login and post forms: a checksum of the field names only, never of a
    // value (75f630d7, the CRC-32 of "user=alice&pass=Pw0rdXYZ", would let the
    // password be guessed offline).
    struct Form {
        const char* address;
        const char* path;
    };
    // A qvlogin. or qvpost. marker is followed by an eight-digit hex checksum with the values
    // removed, then .htm. The two login forms differ in a field name, so their checksums differ.
    // The third form's escaped value never reaches the name.
    const Form forms[] = {
        {"http://h/d/do.php?qvlogin.user=alice&pass=Pw0rdXYZ",
         "C:\\Sites\\p\\do.php^qvlogin.69c9c1fd.htm"},  // CRC-32 of "user=&pass="
        {"http://h/d/do.php?qvlogin.user=bob&pw=s3cretPW",
         "C:\\Sites\\p\\do.php^qvlogin.51898c6a.htm"},  // "user=&pw="
        {"http://h/d/find.cgi?qvpost.go=a%2Ehtm", "C:\\Sites\\p\\find.cgi^qvpost.08d43fce.htm"},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.address);
        EXPECT_EQ(Map(f.address), f.path);
    }
    // Two answers of one form that differ in values only: the second gets a
    // counter name, and each keeps its name when the project is downloaded again.
    const char* bob = "http://h/d/do.php?qvlogin.user=bob&pw=s3cretPW";
    const char* ann = "http://h/d/do.php?qvlogin.user=ann&pw=other";
    // With the names cleared, the second answer maps to the first answer's name, and
    // ReserveLocalName adds _2 before the extension.
    map_.ClearLocalNames();
    std::string first = Map(bob);
    map_.ReserveLocalName(first, bob);
    std::string second = Map(ann);
    map_.ReserveLocalName(second, ann);
    EXPECT_EQ(first, "C:\\Sites\\p\\do.php^qvlogin.51898c6a.htm");
    EXPECT_EQ(second, "C:\\Sites\\p\\do.php^qvlogin.51898c6a_2.htm");
    map_.ClearLocalNames();  // the project opened again: its nodes hold their names
    map_.HoldLocalName(first, bob);
    map_.HoldLocalName(second, ann);
    // HoldLocalName gives each address back the name it held, so mapping in the opposite order
    // does not hand the _2 name to the other address.
    for (const char* owner : {ann, bob}) {
        std::string again = Map(owner);
        map_.ReserveLocalName(again, owner);
        EXPECT_EQ(again, owner == bob ? first : second);
    }
}

TEST_F(LocalFileMapTest, DeleteIsAControlCharacter) {
    // 0x7F becomes '_' whether written as %7F or as the raw byte.
    EXPECT_EQ(Map("http://h/d/a%7Fb.htm"), "C:\\Sites\\p\\a_b.htm");
    EXPECT_EQ(Map(std::string("http://h/d/a\x7f") + "c.htm"), "C:\\Sites\\p\\a_c.htm");
}

TEST_F(LocalFileMapTest, TwoAddressesNeverShareALocalName) {
    // Pairs of addresses the mapping gives one name; the second gets a counter.
    struct Case {
        const char* first;
        const char* second;
        const char* secondPath;
    };
    // The pairs collide before reservation, except readme%00, whose NUL turns its folder into
    // readme_. For that reason the counter is checked only when the mapped paths are equal.
    const Case cases[] = {
        {"http://h/d/x%2fy.htm", "http://h/d/x_y.htm", "C:\\Sites\\p\\x_y_2.htm"},
        {"http://h/d/q.htm%3fa=1", "http://h/d/q.htm%5ea=1", "C:\\Sites\\p\\q.htm^a=1_2.htm"},
        {"http://h/d/m%3cn.htm", "http://h/d/m_n.htm", "C:\\Sites\\p\\m_n_2.htm"},
        {"http://h/d/P.htm", "http://h/d/p%2Ehtm", "C:\\Sites\\p\\p_2.htm"},  // case folded
        {"http://h/d/readme", "http://h/d/readme%00", "C:\\Sites\\p\\readme_\\default.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        // Names and the rewrite count start afresh for each pair, so the first address always
        // keeps its mapped name and counts no rewrite.
        map_.ClearLocalNames();
        settings_.namesRewritten = 0;
        std::string first = Map(c.first);
        const std::string firstPath = first;
        map_.ReserveLocalName(first, c.first);
        EXPECT_EQ(first, firstPath);
        EXPECT_EQ(settings_.namesRewritten, 0);
        std::string second = Map(c.second);
        const std::string mapped = second;
        map_.ReserveLocalName(second, c.second);
        EXPECT_NE(second, first);
        if (mapped == firstPath) {
            EXPECT_EQ(second, c.secondPath);
            EXPECT_EQ(settings_.namesRewritten, 1);  // links take the tree's names
        }
        // Each keeps its own name when asked again, and links find it.
        std::string again = Map(c.second);
        map_.ReserveLocalName(again, c.second);
        EXPECT_EQ(again, second);
        // LocalNameOf finds the reserved name from the mapped path and the address, and a fragment
        // on the address does not stop it finding the first name.
        EXPECT_EQ(map_.LocalNameOf(mapped, c.second), second);
        EXPECT_EQ(map_.LocalNameOf(firstPath, std::string(c.first) + "#top"), firstPath);
    }
}

TEST_F(LocalFileMapTest, LocalNamesOfALoadedProjectStayTaken) {
    // Names the project's nodes hold: x_y.htm by one address, x_y_2.htm by another.
    map_.HoldLocalName("C:\\Sites\\p\\x_y.htm", "http://h/d/x%2fy.htm");
    // Held names count as taken whatever their case.
    map_.HoldLocalName("C:\\Sites\\p\\X_Y_2.htm", "http://h/d/x_y.htm");
    map_.HoldLocalName("C:\\Sites\\p\\x_y.htm", "http://h/d/other.htm");  // first holder keeps it
    // A third address that maps there gets a name nobody holds.
    std::string third = "C:\\Sites\\p\\x_y.htm";
    // x_y.htm is held and x_y_2 is taken through X_Y_2.htm, so the third address gets _3.
    map_.ReserveLocalName(third, "http://h/d/x%5fy.htm");
    EXPECT_EQ(third, "C:\\Sites\\p\\x_y_3.htm");
    // A re-download keeps each node's own name.
    std::string second = Map("http://h/d/x_y.htm");
    map_.ReserveLocalName(second, "http://h/d/x_y.htm");
    EXPECT_EQ(second, "C:\\Sites\\p\\X_Y_2.htm");
    std::string first = Map("http://h/d/x%2fy.htm");
    map_.ReserveLocalName(first, "http://h/d/x%2fy.htm");
    EXPECT_EQ(first, "C:\\Sites\\p\\x_y.htm");
    // The node whose name the first holder took gets a name of its own.
    std::string other = "C:\\Sites\\p\\x_y.htm";
    // other.htm lost x_y.htm to the first holder. Its counter skips _2 and the _3 just reserved,
    // giving _4.
    map_.ReserveLocalName(other, "http://h/d/other.htm");
    EXPECT_EQ(other, "C:\\Sites\\p\\x_y_4.htm");
}

TEST_F(LocalFileMapTest, AnExtensionChangeTakesItsNewNameToo) {
    // get.php.gif is first reserved by another address, so the served file cannot take that name
    // when its extension turns to gif.
    std::string gif = "C:\\Sites\\p\\get.php.gif";
    map_.ReserveLocalName(gif, "http://h/d/get.php.gif");
    std::string served = Map("http://h/d/get.php");
    map_.ReserveLocalName(served, "http://h/d/get.php");
    EXPECT_EQ(served, "C:\\Sites\\p\\get.php.htm");
    // Given the owner address, ReplaceExtension also moves the reservation: the new name gets a
    // counter because it is taken, and the old .htm name is released.
    map_.ReplaceExtension(served, "gif", "http://h/d/get.php");
    EXPECT_EQ(served, "C:\\Sites\\p\\get.php_2.gif");
    // The name it gave up is free again.
    std::string php = "C:\\Sites\\p\\get.php.htm";
    map_.ReserveLocalName(php, "http://h/d/another");
    EXPECT_EQ(php, "C:\\Sites\\p\\get.php.htm");
}

TEST(LocalNames, CounterGoesBeforeTheExtension) {
    // The counter goes before the last dot of the file name only. A dot in a folder is ignored,
    // and the trailing dot of "default." stays after the counter.
    EXPECT_EQ(LocalNames::WithCounter("C:\\p\\x_y.htm", 2), "C:\\p\\x_y_2.htm");
    EXPECT_EQ(LocalNames::WithCounter("C:\\p\\a.b\\default.", 3), "C:\\p\\a.b\\default_3.");
    EXPECT_EQ(LocalNames::WithCounter("C:\\p.d\\name", 2), "C:\\p.d\\name_2");
}

TEST(LocalNames, ManyAddressesForOneNameEachGetTheirOwn) {
    // A hostile site can make any number of addresses that map to one name:
    // every one gets a distinct name, and asking again gives the same one.
    LocalNames names;
    std::set<std::string> given;
    for (int i = 0; i < 2000; ++i) {
        given.insert(names.Reserve("C:\\p\\a.htm", "http://h/a.htm?v" + std::to_string(i)));
    }
    EXPECT_EQ(given.size(), 2000u);
    // The first address keeps a.htm and each later vi gets a_ followed by i+1, so v1234 is a_1235.
    // Asking again adds no entry, and Size stays 2000.
    EXPECT_EQ(names.Reserve("C:\\p\\a.htm", "http://h/a.htm?v1234"), "C:\\p\\a_1235.htm");
    EXPECT_EQ(names.Size(), 2000u);
}

// An extension counts as a standard page when htm, html, shtm, shtml, css or htc is followed by
// its end, ';', '?', a space or a carriage return. "htmx" and "html^x=1" fail because another
// character follows, and asp and php are not among them.
TEST(StandardPageExtension, PrefixRules) {
    for (const char* yes :
         {"htm", "HTML", "shtm", "shtml", "css", "htc", "htm;x", "html?x", "css ", "htm\r"}) {
        EXPECT_TRUE(IsStandardPageExtension(yes)) << yes;
    }
    for (const char* no : {"", "asp", "htmx", "html^x=1", "cs", "php"}) {
        EXPECT_FALSE(IsStandardPageExtension(no)) << no;
    }
}

}  // namespace
}  // namespace qv
