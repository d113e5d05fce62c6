/*
 * Checks the rules DownloadScope applies to a linked address: wildcard and same-site matching, URL
 * filter specificity, file types, and the server, protocol, level, folder-distance, size and
 * repeated-segment tests. Each refusal comes back as its kReason code, and a pass as 0. The
 * fixture keeps ProjectSettings and SessionFolders as plain members that tests change between
 * calls. Scope() then builds a fresh DownloadScope over them, so each check sees the settings as
 * they stand at that moment. Node() builds the ScopeNode the scope tests, classified the way link
 * extraction would.
 */
#include <gtest/gtest.h>

#include "address/DownloadScope.h"
#include "project/ProjectSettings.h"
#include "project/UrlFilterRule.h"

namespace qv {
namespace {

class ScopeTest : public testing::Test {
  protected:
    ScopeTest() { folders_.SetCurrentBaseFolder("http://h/d/"); }

    // Each call destroys the previous scope, so a reference kept from an earlier call is invalid
    // after the next one. Tests that call SetSession keep one reference and build nodes with
    // Node(), which never calls Scope().
    DownloadScope& Scope() {
        scope_ = std::make_unique<DownloadScope>(settings_, folders_);
        return *scope_;
    }
    // A node as link extraction makes it, classified by the current settings.
    ScopeNode Node(std::string_view url, int level = 1) {
        // Resets the base folder each time, so a node is always classified against base_ whatever
        // a test did to folders_ directly.
        folders_.SetCurrentBaseFolder(base_);
        const DownloadScope scope(settings_, folders_);
        ScopeNode n;
        n.url = url;
        // The classifying scope is a local one built from the current settings, separate from
        // scope_, so building a node leaves a scope returned by Scope() untouched.
        const FileTypeInfo type = scope.FileTypeOf(url);
        n.fileType = type.type;
        n.typeAllowed = type.enabled;
        n.dirDistance = scope.DirDistance(url);
        n.level = level;
        return n;
    }
    // As the tests use them, action 1 makes an include rule and 0 an exclude rule, and protocols
    // is a bit set where 15 takes every scheme used here.
    void AddRule(int action, int protocols, std::string host, std::string folder,
                 std::string file) {
        settings_.urlFilters.push_back({action, protocols, host, folder, file});
    }

