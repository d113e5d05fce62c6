#include "app/ErrorPage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "contents/ContentsNode.h"
#include "contents/ContentsTree.h"
#include "project/ProjectSettings.h"
#include "support/TempDir.h"

namespace qv {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class ErrorPageTest : public testing::Test {
  protected:
    ErrorPageTest() {
        tree_.CreateRoot("Project");
        settings_.startUrls[0] = "http://site.test/docs/index.htm";
        settings_.startUrls[1] = "http://other.test/a/b/";
        settings_.singleUrl = 0;
        settings_.urlCount = 2;
        settings_.resolvedDir = "\\home\\ann\\Sites\\p\\";
    }
    ContentsNode* Node(const std::string& url, int status, int detail = 0) {
        ContentsNode* n = tree_.AddPageNode(tree_.Root());
        tree_.SetUrl(n, url);
        tree_.SetStatus(n, status);
        tree_.SetStatusDetail(n, detail);
        return n;
    }
    ErrorFlags FlagsFor(const std::string& address, int startIndex = 0) const {
        return ErrorFlagsFor(address, tree_, settings_, startIndex);
    }

    ContentsTree tree_;
    ProjectSettings settings_;
};

TEST_F(ErrorPageTest, StatusOfTheNodeGivesReasonAndAdvice) {
    struct Case {
        int status;
        int detail;
        int level;
        int flags;  // besides kErrorAddressKnown
        int number;
        const char* reason;
        const char* advice;
    };
    const Case cases[] = {
        {kDownloaded, 0, 0, kErrorNotConverted, 0, "have not been converted for offline browsing.",
         "<li>Use 'Project / Convert Links' menu to start the conversion.</li>"},
        {kError, 404, 0, kErrorFailed, 404, "An error has occurred during this file download.",
         "<li>The error code is 404.</li><li>Please open the Help File, Appendix A"},
        {kFilteredOut, kReasonOtherServer, 0, kErrorOtherServer, 0,
         "because it's located on a different website.",
         "<li>Enter website address in the ‘URL’ field.</li>"},
        {kFilteredOut, kReasonUrlFilter, 0, kErrorUrlFilter, 0, "because of URL Filter.",
         "<li>Check each filter to find out which one blocks the file download.</li>"},
        {kFilteredOut, kReasonFileFilter, 0, kErrorFileFilter, 0, "because of File Filter.",
         "enter it in upper-right field and press’&lt;&lt;’.</li>"},
        {kFilteredOut, kReasonTooBig, 0, kErrorTooBig, 0, "because it exceeds file size limit.",
         "<li>Change the ‘Max. File Size’ parameter.</li>"},
        {kFilteredOut, kReasonTooSmall, 0, kErrorTooSmall, 0,
         "because it is smaller than minimum file size limit.",
         "<li>Change the ‘Min. File Size’ parameter.</li>"},
        {kFilteredOut, kReasonPreview, 0, kErrorPreview, 0,
         "The file has not been downloaded during site Preview.",
         "<li>Start downloading the website.</li>"},
        {kFilteredOut, kReasonOutsideStartDir, 0, kErrorOutsideStartDir, 0,
         "because it's not located under the starting directory.",
         "<li>Enter the file’s URL in the ‘URL’ field.</li>"},
        {kFilteredOut, kReasonLevel, 3, kErrorLevel, 3, "because of Levels limit.",
         "<li>Increase the 'Levels Limits / Main Links' to 3.</li>"},
        {kFilteredOut, kReasonLevel, -(kOffsiteLevelBase + 2), kErrorLevel,
         -(kOffsiteLevelBase + 2), "because of Levels limit.",
         "<li>Increase the 'Levels Limits / Offsite Links' to 2.</li>"},
        {kDownloading, 0, 0, kErrorDownloading, 0, "The file is being downloaded right now.",
         "<li>Please wait until the file will be downloaded completely.</li>"},
        {kPending, 0, 0, kErrorPending, 0, "The file has not been downloaded yet.",
         "<li>Start the download and choose 'Continue previous download' option.</li>"},
        // States without a bit of their own read as an address the site does not have.
        {kOutdated, 0, 0, 0, 0, "The file can't be found on the website.",
         "<li>Check that the URL you are trying to access is valid"},
        {kFilteredOut, kReasonRobots, 0, 0, 0, "The file can't be found on the website.",
         "<li>Check that the URL you are trying to access is valid"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string url = "http://site.test/f" + std::to_string(i++) + ".htm";
        Node(url, c.status, c.detail)->level = c.level;
        const ErrorFlags flags = FlagsFor(url);
        SCOPED_TRACE(url);
        EXPECT_EQ(flags.flags, kErrorAddressKnown | c.flags);
        EXPECT_EQ(flags.number, c.number);
        EXPECT_EQ(flags.address, url);
        const std::string page = ErrorPageHtml(flags);
        EXPECT_TRUE(Contains(page, c.reason)) << page;
        EXPECT_TRUE(Contains(page, c.advice)) << page;
    }

    // An address that no node has still offers its link.
    const ErrorFlags none = FlagsFor("http://site.test/missing.htm");
    EXPECT_EQ(none.flags, kErrorAddressKnown | kErrorNoNode);
    const std::string page = ErrorPageHtml(none);
    EXPECT_TRUE(Contains(page, "<B>Reason: </B>\n<BR>\nThe file can't be found on the website."));
    EXPECT_TRUE(Contains(page,
                         "<li>Check that the URL you are trying to access is valid and the "
                         "site is available online.</li>"));
    EXPECT_TRUE(Contains(page, "Click here to go online:"));
    EXPECT_TRUE(Contains(page,
                         "<a href=\"http://site.test/missing.htm\">"
                         "http://site.test/missing.htm</a>"));
}

TEST_F(ErrorPageTest, LocalPathBecomesTheWebAddress) {
    Node("http://site.test/docs/guide/x.htm", kError, 500);
    struct Case {
        const char* path;
        int dirStructure;
        int startIndex;
        const char* resolvedDir;  // the fixture's folder when null
        const char* address;
    };
    const Case cases[] = {
        {"/home/ann/Sites/p/site.test/docs/guide/x.htm", kDirByUrls, 0, nullptr,
         "http://site.test/docs/guide/x.htm"},
        {"/home/ann/Sites/p/guide/x.htm", kDirRelative, 0, nullptr,
         "http://site.test/docs/guide/x.htm"},
        {"/home/ann/Sites/p/guide/x.htm", kDirOneFolder, 1, nullptr,
         "http://other.test/a/b/guide/x.htm"},
        // A start index past the start addresses takes the first.
        {"/home/ann/Sites/p/guide/x.htm", kDirRelative, 7, nullptr,
         "http://site.test/docs/guide/x.htm"},
        {"\\home\\ann\\Sites\\p\\guide\\x.htm", kDirRelative, 0, nullptr,
         "http://site.test/docs/guide/x.htm"},
        {"file:///home/ann/Sites/p/guide/a%20b.htm#top", kDirRelative, 0, nullptr,
         "http://site.test/docs/guide/a b.htm"},
        {"FILE://localhost/home/ann/Sites/p/site.test/x.htm?q", kDirByUrls, 0, nullptr,
         "http://site.test/x.htm"},
        {"/home/ann/Sites/p/./guide/../guide/x.htm", kDirRelative, 0, "/home/ann/Sites/p",
         "http://site.test/docs/guide/x.htm"},
        {"c:\\sites\\P\\guide\\x.htm", kDirRelative, 0, "C:\\Sites\\p\\",
         "http://site.test/docs/guide/x.htm"},
        {"file:///C:/Sites/p/site.test/x.htm", kDirByUrls, 0, "C:\\Sites\\p\\",
         "http://site.test/x.htm"},
        // Outside the download folder: no address.
        {"/home/ann/Sites/other/x.htm", kDirByUrls, 0, nullptr, ""},
        {"/home/ann/Sites/p2/x.htm", kDirByUrls, 0, nullptr, ""},
        {"/home/ann/Sites/p/../secret/x.htm", kDirByUrls, 0, nullptr, ""},
        {"/home/ann/sites/p/x.htm", kDirByUrls, 0, nullptr, ""},
        {"/home/ann/Sites/p/", kDirByUrls, 0, nullptr, ""},
        {"file://elsewhere.test/home/ann/Sites/p/x.htm", kDirByUrls, 0, nullptr, ""},
        {"/home/ann/Sites/p/x.htm", kDirByUrls, 0, "", ""},
        // An error address carries the address itself.
        {"http://localhost/_qverror/site.test/docs/guide/x.htm", kDirRelative, 0, nullptr,
         "http://site.test/docs/guide/x.htm"},
    };
    const std::string fixtureDir = settings_.resolvedDir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        settings_.dirStructure = c.dirStructure;
        settings_.resolvedDir = c.resolvedDir ? c.resolvedDir : fixtureDir;
        const ErrorFlags flags = FlagsFor(c.path, c.startIndex);
        EXPECT_EQ(flags.address, c.address);
        const bool known = *c.address != '\0';
        EXPECT_EQ(flags.flags & kErrorAddressKnown, known ? kErrorAddressKnown : 0);
        if (std::string(c.address) == "http://site.test/docs/guide/x.htm") {
            EXPECT_EQ(flags.flags, kErrorAddressKnown | kErrorFailed);
            EXPECT_EQ(flags.number, 500);
        } else {
            EXPECT_TRUE(flags.flags & kErrorNoNode);
        }
    }
}

TEST_F(ErrorPageTest, ErrorAddressOfANodeLeadsBackToIt) {
    const struct {
        const char* url;
        const char* errorAddress;
    } cases[] = {
        {"http://site.test/a.htm", "http://localhost/_qverror/site.test/a.htm"},
        {"https://site.test/a.htm", "https://localhost/_qverror/site.test/a.htm"},
        {"ftp://ftp.site.test/pub/a.zip", "ftp://localhost/_qverror/ftp.site.test/pub/a.zip"},
        {"file:///srv/site/a.htm", "file://localhost/_qverror//srv/site/a.htm"},
        {"HTTP://Site.test/A.htm", "HTTP://localhost/_qverror/Site.test/A.htm"},
        {"mailto:ann@site.test", "localhost/_qverror/mailto:ann@site.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const ContentsNode* node = Node(c.url, kPending);
        EXPECT_EQ(ErrorAddress(*node), c.errorAddress);
        const ErrorFlags flags = FlagsFor(c.errorAddress);
        EXPECT_EQ(flags.address, c.url);
        EXPECT_EQ(flags.flags, kErrorAddressKnown | kErrorPending);
    }
    ContentsNode* bare = tree_.AddPageNode(tree_.Root());
    EXPECT_EQ(ErrorAddress(*bare), "");
}

TEST_F(ErrorPageTest, PageLayoutAndUnknownAddress) {
    const ErrorFlags flags = FlagsFor("/elsewhere/x.htm");
    EXPECT_EQ(flags.flags, kErrorNoNode);
    const std::string page = ErrorPageHtml(flags);
    EXPECT_TRUE(Contains(page, "content=\"text/html; CHARSET=UTF-8\""));
    EXPECT_TRUE(Contains(page, "<META name=\"GENERATOR\" content=\"Quarvel\">"));
    EXPECT_TRUE(Contains(page, "<TITLE>Document not found</TITLE>"));
    EXPECT_TRUE(Contains(page, "<TD class=\"clsHeading\">Document not found</TD>"));
    EXPECT_TRUE(Contains(page, "<B>This page is not accessible offline.</B>"));
    EXPECT_TRUE(Contains(page, "<B>What to do:</B>"));
    EXPECT_TRUE(Contains(page, "<HR>\n<B>Quarvel</B>"));
    // Without an address the link's two places stay, and nothing else does.
    EXPECT_TRUE(Contains(page, "<B><QV_HTML_ERROR_REPLACE_9></B>"));
    EXPECT_TRUE(Contains(page, "\n<QV_HTML_ERROR_REPLACE_10>\n"));
    EXPECT_EQ(CountOf(page, "<QV_HTML_ERROR_REPLACE_"), 2u);
    EXPECT_FALSE(Contains(page, "<a "));
    EXPECT_FALSE(Contains(page, "Click here"));

    const std::string known = ErrorPageHtml(FlagsFor("https://site.test/x.htm"));
    EXPECT_EQ(CountOf(known, "<QV_HTML_ERROR_REPLACE_"), 0u);
}

TEST_F(ErrorPageTest, HostileAddressIsEscapedAndNotLinked) {
    const struct {
        const char* address;
        bool linked;
        const char* shown;  // the text of the page
        const char* href;   // the link's target when linked
    } cases[] = {
        {"http://site.test/\"><script>alert(1)</script>", true,
         ">http://site.test/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</a>",
         "href=\"http://site.test/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""},
        {"javascript:alert(1)", false, "\njavascript:alert(1)\n", nullptr},
        {"JavaScript:alert('x')//http://site.test/", false, "JavaScript:alert(&#39;x&#39;)",
         nullptr},
        {"data:text/html,<b>x</b>", false, "data:text/html,&lt;b&gt;x&lt;/b&gt;", nullptr},
        {"http://ann:secret@site.test/", true, ">http://ann:***@site.test/</a>",
         "href=\"http://site.test/\""},
        {"ftp://ann:secret@ftp.site.test/pub/", true, ">ftp://ann:***@ftp.site.test/pub/</a>",
         "href=\"ftp://ftp.site.test/pub/\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const ErrorFlags flags = FlagsFor(c.address);
        EXPECT_EQ(flags.flags, kErrorAddressKnown | kErrorNoNode);
        const std::string page = ErrorPageHtml(flags);
        EXPECT_FALSE(Contains(page, "<script"));
        EXPECT_FALSE(Contains(page, "<b>"));
        EXPECT_FALSE(Contains(page, "secret"));
        EXPECT_TRUE(Contains(page, c.shown)) << page;
        EXPECT_EQ(CountOf(page, "<a "), c.linked ? 1u : 0u);
        EXPECT_EQ(Contains(page, "Click here to go online:"), c.linked);
        if (c.href) {
            EXPECT_TRUE(Contains(page, c.href)) << page;
        }
    }
}

class MakeErrorPageTest : public testing::Test {
  protected:
    std::string DataFolder() const { return dir_.File("data"); }
    std::string Folder() const { return DataFolder() + "/_QVerror"; }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    test::TempDir dir_;
    ErrorFlags flags_{kErrorAddressKnown | kErrorNoNode, 0, "http://site.test/x.htm"};
};

TEST_F(MakeErrorPageTest, WritesANewPageEachTime) {
    std::set<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        std::string error = "earlier";
        const std::string path = MakeErrorPage(flags_, DataFolder(), error);
        EXPECT_EQ(error, "");
        ASSERT_FALSE(path.empty());
        const std::filesystem::path p(path);
        EXPECT_EQ(p.parent_path().string(), Folder());
        const std::string name = p.filename().string();
        EXPECT_EQ(name.size(), 12u);
        EXPECT_TRUE(name.starts_with("qv") && name.ends_with(".htm")) << name;
        EXPECT_EQ(Read(path), ErrorPageHtml(flags_));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 3u);
    for (const std::string& path : paths) {
        EXPECT_TRUE(std::filesystem::exists(path));
    }
}

TEST_F(MakeErrorPageTest, OldPagesGoWhenANewOneIsMade) {
    std::string error;
    const std::string old = MakeErrorPage(flags_, DataFolder(), error);
    const std::string recent = MakeErrorPage(flags_, DataFolder(), error);
    ASSERT_FALSE(old.empty());
    ASSERT_FALSE(recent.empty());
    const std::string other = Folder() + "/notes.htm";
    std::ofstream(other) << "kept";
    const std::time_t twoDaysAgo = std::time(nullptr) - 2 * 24 * 60 * 60;
    const utimbuf times{twoDaysAgo, twoDaysAgo};
    ASSERT_EQ(utime(old.c_str(), &times), 0);
    ASSERT_EQ(utime(other.c_str(), &times), 0);
    const std::time_t hoursAgo = std::time(nullptr) - 20 * 60 * 60;
    const utimbuf lately{hoursAgo, hoursAgo};
    ASSERT_EQ(utime(recent.c_str(), &lately), 0);

    const std::string made = MakeErrorPage(flags_, DataFolder(), error);
    ASSERT_FALSE(made.empty());
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(recent));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(made));
}

TEST_F(MakeErrorPageTest, FailsWhereTheFolderCannotBe) {
    std::filesystem::create_directories(DataFolder());
    std::ofstream(Folder()) << "a file in the way";
    std::string error;
    EXPECT_EQ(MakeErrorPage(flags_, DataFolder(), error), "");
    EXPECT_TRUE(Contains(error, "_QVerror")) << error;
    EXPECT_EQ(MakeErrorPage(flags_, "", error), "");
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qv
