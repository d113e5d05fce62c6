#include <gtest/gtest.h>

#include "address/Address.h"

namespace qv {
namespace {

TEST(Address, SchemeOperations) {
    EXPECT_EQ(ProtocolOf("http://h/"), kProtoHttp);
    EXPECT_EQ(ProtocolOf("HTTPS://h/"), kProtoHttps);
    EXPECT_EQ(ProtocolOf("ftp://h/f"), kProtoFtp);
    EXPECT_EQ(ProtocolOf("file://C|/x"), kProtoFile);
    EXPECT_EQ(ProtocolOf("page.htm"), kProtoNone);
    EXPECT_EQ(ProtocolOf("x?u=http://y/"), kProtoHttp);  // anywhere in the text
    EXPECT_TRUE(HasScheme("a?b=FTP://x"));
    EXPECT_FALSE(HasScheme("mailto:x@y"));

    EXPECT_EQ(AddScheme("C:\\site\\a.htm"), "file://C|\\site\\a.htm");
    EXPECT_EQ(ToForwardSlashes(AddScheme("C:\\site\\a.htm")), "file://C|/site/a.htm");
    EXPECT_EQ(AddScheme("h/d/"), "http://h/d/");
    EXPECT_EQ(AddScheme("https://h/"), "https://h/");

    EXPECT_EQ(SchemePrefix("HTTPS://h/d/"), "HTTPS://");
    EXPECT_EQ(SchemePrefix("x/http://h"), "");
    EXPECT_EQ(StripScheme("https://h/d"), "h/d");
    EXPECT_EQ(StripScheme("ftp://h"), "h");
    EXPECT_EQ(StripScheme("page.htm"), "page.htm");

    EXPECT_EQ(DropBareScheme("HTTP:page.htm"), "page.htm");
    EXPECT_EQ(DropBareScheme("https:x/y.htm"), "x/y.htm");
    EXPECT_EQ(DropBareScheme("http://h/"), "http://h/");
    EXPECT_EQ(DropBareScheme("file:a"), "a");
    // A scheme's name later in the address is part of its path or fragment.
    EXPECT_EQ(DropBareScheme("https://en.wikipedia.org/wiki/Walrus#/media/File:x.jpg"),
              "https://en.wikipedia.org/wiki/Walrus#/media/File:x.jpg");
    EXPECT_EQ(DropBareScheme("wiki/File:x.jpg"), "wiki/File:x.jpg");
}

TEST(Address, LeadingScheme) {
    EXPECT_EQ(LeadingScheme("javascript:alert(1)"), "javascript");
    EXPECT_EQ(LeadingScheme("HTTP://h/"), "HTTP");
    EXPECT_EQ(LeadingScheme("a+b.c-d:x"), "a+b.c-d");
    for (const char* none : {"", ":x", "1a:x", "a/b:c", "//h:80/x", "page.htm", "a b:c"}) {
        EXPECT_EQ(LeadingScheme(none), "") << none;
    }
}

TEST(Address, HostAndPathStart) {
    EXPECT_EQ(PathStart("http://h/d/"), 8);
    EXPECT_EQ(PathStart("http://host"), 10);  // the last character
    EXPECT_EQ(PathStart("h/d"), 1);
    EXPECT_EQ(PathStart("page.htm"), -1);
    // Both separator kinds before the path: the first of them ends the host.
    EXPECT_EQ(PathStart("http://h\\d/e"), 8);
    EXPECT_EQ(HostOf("http://h\\d/e").value_or("?"), "h");

    EXPECT_EQ(HostOf("https://www.x.test/a/b").value_or("?"), "www.x.test");
    EXPECT_EQ(HostOf("http://host").value_or("?"), "host");
    EXPECT_EQ(HostOf("host/d").value_or("?"), "host");
    EXPECT_FALSE(HostOf("host").has_value());

    EXPECT_EQ(SiteRootOf("http://h/d/p.htm").value_or("?"), "http://h");
    EXPECT_EQ(SiteRootOf("FTP://h\\d").value_or("?"), "FTP://h");
    EXPECT_FALSE(SiteRootOf("http://h").has_value());
}

TEST(Address, BaseDirectoryAndFileName) {
    struct Case {
        const char* address;
        const char* base;
    };
    const Case bases[] = {
        {"http://h/d/p.asp?x=/a/b", "http://h/d/"},
        {"h/d/p.htm", "http://h/d/"},
        {"http://host", "http://host/"},
        {"  http://h/d/  ", "http://h/d/"},
        {"http://h/d/p.htm^x=/y", "http://h/d/"},
        {"http://h/d", "http://h/"},
        {"http://h/d/", "http://h/d/"},
        {"C:\\site\\a.htm", "file://C|\\site\\"},
    };
    for (const Case& c : bases) {
        EXPECT_EQ(BaseDirectory(c.address), c.base) << c.address;
    }

    const Case names[] = {
        {"http://h/d/", ""},
        {"http://h/readme", ""},
        {"http://h/p.php?id=1", "p.php"},
        {"http://h/d/page.jsp;sid=7", "page.jsp"},
        {"C:\\s\\p.asp^id=1.htm", "p.asp"},
        {"file.tar.gz", "file.tar.gz"},
        {"http://h/a.b/c", ""},
    };
    for (const Case& c : names) {
        EXPECT_EQ(FileNameOf(c.address), c.base) << c.address;
    }
}

TEST(Address, Resolve) {
    struct Case {
        const char* link;
        const char* base;
        const char* page;
        const char* expected;
        bool rootRelative;
    };
    const Case cases[] = {
        {"../../x.htm", "http://h/a/b/c/", "", "http://h/a/x.htm", false},
        {"../../../../x.htm", "http://h/a/b/c/", "", "http://h/x.htm", false},
        {"../a/../b.htm", "http://h/d/e/", "", "http://h/d/b.htm", false},
        {"../", "http://h/d/e/", "", "http://h/d/", false},
        {"a/..", "http://h/d/", "", "http://h/d/", false},
        {"x/../y.htm?q=../z", "http://h/d/", "", "http://h/d/y.htm?q=../z", false},
        {"nodir/../x.htm", "http://h/d/", "", "http://h/d/x.htm", false},
        {"a/./b/../c.htm", "http://h/d/", "", "http://h/d/a/c.htm", false},
        {"a/b/../../../../x.htm", "http://h/d/", "", "http://h/x.htm", false},
        {"sub/./", "http://h/d/", "", "http://h/d/sub/", false},
        {"..\\..\\x.htm?a=/./", "http://h/a/b/", "", "http://h/x.htm?a=/./", false},
        {"...x/.y/..z", "http://h/d/", "", "http://h/d/...x/.y/..z", false},
        {"..\\x.htm", "http://h/a/b/", "", "http://h/a/x.htm", false},
        {"/img/x.gif", "http://h/d/", "", "http://h/img/x.gif", true},
        {"//cdn.h/x.js", "https://h/d/", "", "https://cdn.h/x.js", false},
        {"\\\\cdn.h\\x.js", "https://h/d/", "", "https://cdn.h/x.js", false},
        {"www.a.b/", "http://h/d/", "", "http://www.a.b/", false},
        {"www.htm", "http://h/d/", "", "http://h/d/www.htm", false},
        {"www.x/y.htm", "http://h/d/", "", "http://www.x/y.htm", false},
        {"#top", "http://h/d/", "http://h/d/p.htm", "http://h/d/p.htm#top", false},
        {"#", "http://h/d/", "http://h/d/p.htm", "http://h/d/p.htm", false},
        {"", "http://h/d/", "http://h/d/p.htm", "http://h/d/p.htm", false},
        {"", "http://h/d/", "", "http://h/d/", false},
        {"HTTP:page.htm", "http://h/d/", "", "http://h/d/page.htm", false},
        {"page.htm", "http://h/d/", "", "http://h/d/page.htm", false},
        {"?id=2", "http://h/d/", "", "http://h/d/?id=2", false},
        {"./sub/p.htm", "http://h/d/", "", "http://h/d/sub/p.htm", false},
        {"sub\\p.htm", "http://h/d/", "", "http://h/d/sub/p.htm", false},
        {"https://o/x.htm", "http://h/d/", "", "https://o/x.htm", false},
        {"sub/page.htm/#a", "http://h/d/", "http://h/d/p.htm", "http://h/d/sub/page.htm#a", false},
        // A folder's link with a fragment names the folder, not the page's name in it.
        {"sub/#a", "http://h/d/", "http://h/d/p.htm", "http://h/d/sub/#a", false},
        {"/about/release-notes/#team", "http://h/d/", "http://h/d/p.htm",
         "http://h/about/release-notes/#team", true},
        {"./#a", "http://h/d/", "http://h/d/p.htm", "http://h/d/#a", false},
        {"x.htm#a", "http://h/d/", "http://h/d/p.htm", "http://h/d/x.htm#a", false},
        {"/#a", "http://www.h.test/d/", "http://www.h.test/i.htm", "http://www.h.test/#a", true},
        // A place in the page itself.
        {"#a", "http://h/d/", "http://h/d/p.htm", "http://h/d/p.htm#a", false},
        {"page.htm\t\r\n", "http://h/d/", "", "http://h/d/page.htm", false},
        // Without a separator after the host the root is empty and the link stays relative.
        {"/x.htm", "http://h", "", "/x.htm", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " against " + c.base);
        bool rootRelative = false;
        EXPECT_EQ(Resolve(c.link, c.base, c.page, &rootRelative), c.expected);
        EXPECT_EQ(rootRelative, c.rootRelative);
    }
}

TEST(Address, ResolveSetsTheSharedFlagWhenTheCallerGivesNone) {
    std::atomic<bool> linksChanged{false};
    Resolve("x.htm", "http://h/d/", "", nullptr, &linksChanged);
    EXPECT_FALSE(linksChanged);
    Resolve("/x.htm", "http://h/d/", "", nullptr, &linksChanged);
    EXPECT_TRUE(linksChanged);
}

TEST(Address, NormalizeAndMatch) {
    EXPECT_EQ(NormalizeAddress("HTTP://H/D/#x", false), "http://h/d");
    EXPECT_EQ(NormalizeAddress("HTTP://H/D/#x", true), "http://h/d/");
    EXPECT_EQ(NormalizeAddress("", false), "");
    EXPECT_EQ(NormalizeAddress("http://h/Ä", false), "http://h/Ä");

    EXPECT_TRUE(AddressMatch("http://H/d", "http://h/D", true));
    EXPECT_TRUE(AddressMatch("http://h/d", "http://h/d/", false));
    EXPECT_TRUE(AddressMatch("http://h/d\\", "http://h/d", false));
    EXPECT_FALSE(AddressMatch("http://h/d", "http://h/d/", true));
    EXPECT_FALSE(AddressMatch("http://h/d", "http://h/d//", false));
    EXPECT_FALSE(AddressMatch("http://h/d", "http://h/dx", false));
    EXPECT_FALSE(AddressMatch("http://h/D", "http://h/d/", false));  // the search is case-sensitive
}

TEST(Address, LocalPathsAndTrim) {
    EXPECT_EQ(ToLocalSeparators("a /b/c"), "a_\\b\\c");
    EXPECT_EQ(LocalPathOf("file://C|/site/a.htm").value_or("?"), "C:\\site\\a.htm");
    EXPECT_EQ(LocalPathOf("file:///srv/x").value_or("?"), "\\srv\\x");
    // Three leading backslashes become the two of a network share.
    EXPECT_EQ(LocalPathOf("file://///server/share").value_or("?"), "\\\\server\\share");
    EXPECT_EQ(LocalPathOf("file:////server/share").value_or("?"), "\\\\server\\share");
    EXPECT_FALSE(LocalPathOf("http://h/").has_value());
    EXPECT_EQ(TrimAddress(" \t\r\n\v\fhttp://h/ \n"), "http://h/");
    EXPECT_EQ(TrimAddress(" \t "), "");
}

}  // namespace
}  // namespace qv
