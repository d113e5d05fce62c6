#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "address/StartRanges.h"
#include "base/StopSignal.h"
#include "base/Throttle.h"
#include "contents/ContentsTree.h"
#include "parse/HtmlScanner.h"
#include "parse/HtmlText.h"
#include "parse/ParserTest.h"
#include "parse/WideText.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/TempDir.h"

namespace qv {
namespace {

using namespace std::string_literals;

class ScannerTest : public test::ParserTest {
  protected:
    ScannerTest() {
        folders_.SetLocalRoot("\\tmp\\site\\");
        folders_.SetCurrentBaseFolder("http://h/d/");
        tree_.CreateRoot("p");
        page_ = NewPage("http://h/d/index.htm");
    }

    // Each new page hangs under the root at level 0 and dirDistance 0, the values the level checks
    // below are measured from.
    ContentsNode* NewPage(const std::string& url) {
        ContentsNode* page = tree_.AddPageNode(tree_.Root());
        tree_.SetTexts(page, url, {}, "index.htm");
        page->SetFileType(1);
        page->level = 0;
        page->dirDistance = 0;
        return page;
    }

    // The links of a page text, as the addresses of the nodes made for them.
    std::vector<std::string> Links(std::string_view html, ContentsNode* page = nullptr) {
        page = page ? page : page_;
        // Only children added by this scan are returned. A page may be scanned several times, and
        // a link to an address already in the tree adds no child (see shared.htm in
        // TitleAndNodes).
        const std::size_t before = Children(page).size();
        ParseContext context;
        context.pageAddress = page->Url();
        context.pageNode = page;
        context.base = BaseDirectory(context.pageAddress);
        parser_.ScanText(html, context);
        std::vector<std::string> all = Children(page);
        // The count is cast to the iterator's signed difference type.
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }

    std::vector<std::string> Children(ContentsNode* page) {
        std::vector<std::string> urls;
        for (ContentsNode* c = page->FirstChild(); c; c = c->Next()) {
            urls.push_back(c->Url());
        }
        return urls;
    }

    std::string Convert(std::string_view html) {
        ParseContext context;
        context.pageAddress = page_->Url();
        context.pageNode = page_;
        context.base = BaseDirectory(context.pageAddress);
        context.convert = true;
        // The page's output text as the scanner builds it; the links' own
        // conversion has tests of its own.
        settings_.linkConversion = 0;
        return parser_.ScanText(html, context);
    }

