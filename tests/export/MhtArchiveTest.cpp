// The MIME HTML archive: its header, parts and lines byte for byte where they
// are fixed, and the whole message read back by Python's email package, whose
// payloads must be the saved files.
#include "export/MhtArchive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "contents/ContentsTree.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kNow = 1772510767;  // Tue, 3 Mar 2026 04:06:07 UTC
constexpr std::uint32_t kTick = 0x12345678;

// Sets TZ for the life of the object.
class Zone {
  public:
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

  private:
    std::optional<std::string> old_;
};

constexpr const char* kHeader =
    "From: <Saved by Quarvel v6.0>\r\n"
    "Subject: Export\r\n"
    "Date: Tue, 3 Mar 2026 4:06:07 0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related;\r\n"
    "\tboundary=\"----=_NextPart_000_0000_12345678.34567800\";\r\n"
    "\ttype=\"text/html\"\r\n"
    "X-MimeOLE: Produced By Quarvel v6.0\r\n"
    "\r\n"
    "This is a multi-part message in MIME format.\r\n";
const std::string kClosing = "\r\n------=_NextPart_000_0000_12345678.34567800--\r\n";

// Reads the archive back with Python's email package, with the strict legacy
// parser and the current one: one part for each file named on the command
// line, in that order, with its location, type and the file's bytes as its
// payload, and base64 lines of 76 characters ended by CR LF.
constexpr const char* kReadBack = R"PY(
import email, sys
from email import policy

raw = open(sys.argv[1], "rb").read()
expected = sys.argv[2:]
assert b"\n" not in raw.replace(b"\r\n", b""), "a bare line feed"
for pol in (policy.compat32, policy.default):
    message = email.message_from_bytes(raw, policy=pol)
    assert message.get_content_type() == "multipart/related", message.get_content_type()
    assert message.get_param("type") == "text/html", message.get_param("type")
    assert message.get_boundary().startswith("----=_NextPart_000_0000_"), message.get_boundary()
    parts = message.get_payload()
    assert len(parts) == len(expected) // 2, (len(parts), expected)
    for part, path, ctype in zip(parts, expected[0::2], expected[1::2]):
        assert part["Content-Location"] == "http://quarvel.invalid" + path, (part["Content-Location"], path)
        assert part.get_content_type() == ctype, (part.get_content_type(), ctype)
        assert part["Content-Transfer-Encoding"] == "base64"
        body = part.get_payload(decode=False)
        lines = body.split("\r\n")
        assert lines[-1] == "", "the text ends with CR LF"
        assert all(len(l) == 76 for l in lines[:-2]), "a short line inside"
        assert body == "" or 0 < len(lines[-2]) <= 76, body[-100:]
        assert part.get_payload(decode=True) == open(path, "rb").read(), path
)PY";

class MhtArchiveTest : public testing::Test {
  protected:
    void SetUp() override { tree.CreateRoot("site"); }

    // A node for a saved file at `name` in the temporary folder holding `content`.
    ContentsNode* Saved(ContentsNode* under, const std::string& name, int type,
                        const std::string& content) {
        dir.Write(name, content);
        ContentsNode* node = type == kGroupHtml ? tree.AddPageNode(under) : tree.AddFileNode(under);
        tree.SetTexts(node, "http://site.test/" + name, InternalPath(dir.File(name)), name);
        node->SetFileType(type);
        tree.SetStatus(node, kDownloaded);
        return node;
    }

    std::string Write(const ExportProgress& progress = {}, bool ok = true) {
        std::ostringstream out;
        std::string error;
        EXPECT_EQ(WriteMhtArchive(tree, out, progress, error, kNow, kTick), ok) << error;
        return out.str();
    }

    // The part header of the saved file `name`.
    std::string PartHeader(const std::string& name, const std::string& type) {
        return "\r\n------=_NextPart_000_0000_12345678.34567800\r\nContent-Type: " + type +
               ";\r\nContent-Transfer-Encoding: base64\r\nContent-Location: "
               "http://quarvel.invalid" +
               dir.File(name) + "\r\n\r\n";
    }

    Zone utc{"UTC0"};
    test::TempDir dir;
    ContentsTree tree;
};

TEST_F(MhtArchiveTest, ARootAloneGivesTheHeaderAndTheClosingBoundary) {
    EXPECT_EQ(Write(), kHeader + kClosing);
}