    ProjectSettings settings_;
    SessionFolders folders_;
    std::string base_ = "http://h/d/";
    std::unique_ptr<DownloadScope> scope_;
};

// '*' stands for one or more characters and '^' for exactly one, and case does not count. So
// "*.gif" refuses ".gif", "**" needs at least two characters, and "*.php" still matches a name
// followed by its query.
TEST(Wildcard, Patterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*.gif", "a.gif", true},
        {"*.gif", ".gif", false},
        {"*.gif", "A.GIF", true},
        {"a^c", "abc", true},
        {"a^c", "ac", false},
        {"a^c", "abbc", false},
        {"^.gif", "a.gif", true},
        {"^.gif", "ab.gif", false},
        {"a*", "ab", true},
        {"a*", "a", false},
        {"a^", "ab", true},
        {"a^", "abc", false},
        {"*", "x", true},
        {"*", "", false},
        {"^", "x", true},
        {"^", "xy", false},
        {"www.h.test", "WWW.H.test", true},
        {"www.h.test", "h.test", false},
        {"*.php", "p.php?x=1", true},
        {"ima*", "images", true},
        {"**", "a", false},
        {"**", "ab", true},
        {"*cdn*", "a.cdn.b", true},
        {"ab*cd", "abxcd", true},
        {"ab*cd", "abcd", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
    }
}

TEST(Scope, SameSite) {
    EXPECT_TRUE(SameSite("h", "www.h"));
    EXPECT_TRUE(SameSite("WWW.H", "h"));
    EXPECT_FALSE(SameSite("www2.h", "h"));
    EXPECT_FALSE(SameSite("cdn.h", "h"));
}

TEST_F(ScopeTest, ServersAndIncludeFilters) {
    EXPECT_EQ(Scope().ScopeTest(Node("http://www.h/x.htm")), 0);
    EXPECT_EQ(Scope().ScopeTest(Node("http://cdn.h/x.htm")), kReasonOtherServer);
    // The include rule for cdn.h takes that page in and reports through the included flag that a
    // filter decided. With offsite set, the other server passes with no rule at all.
    AddRule(1, 15, "cdn.h", "", "");
    bool included = false;
    EXPECT_EQ(Scope().ScopeTest(Node("http://cdn.h/x.htm"), &included), 0);
    EXPECT_TRUE(included);
    settings_.offsite = 1;
    settings_.urlFilters.clear();
    EXPECT_EQ(Scope().ScopeTest(Node("http://cdn.h/x.htm")), 0);
}

// When rules of both actions match, the higher specificity wins. As RuleParts shows, the scores
// are 1 for a rule with no parts, 2 for a host, 3 for a folder and 4 for a file pattern. The page
// is matched only by the include rule, so Filter reports matched and include.
TEST_F(ScopeTest, SpecificityDecides) {
    AddRule(0, 15, "", "", "*.gif");
    AddRule(1, 15, "h", "", "");
    EXPECT_EQ(Scope().Filter("http://h/a.gif").include, false);  // 4 beats 2
    EXPECT_EQ(Scope().ScopeTest(Node("http://h/a.gif")), kReasonUrlFilter);
    const FilterDecision page = Scope().Filter("http://h/a.htm");
    EXPECT_TRUE(page.matched);
    EXPECT_TRUE(page.include);

    // Equal specificity: include wins, whatever the order.
    settings_.urlFilters.clear();
    // Both rules score 3 for folder d, a tie.
    AddRule(1, 15, "", "d", "");
    AddRule(0, 15, "", "d", "");
    EXPECT_TRUE(Scope().Filter("http://h/d/a.htm").include);
    settings_.urlFilters.clear();
    AddRule(0, 15, "", "d", "");
    AddRule(1, 15, "", "d", "");
    EXPECT_TRUE(Scope().Filter("http://h/d/a.htm").include);

    // A later rule of the same action replaces the earlier one's specificity.
    settings_.urlFilters.clear();
    // Each action keeps the specificity of its latest matching rule. Include ends at 2, with host
    // h replacing the 4 of *.htm, and exclude ends at 3 from folder d, so 3 beats 2 and the page
    // is excluded.
    AddRule(1, 15, "", "", "*.htm");  // include 4
    AddRule(0, 15, "h", "", "");      // exclude 2
    AddRule(1, 15, "h", "", "");      // include 2 replaces the 4
    AddRule(0, 15, "", "d", "");      // exclude 3
    EXPECT_FALSE(Scope().Filter("http://h/d/a.htm").include);
}

// Every part a rule sets must fit the address for it to score. A folder part fits addresses inside
// that folder, and a folder that does not fit gives 0 even when the file pattern would match. A
// host "h^" fits h1 because '^' is one character.
TEST_F(ScopeTest, RuleParts) {
    struct Case {
        const char* host;
        const char* folder;
        const char* file;
        const char* address;
        int specificity;
    };
    const Case cases[] = {
        {"", "", "", "http://h/x", 1},
        {"h", "", "", "https://h/x/y.htm", 2},
        {"", "x/y", "", "http://h/x/y/z.htm", 3},
        {"", "x/y", "", "http://h/x/y/", 3},
        {"", "x/y/z", "", "http://h/x/y/z", 3},  // a last name without "." is a folder
        {"", "", "*.htm", "http://h/x/y/z.htm", 4},
        {"", "", "*.htm", "http://h/z.htm", 4},
        {"", "", "*.htm", "http://h", 0},
        {"", "x", "*.htm", "http://h/y/z.htm", 0},
        {"h^", "", "", "http://h1/a", 2},
    };
    for (const Case& c : cases) {
        const CompiledRule rule{true, 15, c.host, c.folder, c.file};
        EXPECT_EQ(RuleSpecificity(rule, c.address), c.specificity) << c.address;
    }
    // Protocol bits: 1 fits http but not https, 2 fits https, and 15 fits ftp as well. A rule with
    // no parts whose protocol fits scores 1.
    EXPECT_EQ(RuleSpecificity({true, 1, "", "", ""}, "http://h/"), 1);
    EXPECT_EQ(RuleSpecificity({true, 1, "", "", ""}, "https://h/"), 0);
    EXPECT_EQ(RuleSpecificity({true, 2, "", "", ""}, "https://h/"), 1);
    EXPECT_EQ(RuleSpecificity({true, 15, "", "", ""}, "ftp://h/"), 1);
}

// The type comes from the extension of the file name, without regard to case, after the query, a
// ';' parameter and the fragment are dropped. A folder counts as a page, and a name with no
// extension or an unknown one gets type 0. With no scheme, '#' stays part of the name.
TEST_F(ScopeTest, FileTypes) {
    struct Case {
        const char* address;
        int type;
        bool enabled;
    };
    // Entry 0 of the image list is gif here; disabling it makes gif report enabled false while jpg
    // stays on.
    settings_.ExtList(kGroupImage)[0].enabled = 0;  // gif
    const Case cases[] = {
        {"http://h/a.HTM", kGroupHtml, true},
        {"http://h/a.gif", kGroupImage, false},
        {"http://h/a.jpg", kGroupImage, true},
        {"http://h/p.php?id=1", kGroupHtml, true},
        {"http://h/p.jsp;sid=1", kGroupHtml, true},
        {"http://h/dir/", kGroupHtml, true},
        {"http://h/readme", 0, true},
        {"http://h/a.xyz", 0, true},
        {"http://h/a.tar", kGroupArchive, true},
        {"http://h/a.swf", kGroupOther, true},
        {"http://h/x.css", kGroupHtml, true},
        {"http://h/x.htmlx", kGroupHtml, true},
        // A fragment is no part of the name: the type is the file's.
        {"http://h/d/page2.htm#top", kGroupHtml, true},
        {"http://h/about/release-notes/#team", kGroupHtml, true},
        {"http://h/a.jpg#x.htm", kGroupImage, true},
        {"http://h/wiki/Walrus#/media/File:x.jpg", 0, true},
        {"x/name#.gif", kGroupImage, false},  // a local name: its '#' is a decoded %23
    };
    for (const Case& c : cases) {
        const FileTypeInfo t = Scope().FileTypeOf(c.address);
        EXPECT_EQ(t.type, c.type) << c.address;
        EXPECT_EQ(t.enabled, c.enabled) << c.address;
    }
    // With its second argument true, the unknown .xyz extension is reported disabled, where the
    // call without it reports it enabled.
    EXPECT_FALSE(Scope().FileTypeOf("http://h/a.xyz", true).enabled);

    // Type 0 is refused unless an include filter admits it; a disabled extension too.
    EXPECT_EQ(Scope().ScopeTest(Node("http://h/d/a.xyz")), kReasonFileFilter);
    EXPECT_EQ(Scope().ScopeTest(Node("http://h/d/a.gif")), kReasonFileFilter);
    AddRule(1, 15, "", "", "*.xyz");
    EXPECT_EQ(Scope().ScopeTest(Node("http://h/d/a.xyz")), 0);
    // Clearing kGroupDocument from the fileTypes bit set refuses the pdf through its group, though
    // no extension was disabled.
    settings_.fileTypes &= ~kGroupDocument;
    EXPECT_EQ(Scope().ScopeTest(Node("http://h/d/a.pdf")), kReasonFileFilter);

    // A type the server did not answer for is no refused type; the other tests hold.
    settings_ = ProjectSettings();
    settings_.fileTypes = kGroupHtml;
    settings_.nonHtmlAnywhere = 1;
    // Even with nonHtmlAnywhere set, the unanswered type on another server is refused as
    // kReasonOtherServer, so it is not treated as a non-page file that may come from anywhere.
    for (const auto& [url, reason] : {std::pair{"http://h/d/reset", 0},
                                      std::pair{"http://other/reset", int{kReasonOtherServer}}}) {
        ScopeNode node = Node(url);
        node.fileType = kTypeUnanswered;
        EXPECT_EQ(Scope().ScopeTest(node), reason) << url;
    }
}

// Default settings take images from any server, but the file-type test still applies, so a
// disabled jpg or a cleared image group gives kReasonFileFilter instead of a pass.
TEST_F(ScopeTest, AnywhereRules) {
    EXPECT_EQ(Scope().ScopeTest(Node("http://other/i.jpg")), 0);  // images from anywhere
    settings_.ExtList(kGroupImage)[1].enabled = 0;                // jpg
    EXPECT_EQ(Scope().ScopeTest(Node("http://other/i.jpg")), kReasonFileFilter);
    settings_.fileTypes &= ~kGroupImage;
    EXPECT_EQ(Scope().ScopeTest(Node("http://other/i.png")), kReasonFileFilter);

    settings_ = ProjectSettings();
    // Off the start server, css, pdf and pages are refused by default. nonHtmlAnywhere admits css
    // and pdf but not the page, and clearing imagesAnywhere turns away off-site images.
    EXPECT_EQ(Scope().ScopeTest(Node("http://other/s.css")), kReasonOtherServer);
    EXPECT_EQ(Scope().ScopeTest(Node("http://other/f.pdf")), kReasonOtherServer);
    settings_.nonHtmlAnywhere = 1;
    EXPECT_EQ(Scope().ScopeTest(Node("http://other/s.css")), 0);
    EXPECT_EQ(Scope().ScopeTest(Node("http://other/f.pdf")), 0);
    EXPECT_EQ(Scope().ScopeTest(Node("http://other/p.htm")), kReasonOtherServer);
    settings_.imagesAnywhere = 0;
    EXPECT_EQ(Scope().ScopeTest(Node("http://other/i.png")), kReasonOtherServer);

    settings_ = ProjectSettings();
    // belowStartDirOnly refuses a folder beside /d/ on the same server, while a folder under /d/
    // passes.
    settings_.belowStartDirOnly = 1;
    EXPECT_EQ(Scope().ScopeTest(Node("http://h/x/p.htm")), kReasonOutsideStartDir);
    EXPECT_EQ(Scope().ScopeTest(Node("http://h/d/sub/p.htm")), 0);
}

TEST_F(ScopeTest, ProtocolsSettingRestricts) {
    // With offsite set, the ftp address passes. Taking its protocol bit out refuses it as
    // kReasonUrlFilter, and protocols 1 alone refuses https too.
    settings_.offsite = 1;
    EXPECT_EQ(Scope().ScopeTest(Node("ftp://h/d/a.zip")), 0);
    settings_.protocols = 1 | 2 | 8;  // FTP unticked
    EXPECT_EQ(Scope().ScopeTest(Node("ftp://h/d/a.zip")), kReasonUrlFilter);
    EXPECT_EQ(Scope().ScopeTest(Node("https://h/d/a.htm")), 0);
    settings_.protocols = 1;
    EXPECT_EQ(Scope().ScopeTest(Node("https://h/d/a.htm")), kReasonUrlFilter);
    // Even an include filter does not bring back a protocol the project does not take.
    AddRule(1, 15, "", "", "");
    EXPECT_EQ(Scope().ScopeTest(Node("https://h/d/a.htm")), kReasonUrlFilter);
}

TEST_F(ScopeTest, LevelsAndModes) {
    // A page may sit at maxLevels and no deeper. A file that is not a page gets one level more, so
    // with maxLevels 2 the gif passes at 3 and is refused at 4.
    settings_.limitLevels = 1;
    settings_.maxLevels = 2;
    EXPECT_EQ(Scope().LevelTest(Node("http://h/d/p.htm", 2)), 0);
    EXPECT_EQ(Scope().LevelTest(Node("http://h/d/p.htm", 3)), kReasonLevel);
    EXPECT_EQ(Scope().LevelTest(Node("http://h/d/i.gif", 3)), 0);
    EXPECT_EQ(Scope().LevelTest(Node("http://h/d/i.gif", 4)), kReasonLevel);
    // Another server: the off-site limit for pages, the main limit + 1 for files.
    settings_.maxOffsiteLevels = 1;
    EXPECT_EQ(Scope().LevelTest(Node("http://o/p.htm", 1)), 0);
    EXPECT_EQ(Scope().LevelTest(Node("http://o/p.htm", 2)), kReasonLevel);
    EXPECT_EQ(Scope().LevelTest(Node("http://o/i.gif", 3)), 0);
    // Clearing limitOffsiteLevels lifts the page limit on other servers, so level 50 passes.
    settings_.limitOffsiteLevels = 0;
    EXPECT_EQ(Scope().LevelTest(Node("http://o/p.htm", 50)), 0);

    DownloadScope& scope = Scope();
    // SetSession(true, false) makes ScopeAndLevel accept an off-site type-0 address at level 99.
    // SetSession(false, true) refuses the image with kReasonPreview while the page still passes.
    scope.SetSession(true, false);
    EXPECT_EQ(scope.ScopeAndLevel(Node("http://o/p.xyz", 99)), 0);
    scope.SetSession(false, true);
    EXPECT_EQ(scope.ScopeTest(Node("http://h/d/i.gif")), kReasonPreview);
    EXPECT_EQ(scope.ScopeTest(Node("http://h/d/p.htm")), 0);
}

// The distance is measured from the base folder without regard to case: positive for folders below
// it and 0 inside it. Above it, the value is negative, counting the folders climbed plus those
// descended: from /d/ to /x/y/ is one up and two down, -3. Another server gives kOtherServer less
// the address's folder depth.
TEST_F(ScopeTest, DirDistance) {
    struct Case {
        const char* address;
        std::int32_t distance;
    };
    const Case cases[] = {
        {"http://h/d/a/b.htm", 1},
        {"http://h/d/p.htm", 0},
        {"http://H/D/x/y/p.htm", 2},
        {"http://h/x/y/z.htm", -3},
        {"http://h/", -1},
        {"http://h/d/", 0},
        {"http://o/p.htm", kOtherServer},
        {"http://o/a/b/p.htm", kOtherServer - 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Scope().DirDistance(c.address), c.distance) << c.address;
    }
    // From /a/b/c/ to /a/x/ climbs c and b and descends into x, giving -3. With no base folder,
    // the address counts as another server with no depth subtracted.
    base_ = "http://h/a/b/c/";
    folders_.SetCurrentBaseFolder(base_);
    EXPECT_EQ(Scope().DirDistance("http://h/a/x/p.htm"), -3);
    folders_.SetCurrentBaseFolder("");
    EXPECT_EQ(Scope().DirDistance("http://h/a/x/p.htm"), kOtherServer);
}

// Project limits are 100 to 1000 bytes. Gif carries its own maximum of 5000, which replaces both
// limits, so 10 bytes of gif passes while 50 bytes of jpg is too small.
TEST_F(ScopeTest, SizeRules) {
    settings_.limitMaxFileSize = 1;
    settings_.maxFileSize = 1000;
    settings_.limitMinFileSize = 1;
    settings_.minFileSize = 100;
    FileExtEntry& gif = settings_.ExtList(kGroupImage)[0];
    gif.hasMaxSize = 1;
    gif.maxSize = 5000;
    DownloadScope& scope = Scope();
    // The extension's own maximum replaces the project's limits, the minimum included.
    EXPECT_EQ(scope.SizeRefusal(10, "http://h/a.gif"), 0);
    EXPECT_EQ(scope.SizeRefusal(4000, "http://h/a.gif"), 0);
    EXPECT_EQ(scope.SizeRefusal(6000, "http://h/a.gif"), kReasonTooBig);
    EXPECT_EQ(scope.SizeRefusal(4000, "http://h/a.jpg"), kReasonTooBig);
    EXPECT_EQ(scope.SizeRefusal(50, "http://h/a.jpg"), kReasonTooSmall);
    EXPECT_EQ(scope.SizeRefusal(500, "http://h/a.jpg"), 0);
    // passed holds at 6000 whatever the third argument, and ownLimit is reported only when it is
    // true. ProjectMaxSizeTest accepts the limit itself, 1000.
    EXPECT_TRUE(scope.ExtensionSizeTest(6000, "http://h/a.gif", false).passed);
    EXPECT_FALSE(scope.ExtensionSizeTest(6000, "http://h/a.gif", false).ownLimit);
    EXPECT_TRUE(scope.ExtensionSizeTest(6000, "http://h/a.gif", true).ownLimit);
    EXPECT_TRUE(scope.ProjectMaxSizeTest(1000));
    EXPECT_FALSE(scope.ProjectMaxSizeTest(0xFFFFFFFFu));

    // With limitDiskSpace set and the other settings as before, 104857600 passes and one byte more
    // fails.
    settings_.limitDiskSpace = 1;
    EXPECT_TRUE(scope.DiskSpaceTest(104857600));
    EXPECT_FALSE(scope.DiskSpaceTest(104857601));
}

// RepeatsSegments counts folder names without regard to case, with '\' also as a separator. A name
// found four times anywhere among the folders is a trap, whether in a row or not; three times is
// not. The host, the file name and the fragment are not counted. In the query, only parameters
// repeated in a row count.
TEST_F(ScopeTest, CrawlerTrapsAreRefusedWithTheirReason) {
    struct Case {
        const char* url;
        bool trap;
    };
    const Case cases[] = {
        {"http://h/d/a/a/a/p.htm", false},
        {"http://h/d/a/a/a/a/p.htm", true},  // one name four times
        {"http://h/d/a/A/a/a/", true},
        {"http://h/d/a/a/a/a.htm", false},  // the file name is no folder
        {"http://h/d/x/y/x/y/x/y/p.htm", false},
        {"http://h/d/x/y/x/y/x/y/x/y/p.htm", true},  // a pair four times
        {"http://h/d/x/y/z/x/y/z/x/y/z/x/y/z/", true},
        {"http://h/d/x/y/z/x/y/z/x/y/z/", false},
        {"http://h/d\\b\\b\\b\\b\\p.htm", true},
        {"http://h/2020/01/01/2020/01/02/p.htm", false},
        {"http://h/d/p.htm?s=1&s=1&s=1", false},
        {"http://h/d/p.htm?s=1&s=1&s=1&s=1", true},
        {"http://h/d/p.htm?a=1&b=2&a=1&b=2&a=1&b=2&a=1&b=2", true},
        {"http://h/d/p.htm?q=aaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"http://h/d/p.htm#a/a/a/a/", false},
        {"http://h/h/h/h/", false},  // the host is no folder
        // A branching trap: one name more than three times anywhere among the folders.
        {"http://h/trap/a/b/b/a/b/a/a/", true},
        {"http://h/trap/a/b/b/a/b/A/p.htm", false},
        {"http://h/trap/a/b/b/a/b/A/b/p.htm", true},
        {"http://h/docs/v1/api/v1/p.htm", false},
        {"http://h/a/b/c/a/b/c/", false},
        {"http://h/x/a/y/a/z/a/p.htm", false},
        {"http://h/x/a/y/a/z/a/w/A/p.htm", true},
        {"http://h/x/a/y/a/z/a/a.htm?a/a=1", false},  // neither file name nor query is a folder
        {"http://h/d/p.htm?k=1&j=2&k=1&j=3&k=1&j=4&k=1", false},  // query: repeats in a row only
    };
    // Each address is checked with the filter on, where a trap gives kReasonRepeatedSegments, and
    // off, where every case here passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(RepeatsSegments(c.url), c.trap);
        settings_.trapFilter = 1;
        EXPECT_EQ(Scope().ScopeTest(Node(c.url)), c.trap ? kReasonRepeatedSegments : 0);
        settings_.trapFilter = 0;
        EXPECT_EQ(Scope().ScopeTest(Node(c.url)), 0);
    }
    // Even an include filter does not let a trap in; "download only" modes take it.
    settings_.trapFilter = 1;
    AddRule(1, 15, "h", "", "");
    EXPECT_EQ(Scope().ScopeTest(Node("http://h/d/a/a/a/a/p.htm")), kReasonRepeatedSegments);
    DownloadScope& scope = Scope();
    scope.SetSession(true, false);
    EXPECT_EQ(scope.ScopeTest(Node("http://h/d/a/a/a/a/p.htm")), 0);
}

}  // namespace
}  // namespace qv