    // Most tests scan this page. NewPage makes others when a test needs a fresh one.
    ContentsNode* page_ = nullptr;
};

using V = std::vector<std::string>;

// Tags as the page scan finds them (each handler's links: TagLinksTest).
TEST_F(ScannerTest, AttributeForms) {
    struct Case {
        const char* html;
        V links;
    };
    // Expected links: an IMG inside a comment and an ABBR title give none. A newline inside a
    // quoted value is dropped, so "sp\nlit" becomes split.gif. A javascript call's argument is
    // taken when it looks like a file. "/root.htm" resolves against the host.
    const Case cases[] = {
        {"<IMG SRC=a.gif>", {"http://h/d/a.gif"}},
        {"<img src='b.gif'>", {"http://h/d/b.gif"}},
        {"<IMG SRC = c.gif >", {"http://h/d/c.gif"}},
        {"<ABBR title=x.htm>", {}},
        {"<A>text</A>", {}},
        {"<A HREF=\"javascript:openPage('p.htm')\">", {"http://h/d/p.htm"}},
        {"<a href=\"javascript:void(0)\">x</a>", {}},
        {"<!-- <IMG SRC=hidden.gif> -->", {}},
        {"<IMG\nSRC=\"sp\nlit.gif\">", {"http://h/d/split.gif"}},
        {"<a href=mailto:x@y.test>", {}},
        {"<frame src=f.htm><iframe src=\"g.htm\">", {"http://h/d/f.htm", "http://h/d/g.htm"}},
        {"<body background=bg.jpg onload=\"go('x.htm')\">",
         {"http://h/d/bg.jpg", "http://h/d/x.htm"}},
        {"<td style=\"x\" background=\"t.gif\">", {"http://h/d/t.gif"}},
        {"<link rel=stylesheet href=\"s.css\">", {"http://h/d/s.css"}},
        {"<p style=\"background: url(u.gif)\">", {"http://h/d/u.gif"}},
        {"<embed src=m.swf><source src=v.mp4>", {"http://h/d/m.swf", "http://h/d/v.mp4"}},
        {"<area href=/root.htm>", {"http://h/root.htm"}},
        {"<A HREF=\"r1.htm\" title=\"x\">", {"http://h/d/r1.htm"}},
        {"<a href=r4.htm><img src=r5.gif></a>", {"http://h/d/r4.htm", "http://h/d/r5.gif"}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh page, named by its index, so a link met in an earlier case still
        // makes a new node here.
        ContentsNode* page =
            NewPage(std::string("http://h/d/page") + std::to_string(&c - cases) + ".htm");
        EXPECT_EQ(Links(c.html, page), c.links) << c.html;
    }
}

TEST_F(ScannerTest, EntitiesSchemesAndLinkTest) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    // A double-escaped text decodes fully: "a&amp;lt;b" gives "a<b". &#10 and &#012 vanish, while
    // &#0 and an empty &#; stay. Entity names are case sensitive, so &AMP; stays, and an entity
    // without its semicolon stays. &#8364; becomes the three UTF-8 bytes of that code point.
    const Case cases[] = {
        {"a&amp;lt;b", "a<b"},    {"&#x41;", "A"},
        {"&#65;", "A"},           {"x&#10;y", "xy"},
        {"&#0;", "&#0;"},         {"&eacute;", "\xC3\xA9"},
        {"&AMP;", "&AMP;"},       {"&#8364;", "\xE2\x82\xAC"},
        {"&#012;", ""},           {"&#;", "&#;"},
        {"a &amp b", "a &amp b"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        DecodeEntities(text);
        EXPECT_EQ(text, c.decoded) << c.text;
    }
    // A drive letter passes, and so do colons after a '/' or '?'. The three schemes below are
    // refused.
    for (const char* yes : {"page.htm", "C:\\x", "http://h/", "?x=1:2", "a/b.gif",
                            "//127.0.0.1:18183/x.js", "a/b:c.htm"}) {
        EXPECT_TRUE(IsFetchableScheme(yes)) << yes;
    }
    for (const char* no : {"mailto:a@b", "javascript:go()", "news:x"}) {
        EXPECT_FALSE(IsFetchableScheme(no)) << no;
    }
    struct Candidate {
        std::string text;
        bool link;
        std::string cut;
    };
    const Candidate candidates[] = {
        {"sub/dir/", true, "sub/dir/"},
        {"a.htm", true, "a.htm"},
        {"w", false, "w"},
        {"a.xyz", false, "a.xyz"},
        {".htaccess", false, ".htaccess"},
        {"./a.htm", true, "./a.htm"},
        {"../a.htm", true, "../a.htm"},
        {"a'b.htm", false, "a'b.htm"},
        {"see http://h/x.htm now", true, "http://h/x.htm"},
        {"p.php?x=a.gif", true, "p.php?x=a.gif"},
        {"../img/bg@2x.png", true, "../img/bg@2x.png"},
        {"http://h/i/bg@2x.png", true, "http://h/i/bg@2x.png"},
        {"me@h.htm", false, "me@h.htm"},
        {"http://me@h/x.htm", false, "http://me@h/x.htm"},
        {"//me@h/x.htm", false, "//me@h/x.htm"},
        {"", false, ""},
    };
    // c is a copy, so the cut lands on it and not on the const table.
    for (Candidate c : candidates) {
        const std::string original = c.text;
        EXPECT_EQ(IsLinkCandidate(c.text, scope_), c.link) << original;
        EXPECT_EQ(c.text, c.cut) << original;
    }
    // Entities in an attribute value are decoded before the link is resolved.
    EXPECT_EQ(Links("<a href=\"a&amp;b.htm\">"), V{"http://h/d/a&b.htm"});
    // A protocol-relative link with a port takes the page's scheme.
    EXPECT_EQ(Links("<img src=\"//cdn.h:8080/x.gif\">"), V{"http://cdn.h:8080/x.gif"});
}

// Sources of today's markup: every candidate of a srcset list, picture sources,
// object data, lazy-loading attributes, posters, tracks, icons and preloads,
// image-set() and fonts. Each goes the one link path with its tag's rules.
TEST_F(ScannerTest, ModernSourcesAreLinks) {
    struct Case {
        const char* html;
        V links;
    };
    // The expected order is not the text's order. An img's src comes before its srcset and
    // data-src, a video's src before its poster, and in the style block the image-set links come
    // before the font sources. A data: candidate is skipped even with commas inside it.
    // "f.eot?#iefix" is kept only up to the '#'.
    const Case cases[] = {
        {"<img src=\"a.png\" srcset=\"/static/img/pool-4.png 1x, ../static/img/pool-4@2x.png 2x\">",
         {"http://h/d/a.png", "http://h/static/img/pool-4.png",
          "http://h/static/img/pool-4@2x.png"}},
        {"<img srcset=\"s-480.jpg 480w,s-800.jpg 800w\" sizes=\"50vw\" src=\"s.jpg\">",
         {"http://h/d/s.jpg", "http://h/d/s-480.jpg", "http://h/d/s-800.jpg"}},
        {"<img srcset=\"data:image/png;base64,AA,BB 1x, r.png 2x\">", {"http://h/d/r.png"}},
        {"<picture><source srcset=\"p.avif\" type=\"image/avif\">"
         "<source srcset=\"p.webp 1x, p2.webp 2x\"><img src=\"p.jpg\"></picture>",
         {"http://h/d/p.avif", "http://h/d/p.webp", "http://h/d/p2.webp", "http://h/d/p.jpg"}},
        {"<object data=\"doc.svg\" type=\"image/svg+xml\"></object>", {"http://h/d/doc.svg"}},
        {"<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" data-src=\"lazy.jpg\">",
         {"http://h/d/lazy.jpg"}},
        // "src" inside "data-src" or "srcset" is not the image's src.
        {"<img data-src=\"x.jpg\" srcset=\"y.jpg 2x\" src=\"z.jpg\">",
         {"http://h/d/z.jpg", "http://h/d/y.jpg", "http://h/d/x.jpg"}},
        {"<img data-original=\"o.jpg\"><img data-lazy-src=\"l.jpg\">"
         "<img data-srcset=\"d1.jpg 1x, d2.jpg 2x\"><source data-srcset=\"ds.webp\">",
         {"http://h/d/o.jpg", "http://h/d/l.jpg", "http://h/d/d1.jpg", "http://h/d/d2.jpg",
          "http://h/d/ds.webp"}},
        {"<video poster=\"poster.jpg\" src=\"v.webm\"><track src=\"subs.vtt\" kind=subtitles>",
         {"http://h/d/v.webm", "http://h/d/poster.jpg", "http://h/d/subs.vtt"}},
        {"<link rel=\"icon\" href=\"/favicon.ico\"><link rel=\"apple-touch-icon\" href=\"t.png\">"
         "<link rel=\"preload\" href=\"f.woff2\" as=\"font\"><link rel=manifest href=m.webmanifest>"
         "<link rel=preload as=image imagesrcset=\"h1.png 1x, h2.png 2x\">",
         {"http://h/favicon.ico", "http://h/d/t.png", "http://h/d/f.woff2",
          "http://h/d/m.webmanifest", "http://h/d/h1.png", "http://h/d/h2.png"}},
        {"<div style=\"background: image-set('i1.png' 1x, 'i2.png' 2x)\">"
         "<p style=\"background: -webkit-image-set(url(u1.png) 1x, url(u2.png) 2x)\">",
         {"http://h/d/i1.png", "http://h/d/i2.png", "http://h/d/u1.png", "http://h/d/u2.png"}},
        {"<style>@font-face{src:url(ff.woff2) format(\"woff2\"),url('f.woff'),url(f.ttf),"
         "url(f.otf),url(f.eot?#iefix)} .x{background:image-set(\"s1.png\" 1x,\"s2.png\" "
         "2x)}</style>",
         {"http://h/d/s1.png", "http://h/d/s2.png", "http://h/d/f.woff", "http://h/d/ff.woff2",
          "http://h/d/f.ttf", "http://h/d/f.otf", "http://h/d/f.eot?"}},
        // The argument of a call is a link only when it looks like one.
        {"<a href=\"javascript:openPage('1', 'main')\">1</a><area href=\"javascript:go('2')\">",
         {}},
        {"<a href=\"javascript:openPage('p1.htm', 'main')\">", {"http://h/d/p1.htm"}},
        {"<iframe src=\"about:blank\" data-src=\"frame.htm\">", {"http://h/d/frame.htm"}},
    };
    for (const Case& c : cases) {
        ContentsNode* page =
            NewPage(std::string("http://h/d/modern") + std::to_string(&c - cases) + ".htm");
        EXPECT_EQ(Links(c.html, page), c.links) << c.html;
    }
    // A srcset candidate is an image of its page, one level below it.
    const ContentsNode* big = tree_.FindByAddress("http://h/static/img/pool-4@2x.png", true);
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(big->IsPage());
    EXPECT_EQ(big->FileType(), 2);
    EXPECT_EQ(big->level, 1);
    // Fonts, icons and manifests are known types the default project takes.
    for (const char* name :
         {"f.woff2", "f.woff", "f.ttf", "f.otf", "f.eot", "i.svg", "i.webp", "i.avif",
          "favicon.ico", "m.json", "m.webmanifest", "s.vtt", "v.webm", "m.mjs"}) {
        // Each address must be enabled by scope_ as the fixture sets it up, with no change to the
        // settings.
        EXPECT_TRUE(scope_.LinkTypeEnabled(std::string("http://h/d/") + name)) << name;
    }
}

// Strings of ordinary script code that end in '/' are no links unless they
// have the form of a path; real paths and addresses still are.
TEST_F(ScannerTest, ScriptStringsEndingInASlash) {
    struct Candidate {
        const char* text;
        bool link;
    };
    // Refused: a word or symbol before a slash, a bare "//", and "javascript/". Accepted: "/",
    // absolute and relative paths, "./", "../", a protocol-relative host, a full address and a
    // file name.
    const Candidate candidates[] = {
        {"true/", false},    {"index/", false},         {"*/", false},
        {"//", false},       {"javascript/", false},    {"/", true},
        {"/path/", true},    {"sub/dir/", true},        {"./", true},
        {"../up/", true},    {"//cdn.test/lib/", true}, {"http://host/x/", true},
        {"page.html", true},
    };
    for (const Candidate& c : candidates) {
        std::string text = c.text;
        EXPECT_EQ(IsLinkCandidate(text, scope_), c.link) << c.text;
    }
    test::TempDir dir;
    // The script file lives under a temporary local root, and ParseByType reads it from there.
    folders_.SetLocalRoot(InternalPath(dir.Path().string()) + "\\");
    const std::string file = dir.File("app.js");
    std::ofstream(file)
        << "!function(e,t){\"use strict\";var n={api:\"/api/v2/\",docs:\"guide/intro/\","
           "home:\"http://h/x/\",page:\"page.html\",flag:\"true/\",idx:\"index/\"};\n"
           "function r(e){return e.replace(/\\/\\*.*?\\*\\//g,\"\")}var o=\"*/\","
           "i=e.location.pathname.split(\"/\");t.openPage=function(e,t){return\"javascript/\"+e};\n"
           "e.init=function(){openPage('1','main')};e.cfg=n}(window,document);\n";
    ContentsNode* script = tree_.AddPageNode(page_);
    tree_.SetTexts(script, "http://h/d/js/app.js", {}, "app.js");
    script->SetFileType(32);
    EXPECT_EQ(parser_.ParseByType("http://h/d/js/app.js", InternalPath(file), script), 1);
    EXPECT_EQ(Children(script), (V{"http://h/api/v2/", "http://h/d/guide/intro/", "http://h/x/",
                                   "http://h/d/page.html", "http://h/"}));
    // The same in a page's script, and a call's argument in a link of a page
    // whose folder is named like a scheme.
    ContentsNode* page = NewPage("http://h/javascript/index.htm");
    // Only "/path/" makes a node. The script strings are refused as before, and the call argument
    // '1' is no link even though the page's folder is named javascript.
    EXPECT_EQ(Links("<script>var a={f:\"true/\",g:\"*/\",h:\"index/\",p:\"/path/\"};</script>"
                    "<a href=\"javascript:openPage('1', 'main')\">1</a>",
                    page),
              V{"http://h/path/"});
}

// A link longer than an address may be is left out, with a line in the log: cut
// short it would be another address.
TEST_F(ScannerTest, LinksTooLongAreLeftOutWithAReason) {
    std::vector<std::string> lines;
    // Log lines are collected so the test can count them.
    session_.log = [&](const std::string& line) { lines.push_back(line); };
    // 8 + 1031 = 1039 characters. This text is kept with no log line. The same text with one more
    // character is left out and logged once, and the link after it is still found.
    const std::string longest = "q.htm?x=" + std::string(1039 - 8, 'a');
    EXPECT_EQ(Links("<a href=\"" + longest + "\">"), V{"http://h/d/" + longest});
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(Links("<a href=\"" + longest + "a\"><a href=\"b.htm\">"), V{"http://h/d/b.htm"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(" Filtered out - address too long - 'q.htm?x=aaa"))
        << lines[0];
}

TEST_F(ScannerTest, BaseTagRedirectsResolutionAndBecomesAComment) {
    const std::string html =
        "<a href=one.htm><BASE HREF=\"http://o.test/x/y.htm\"><a href=two.htm>";
    EXPECT_EQ(Links(html), (V{"http://h/d/one.htm", "http://o.test/x/two.htm"}));
    EXPECT_EQ(page_->Mark(), kMarkChanged);
    EXPECT_TRUE(session_.baseTagSeen);
    // The converted text keeps the BASE tag only inside a comment. The links around it stay as
    // written, because Convert sets linkConversion to 0.
    EXPECT_EQ(Convert(html),
              "<a href=one.htm><!--BASE HREF=\"http://o.test/x/y.htm\"--><a href=two.htm>");
}

TEST_F(ScannerTest, TitleAndNodes) {
    Links("<title>Home</title>");
    EXPECT_EQ(page_->Title(), "Home (index.htm)");
    // Only the first title counts. The page's title is that title followed by its file name in
    // parentheses.
    Links("<TITLE>Again</TITLE>");
    EXPECT_EQ(page_->Title(), "Home (index.htm)");

    // One node for an address two pages link to; pages and files; levels.
    ContentsNode* other = NewPage("http://h/d/other.htm");
    Links(
        "<a href=shared.htm><img src=pic.gif><frame src=fr.htm><link href=s.css>"
        "<a href=http://away.test/p.htm>");
    // shared.htm already has a node from the first page, so the other page adds no child.
    EXPECT_EQ(Links("<a href=shared.htm>", other), V{});
    const ContentsNode* shared = tree_.FindByAddress("http://h/d/shared.htm", true);
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->IsPage());
    EXPECT_EQ(shared->level, 1);
    // A page not yet read takes its file name as its title.
    EXPECT_EQ(shared->Title(), "shared.htm");
    const ContentsNode* pic = tree_.FindByAddress("http://h/d/pic.gif", true);
    EXPECT_FALSE(pic->IsPage());
    EXPECT_EQ(pic->FileType(), 2);
    // The frame and the style sheet stay at level 0, like the page, while a linked page is at
    // level 1. The page on another server is at level 0 with a dirDistance no more than
    // kOtherServer.
    EXPECT_EQ(tree_.FindByAddress("http://h/d/fr.htm", true)->level, 0);
    EXPECT_EQ(tree_.FindByAddress("http://h/d/s.css", true)->level, 0);
    const ContentsNode* away = tree_.FindByAddress("http://away.test/p.htm", true);
    EXPECT_EQ(away->level, 0);
    EXPECT_LE(away->dirDistance, kOtherServer);
}

TEST_F(ScannerTest, Forms) {
    settings_.htmlForms = 1;
    const std::string form =
        "<form action=find.cgi><select name=go onchange=\"jump()\">"
        "<option value=a.htm>A<option value=b.htm>B</select></form>";
    // With htmlForms on, these are all links: the form action, each option value, and the action
    // with the select's name and each value as a query. The '.' in a value is escaped as %2E.
    EXPECT_EQ(Links(form),
              (V{"http://h/d/find.cgi", "http://h/d/a.htm", "http://h/d/find.cgi?go=a%2Ehtm",
                 "http://h/d/b.htm", "http://h/d/find.cgi?go=b%2Ehtm"}));

    settings_.htmlForms = 0;
    // With htmlLogin on, a post form with user and password fields becomes a query on the page's
    // address. The user field gets userId. The password field gets password, with its space as
    // '+'. The hidden field keeps its value, and the submit button is left out.
    settings_.htmlLogin = 1;
    settings_.userId = "joe";
    settings_.password = "s3 cret";
    ContentsNode* page = NewPage("http://h/d/login.htm?from=x");
    const std::string login =
        "<form method=\"post\"><input name=user type=text><input name=pw type=password>"
        "<input type=hidden name=t value=1><input type=submit name=go value=Go></form>";
    // The second link is the page's address without its query string.
    EXPECT_EQ(Links(login, page),
              (V{"http://h/d/login.htm?qvlogin.user=joe&pw=s3+cret&t=1", "http://h/d/login.htm"}));
}

TEST_F(ScannerTest, UnterminatedTagsAndOutputText) {
    // An unterminated FORM is dropped; what follows its open text is scanned.
    EXPECT_EQ(Links("<p><FORM action=x.cgi>\n<img src=after.gif>\n<a href=b.htm>\n"),
              (V{"http://h/d/after.gif", "http://h/d/b.htm"}));
    // The converted text equals the page: nothing lost or repeated around restarts.
    const std::string pages[] = {
        "<html><FORM action=x.cgi>\n<img src=a.gif>\n<select>\n<a href=b.htm>text\n",
        "<img src=\"x.gif\n\n<title>t\n<a href=y.htm>\n",
        "plain text only\nno tags\n",
        "<script>var a = '<a href=z.htm>';</script><a href=c.htm>end",
        "<!-- open comment\n<img src=in.gif>\n",
        "<img src=\"data:,\" data-src=lazy.jpg>\n",  // no conversion: no src from a lazy one
    };
    // Convert must give every page back unchanged. Text before, inside and after an unterminated
    // tag or comment is written exactly once.
    for (const std::string& html : pages) {
        EXPECT_EQ(Convert(html), html);
    }
}

TEST_F(ScannerTest, HostileInputEnds) {
    std::string many;
    for (int i = 0; i < 3000; ++i) {
        many += "<a href=\"x" + std::to_string(i) + ".htm\n";
    }
    Links(many);  // 3,000 unterminated tags: at most 1,000 restarts
    std::string deep;
    for (int i = 0; i < 500; ++i) {
        deep += "<td background=t" + std::to_string(i) + ".gif ";
    }
    // 500 open td tags, none closed, then all 500 '>' together at the end.
    deep += std::string(500, '>');
    Links(deep);
    std::string binary(200000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) {
        // 131 is odd, so every 256 bytes run through all byte values, NUL included.
        binary[i] = static_cast<char>((i * 131) % 256);
    }
    Links(binary);
    const std::string longLine = "<img src=a.gif>" + std::string(300000, 'x') + "<img src=b.gif>";
    // The 300,000 characters between the two images must not cost either link.
    EXPECT_EQ(Links(longLine), (V{"http://h/d/a.gif", "http://h/d/b.gif"}));
    // The tree must still be consistent after all four inputs.
    EXPECT_TRUE(tree_.CheckInvariants());
}

TEST_F(ScannerTest, SpeedLevelsAndStop) {
    StopSignal stop;
    Throttle throttle(stop);
    // The scanner reaches the stop signal and throttle through session_, and the throttle shares
    // the same stop signal.
    session_.stop = &stop;
    session_.throttle = &throttle;
    std::string lines;
    for (int i = 0; i < 120; ++i) {
        lines += "text line\n";
    }
    // Level 10 does not pause; level 9 pauses every 50 lines and tags for 136 ms.
    auto start = std::chrono::steady_clock::now();
    Links(lines);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    throttle.SetLevel(9);
    start = std::chrono::steady_clock::now();
    Links(lines);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // A stop ends the scan before the next line.
    stop.Stop();
    // The stop is set before this scan begins, so even the image on its first line is not found.
    EXPECT_EQ(Links("<img src=never.gif>\n"), V{});
}

TEST_F(ScannerTest, Utf16Lines) {
    std::string utf16;
    // A zero byte comes before every character and there is no byte-order mark. The link must
    // still be found.
    for (char c : std::string("<img src=w.gif>\n")) {
        utf16 += '\0';
        utf16 += c;
    }
    EXPECT_EQ(Links(utf16), V{"http://h/d/w.gif"});
}

// A text of code points in UTF-16 or UTF-32, little or big endian.
std::string Encoded(std::u32string_view text, int unit, bool little) {
    std::string out;
    const auto put = [&](std::uint32_t v) {
        for (int i = 0; i < unit; ++i) {
            // This sets the byte order within each unit: lowest byte first when little.
            const int shift = 8 * (little ? i : unit - 1 - i);
            out += static_cast<char>((v >> shift) & 0xFF);
        }
    };
    for (const char32_t c : text) {
        // Above U+FFFF, UTF-16 needs a surrogate pair. For U+1F600, 0x1F600 - 0x10000 = 0xF600,
        // which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (unit == 2 && c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

TEST_F(ScannerTest, PagesInAnyEncodingKeepTheirLinks) {
    // UTF-16 and UTF-32 pages (by their byte-order mark) are scanned as text and
    // saved back in their own encoding; other pages are scanned as the bytes
    // they came in.
    test::TempDir dir;
    folders_.SetLocalRoot(InternalPath(dir.Path().string()) + "\\");
    // The page links with paths from the host root. converted is the same page as saved, with both
    // links relative to /d/, the page's folder.
    const std::u32string page =
        U"\uFEFF<html><body>\u0416\n<a href=\"/d/n5.htm\">\u0416\U0001F600</a>"
        U"<img src='/d/i.gif'></body></html>\n";
    const std::u32string converted =
        U"\uFEFF<html><body>\u0416\n<a href=\"n5.htm\">\u0416\U0001F600"
        U"</a><img src='i.gif'></body></html>\n";
    // 4,500,000 characters plus a newline is over 9 MB in UTF-16, past the 8 MB that is read
    // whole.
    const std::u32string filler = std::u32string(4'500'000, U'x') + U"\n";
    const std::string cp1251 =
        "<html>\xC6\xF3\xF0\xED\xE0\xEB <a href=\"/d/n5.htm\">\xC6</a>"
        "<img src='/d/i.gif'></html>\n";
    const std::string sjis =
        "<html>\x95\x5C\x8E\xA6 <a href=\"/d/n5.htm\">\x83\x5C</a>"
        "<img src='/d/i.gif'></html>\n";
    // Removes "/d/" from both links, the change the save makes in the windows-1251 and Shift_JIS
    // pages.
    const auto localized = [](std::string text) {
        text.replace(text.find("\"/d/n5"), 4, "\"");
        text.replace(text.find("'/d/i"), 4, "'");
        return text;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string saved;
    };
    const Case cases[] = {
        {"utf-16le", Encoded(page, 2, true), Encoded(converted, 2, true)},
        {"utf-16be", Encoded(page, 2, false), Encoded(converted, 2, false)},
        {"utf-32le", Encoded(page, 4, true), Encoded(converted, 4, true)},
        {"utf-32be", Encoded(page, 4, false), Encoded(converted, 4, false)},
        {"utf-16le, odd byte at the end", Encoded(page, 2, true) + "\x01",
         Encoded(converted, 2, true) + "\x01"},
        {"utf-16be, over 8 MB", Encoded(page + filler, 2, false),
         Encoded(converted + filler, 2, false)},
        {"windows-1251", cp1251, localized(cp1251)},
        {"shift_jis", sjis, localized(sjis)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(std::string(c.name) + ".htm");
        std::ofstream(file, std::ios::binary) << c.bytes;
        tree_.CreateRoot("p");  // a fresh tree: the same links make new nodes
        const std::string address = std::string("http://h/d/") + c.name + ".htm";
        ContentsNode* node = NewPage(address);
        EXPECT_EQ(parser_.ParseByType(address, InternalPath(file), node), 1);
        EXPECT_EQ(Children(node), (V{"http://h/d/n5.htm", "http://h/d/i.gif"}));
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        // The file is written back in its own encoding. An odd trailing byte of a UTF-16 page is
        // kept as it is.
        EXPECT_TRUE(content.str() == c.saved);
        // A page held in memory comes back the same way.
        std::string body = c.bytes;
        EXPECT_EQ(parser_.ParseByType(address, InternalPath(file), node, &body), 1);
        EXPECT_TRUE(body == c.saved);
    }
}

TEST(WideText, UnpairedSurrogatesAndBadBytes) {
    // A lone surrogate survives the way there and back; bad UTF-8 becomes U+FFFD.
    const std::string lone = Encoded(U"\uFEFFa", 2, true) + std::string("\x00\xD8", 2) + "b\0"s;
    // U+D800 alone, written little endian, must come back unchanged through UTF-8.
    EXPECT_EQ(Utf8ToWide(WideToUtf8(lone, WideEncoding::kUtf16Le), WideEncoding::kUtf16Le), lone);
    // 0xFF is not valid UTF-8, so it becomes U+FFFD, big endian after the 'a'.
    EXPECT_EQ(Utf8ToWide("a\xFF", WideEncoding::kUtf16Be), "\0a\xFF\xFD"s);
    // 0x00200000 is beyond the last code point, U+10FFFF, so it also becomes U+FFFD. The
    // byte-order mark comes out in its UTF-8 form.
    EXPECT_EQ(
        WideToUtf8(Encoded(U"\uFEFF", 4, false) + "\x00\x20\x00\x00"s, WideEncoding::kUtf32Be),
        "\xEF\xBB\xBF\xEF\xBF\xBD");
    // FF FE followed by two zero bytes is read as UTF-32LE rather than UTF-16LE. Text with no mark
    // has no wide encoding.
    EXPECT_EQ(WideEncodingOf("\xFF\xFE\0\0"s), WideEncoding::kUtf32Le);
    EXPECT_EQ(WideEncodingOf("\xFF\xFEx\0"s), WideEncoding::kUtf16Le);
    EXPECT_EQ(WideEncodingOf("<html>"), WideEncoding::kNone);
}

TEST_F(ScannerTest, ParseHtmlFileKeepsTheFileTime) {
    test::TempDir dir;
    folders_.SetLocalRoot(InternalPath(dir.Path().string()) + "\\");
    const std::string file = dir.File("page.htm");
    std::ofstream(file) << "<html><base href=\"http://h/x/\"><img src=i.gif></html>\n";
    // The access and modification times are set to a fixed second, so the test can see whether
    // rewriting the file keeps them.
    struct timeval times[2] = {{1300000000, 0}, {1300000000, 0}};
    utimes(file.c_str(), times);
    ContentsNode* page = NewPage("http://h/d/page.htm");
    EXPECT_EQ(parser_.ParseByType("http://h/d/page.htm", InternalPath(file), page), 1);
    EXPECT_EQ(Children(page), V{"http://h/x/i.gif"});
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    // The image converts to where it will be saved, below the new base.
    EXPECT_EQ(content.str(), "<html><!--base href=\"http://h/x/\"--><img src=h/x/i.gif></html>\n");
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1300000000);
    // A missing file gives 0, and so does an address ending in .pdf passed with no node.
    EXPECT_EQ(parser_.ParseByType("http://h/d/none.htm", InternalPath(dir.File("none.htm")), page),
              0);
    EXPECT_EQ(parser_.ParseByType("http://h/d/x.pdf", InternalPath(file), nullptr), 0);
}

TEST_F(ScannerTest, LargePagesAreScannedFromTheFile) {
    // Pages up to 8 MB are read whole; a larger one is read line by line, with the
    // same links and the same converted text.
    test::TempDir dir;
    folders_.SetLocalRoot(InternalPath(dir.Path().string()) + "\\");
    const std::string filler = std::string(1000, 'x') + "\n";
    // 10 lines of 1001 bytes is about 10 KB and is read whole. 9000 lines is about 9 MB and is
    // read line by line.
    for (const std::size_t lines : {std::size_t{10}, std::size_t{9000}}) {
        const std::string file = dir.File("big" + std::to_string(lines) + ".htm");
        const std::string n = std::to_string(lines);
        // The anchor tag spans a line break, so in line-by-line mode a tag must be carried from
        // one line to the next.
        std::string text = "<html><a\nhref=\"/d/a" + n + ".htm\">a</a>\n";
        for (std::size_t i = 0; i < lines; ++i) {
            text += filler;
        }
        text += "<img src=\"/d/i" + n + ".gif\"></html>\n";
        std::ofstream(file, std::ios::binary) << text;
        const std::string address = "http://h/d/big" + n + ".htm";
        ContentsNode* page = NewPage(address);
        EXPECT_EQ(parser_.ParseByType(address, InternalPath(file), page), 1);
        EXPECT_EQ(Children(page), (V{"http://h/d/a" + n + ".htm", "http://h/d/i" + n + ".gif"}));
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        std::string expected = text;
        // Conversion makes both links relative to /d/, the page's folder, so removing "/d/" from
        // each gives the expected file.
        expected.replace(expected.find("\"/d/a"), 4, "\"");
        expected.replace(expected.find("\"/d/i"), 4, "\"");
        EXPECT_TRUE(content.str() == expected) << lines;
    }
}

TEST(StartRanges, Expansion) {
    struct Case {
        std::string address;
        bool addFirst;
        bool result;
        std::string first;
        V list;
    };
    // With addFirst false, the first address is not listed but is still written back. A step after
    // '|' skips values, and a step of 0, -2 or a letter acts as 1. Padding follows the start's
    // digits: "001" pads, "1-010" does not. With two ranges the later one changes fastest. A
    // falling range leaves the address as it is and lists nothing, but still returns true. Text
    // without a complete range returns false.
    const Case cases[] = {
        {"pic{:1-3}.jpg", true, true, "pic1.jpg", {"pic1.jpg", "pic2.jpg", "pic3.jpg"}},
        {"pic{:1-3}.jpg", false, true, "pic1.jpg", {"pic2.jpg", "pic3.jpg"}},
        {"img{:001-010|3}.gif",
         true,
         true,
         "img001.gif",
         {"img001.gif", "img004.gif", "img007.gif", "img010.gif"}},
        {"img{:1-010}.gif",
         true,
         true,
         "img1.gif",
         {"img1.gif", "img2.gif", "img3.gif", "img4.gif", "img5.gif", "img6.gif", "img7.gif",
          "img8.gif", "img9.gif", "img10.gif"}},
        {"page_{:a-c}.htm", true, true, "page_a.htm", {"page_a.htm", "page_b.htm", "page_c.htm"}},
        {"s{:1-2}/p{:1-2}.htm",
         true,
         true,
         "s1/p1.htm",
         {"s1/p1.htm", "s1/p2.htm", "s2/p1.htm", "s2/p2.htm"}},
        {"x{:5-1}.htm", true, true, "x{:5-1}.htm", {}},
        {"x{:08-10}", true, true, "x08", {"x08", "x09", "x10"}},
        {"x{:8-10}", true, true, "x8", {"x8", "x9", "x10"}},
        {"x{:1-3|0}", true, true, "x1", {"x1", "x2", "x3"}},
        {"x{:1-3|-2}", true, true, "x1", {"x1", "x2", "x3"}},
        {"x{:1-3|z}", true, true, "x1", {"x1", "x2", "x3"}},
        {"x{:a-5}", true, true, "xa", {}},  // a character range from 'a' down to '5': empty
        {"X{:1-2}Y", true, true, "X1Y", {"X1Y", "X2Y"}},
        {"nothing.htm", true, false, "nothing.htm", {}},
        {"x{:12}.htm", true, false, "x{:12}.htm", {}},
        {"x{:1-2.htm", true, false, "x{:1-2.htm", {}},
    };
    for (const Case& c : cases) {
        std::string address = c.address;
        V list;
        EXPECT_EQ(ExpandRange(address, list, c.addFirst), c.result) << c.address;
        EXPECT_EQ(list, c.list) << c.address;
        // For the empty character range, the address written back is not checked.
        if (c.address != "x{:a-5}") {
            EXPECT_EQ(address, c.first) << c.address;
        }
    }
    // The end is the largest signed 64-bit value. The list holds only kMaxRangeAddresses
    // addresses.
    std::string huge = "x{:1-9223372036854775807}";
    V list;
    EXPECT_TRUE(ExpandRange(huge, list, true));
    EXPECT_EQ(list.size(), kMaxRangeAddresses);
}

TEST_F(ScannerTest, StartAddressRangeBecomesLinksOfTheRoot) {
    std::string address = "http://h/d/pic{:1-3}.jpg";
    EXPECT_TRUE(parser_.ExpandStartAddress(address));
    EXPECT_EQ(address, "http://h/d/pic1.jpg");
    // The three addresses are the last children of the root, and the start address becomes the
    // first of them.
    const std::vector<std::string> urls = Children(tree_.Root());
    EXPECT_EQ(std::vector<std::string>(urls.end() - 3, urls.end()),
              (V{"http://h/d/pic1.jpg", "http://h/d/pic2.jpg", "http://h/d/pic3.jpg"}));
    std::string plain = "http://h/d/x.htm";
    // Without a range nothing expands, and false is returned.
    EXPECT_FALSE(parser_.ExpandStartAddress(plain));
}

// The server's type of a link is asked without the link lock: while one
// worker waits for a slow answer, another worker's page is processed. The
// answer here waits (at most 10 s) until the other page is done, so with the
// lock held across the query the other page could not finish in time.
class SlowTypeQuery : public TypeQuery {
  public:
    // Called during the first scan. It marks itself asked, then waits up to 10 s for OtherDone,
    // and otherDone_ records whether that came before the timeout. The answer is the same either
    // way: the HTML group with usual handling.
    int QueryType(std::string_view, int& handling) override {
        std::unique_lock lock(mutex_);
        asked_ = true;
        changed_.notify_all();
        otherDone_ = changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
        handling = kHandlingUsual;
        return kGroupHtml;
    }
    // True once QueryType has been entered; false after 10 s without it.
    bool WaitUntilAsked() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return asked_; });
    }
    void OtherDone() {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    bool OtherDoneDuringQuery() {
        std::lock_guard lock(mutex_);
        return otherDone_;
    }

  private:
    // Guards the three flags. changed_ wakes the waiters when a flag changes.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool done_ = false;
    bool otherDone_ = false;
};

TEST_F(ScannerTest, SlowTypeQueryStallsNoOtherPage) {
    SlowTypeQuery query;
    session_.typeQuery = &query;
    ContentsNode* other = NewPage("http://h/d/other.htm");
    V slowLinks;
    // The scan of the link without an extension reaches the query. It runs on its own thread,
    // which blocks inside QueryType.
    std::thread slow([&] { slowLinks = Links("<a href=\"noext\">", page_); });
    ASSERT_TRUE(query.WaitUntilAsked());
    // While the first scan waits in QueryType, the other page must be scanned fully. OtherDone
    // comes only after this call, so a lock held across the query would make this call wait out
    // the 10 s timeout, and otherDone_ would stay false.
    EXPECT_EQ(Links("<a href=\"b.htm\">", other), V{"http://h/d/b.htm"});
    query.OtherDone();
    slow.join();
    EXPECT_TRUE(query.OtherDoneDuringQuery());
    // The answer still decides the new node, as it did under the lock.
    EXPECT_EQ(slowLinks, V{"http://h/d/noext"});
    const ContentsNode* typed = tree_.FindByAddress("http://h/d/noext", false);
    ASSERT_NE(typed, nullptr);
    // The node was made from the query's answer: a page of type kGroupHtml.
    EXPECT_TRUE(typed->IsPage());
    EXPECT_EQ(typed->FileType(), kGroupHtml);
}

}  // namespace
}  // namespace qv