// Each file is one part in walk order; its base64 text is lines of 76
// characters, only the last shorter, and an empty file has no line at all.
TEST_F(MhtArchiveTest, EachFileIsAPartInLinesOf76) {
    std::string line;  // 57 'x' bytes
    for (int i = 0; i < 19; ++i) {
        line += "eHh4";
    }
    ContentsNode* page = Saved(tree.Root(), "a b.htm", kGroupHtml, "<p>page</p>");
    Saved(page, "empty.gif", kGroupImage, "");
    Saved(page, "57.dat", kGroupOther, std::string(57, 'x'));
    Saved(page, "58.dat", kGroupOther, std::string(57, 'x') + "y");
    EXPECT_EQ(Write(), kHeader + PartHeader("a b.htm", "text/html") + "PHA+cGFnZTwvcD4=\r\n" +
                           PartHeader("empty.gif", "image/gif") +
                           PartHeader("57.dat", "application/octet-stream") + line + "\r\n" +
                           PartHeader("58.dat", "application/octet-stream") + line +
                           "\r\neQ==\r\n" + kClosing);
}

// A file larger than a read block, files of every length around a line, and
// nodes without a file (no path, a missing file, a folder) that get only the
// progress step: Python's email package reads every part back as its file.
TEST_F(MhtArchiveTest, PythonReadsEveryFileBack) {
    ContentsNode* page = Saved(tree.Root(), "index.html", kGroupHtml, "<img src=\"a b.png\">");
    std::vector<std::string> expected = {dir.File("index.html"), "text/html"};
    std::mt19937 random(7);
    std::string big(1'000'003, '\0');
    for (char& c : big) {
        c = static_cast<char>(random());
    }
    Saved(page, "big.tar", kGroupArchive, big);
    expected.insert(expected.end(), {dir.File("big.tar"), "application/x-compressed"});
    for (const int size : {0, 1, 2, 3, 56, 57, 58, 114, 115}) {
        const std::string name = "f" + std::to_string(size) + ".png";
        Saved(page, name, kGroupImage, std::string(static_cast<std::size_t>(size), '\xfe'));
        expected.insert(expected.end(), {dir.File(name), "image/png"});
    }
    tree.SetTexts(tree.AddFileNode(page), "http://site.test/none", "", "none");
    tree.SetTexts(tree.AddFileNode(page), "http://site.test/gone.png",
                  InternalPath(dir.File("gone.png")), "gone");
    fs::create_directory(dir.Path() / "folder");
    tree.SetTexts(tree.AddFileNode(page), "http://site.test/folder",
                  InternalPath(dir.File("folder")), "folder");
    Saved(page, "a b.png", kGroupImage, "last");
    expected.insert(expected.end(), {dir.File("a b.png"), "image/png"});

    std::vector<int> steps;
    const std::string mht = dir.File("site.mht");
    {
        std::ofstream out(mht, std::ios::binary);
        std::string error;
        ASSERT_TRUE(WriteMhtArchive(
            tree, out,
            [&](int done) {
                steps.push_back(done);
                return true;
            },
            error))
            << error;
    }
    EXPECT_EQ(steps.size(), std::size_t(tree.NodeCount()));
    EXPECT_EQ(steps.back(), tree.NodeCount());

    dir.Write("read_back.py", kReadBack);
    std::string command = "python3 '" + dir.File("read_back.py") + "' '" + mht + "'";
    for (const std::string& arg : expected) {
        command += " '" + arg + "'";
    }
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// A stop, or a file that exists but cannot be read, ends the archive where
// it is: no closing boundary, and no further part or step.
TEST_F(MhtArchiveTest, AStopOrAnUnreadableFileEndsTheArchive) {
    ContentsNode* page = Saved(tree.Root(), "index.html", kGroupHtml, "page");
    Saved(page, "one.css", kGroupOther, "one");
    Saved(page, "two.css", kGroupOther, "two");
    std::ostringstream out;
    std::string error;
    EXPECT_FALSE(WriteMhtArchive(
        tree, out, [](int done) { return done < 2; }, error, kNow, kTick));
    EXPECT_EQ(error, "the export was stopped");
    EXPECT_NE(out.str().find(dir.File("one.css")), std::string::npos);
    EXPECT_EQ(out.str().find(dir.File("two.css")), std::string::npos);
    EXPECT_EQ(out.str().find("--\r\n"), std::string::npos);

    // A regular file whose reading fails whoever runs the test (root reads a
    // file without permissions).
    ContentsNode* unreadable = tree.AddFileNode(page, Placement::kAfter);
    tree.SetTexts(unreadable, "http://site.test/mem", "\\proc\\self\\mem", "mem");
    int steps = 0;
    std::ostringstream partial;
    EXPECT_FALSE(WriteMhtArchive(
        tree, partial,
        [&](int) {
            ++steps;
            return true;
        },
        error, kNow, kTick));
    EXPECT_NE(error.find("/proc/self/mem"), std::string::npos) << error;
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(partial.str().find(dir.File("one.css")), std::string::npos);
}

TEST_F(MhtArchiveTest, TheDateIsLocalTimeWithItsZone) {
    struct Case {
        const char* tz;
        std::time_t now;
        const char* date;
    };
    const Case cases[] = {
        {"UTC0", kNow, "Tue, 3 Mar 2026 4:06:07 0000"},
        {"CET-1", kNow, "Tue, 3 Mar 2026 5:06:07 0100"},
        {"EST5", kNow, "Mon, 2 Mar 2026 23:06:07 -0500"},
        {"IST-5:30", kNow, "Tue, 3 Mar 2026 9:36:07 0530"},
        {"NST3:30", kNow, "Tue, 3 Mar 2026 0:36:07 -0330"},
        {"<+0545>-5:45", kNow, "Tue, 3 Mar 2026 9:51:07 0545"},
        {"<-12>12", kNow, "Mon, 2 Mar 2026 16:06:07 -1200"},
        {"<+14>-14", kNow, "Tue, 3 Mar 2026 18:06:07 1400"},
        // Summer time in force: its offset.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200, "Wed, 1 Jul 2026 14:00:00 0200"},
    };
    for (const Case& c : cases) {
        const Zone zone(c.tz);
        EXPECT_EQ(MhtDate(c.now), c.date) << c.tz;
    }
    const Zone zone("EST5");
    EXPECT_NE(Write().find("\r\nDate: Mon, 2 Mar 2026 23:06:07 -0500\r\n"), std::string::npos);
}

TEST_F(MhtArchiveTest, ContentTypesByExtensionThenByGroup) {
    struct Case {
        int group;
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        // Web types by extension, whatever the group and the case.
        {kGroupOther, "C:\\Site\\style.CSS", "text/css"},
        {kGroupHtml, "C:\\Site\\app.js", "text/javascript"},
        {kGroupImage, "C:\\Site\\a.png", "image/png"},
        {kGroupImage, "C:\\Site\\a.Jpeg", "image/jpeg"},
        {kGroupImage, "C:\\Site\\logo.svg", "image/svg+xml"},
        {kGroupOther, "C:\\Site\\f.woff2", "font/woff2"},
        {0, "C:\\Site\\clip.mp4", "video/mp4"},
        {kGroupArchive, "C:\\Site\\a.zip", "application/zip"},
        // Else by group.
        {kGroupHtml, "C:\\Site\\page.php", "text/html"},
        {kGroupImage, "C:\\Site\\a.dir\\picture", "image/gif"},
        {kGroupAudio, "C:\\Site\\a.aiff", "audio/basic"},
        {kGroupVideo, "C:\\Site\\a.mov", "video/mpeg"},
        {kGroupJava, "C:\\Site\\A.class", "application/java"},
        {kGroupOther, "C:\\Site\\a.dat", "application/octet-stream"},
        {kGroupDocument, "C:\\Site\\a.doc", "application/x-msdownload"},
        {kGroupArchive, "C:\\Site\\a.gzip", "application/x-gzip-compressed"},
        {kGroupArchive, "C:\\Site\\a.rar", "application/x-compressed"},
        // Neither.
        {0, "C:\\Site\\a.dat", "application/octet-stream"},
        {kGroupHtml | kGroupImage, "C:\\Site\\a", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MhtContentType(c.group, c.path), c.type) << c.group << " " << c.path;
    }
}

TEST_F(MhtArchiveTest, LocationsAndBoundaries) {
    EXPECT_EQ(MhtLocation("C:\\Site\\a b.htm"), "http://quarvel.invalid/C:/Site/a b.htm");
    EXPECT_EQ(MhtLocation("\\home\\u\\a b.htm"), "http://quarvel.invalid/home/u/a b.htm");
    // Only what would break the header line is escaped.
    EXPECT_EQ(MhtLocation("\\tmp\\a\r\nb\t\x7f%#\xc3\xa9.htm"),
              "http://quarvel.invalid/tmp/a%0D%0Ab%09%7F%#\xc3\xa9.htm");
    EXPECT_EQ(MhtBoundary(0), "----=_NextPart_000_0000_00000000.00000000");
    EXPECT_EQ(MhtBoundary(0xFFFFFFFF), "----=_NextPart_000_0000_FFFFFFFF.FFFFFF00");
}
}  // namespace
}  // namespace qv
