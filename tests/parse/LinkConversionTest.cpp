// Link conversion and the script and style scans, as tables of snippets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "contents/ContentsTree.h"
#include "contents/LinkWatch.h"
#include "parse/HtmlScanner.h"
#include "parse/LinkConverter.h"
#include "parse/ParserTest.h"
#include "parse/ScriptScan.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/TempDir.h"

namespace qv {
namespace {

using V = std::vector<std::string>;

TEST(LinkConversion, RelativeLocalPaths) {
    struct Case {
        const char* target;
        const char* folder;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\Site\\img\\x.gif", "C:\\Site\\a\\b", "..\\..\\img\\x.gif"},
        {"C:\\Site\\a\\b\\p.htm", "C:\\Site\\a\\b", "p.htm"},
        {"c:\\site\\A\\x.gif", "C:\\Site\\a", "x.gif"},  // a drive ignores case
        {"D:\\Other\\x.gif", "C:\\Site\\a", "D:\\Other\\x.gif"},
        {"C:\\Site\\..\\x.gif", "C:\\Site", "C:\\Site\\..\\x.gif"},
        {"\\home\\u\\site\\img\\x.gif", "\\home\\u\\site\\a", "..\\img\\x.gif"},
        {"\\home\\u\\Site\\x.gif", "\\home\\u\\site", "..\\Site\\x.gif"},  // root paths keep case
        {"\\home\\u\\x.gif", "", "\\home\\u\\x.gif"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RelativeLocalPath(c.target, c.folder), c.expected) << c.target;
    }
    EXPECT_EQ(LinkTextFromPaths("C:\\Site\\img\\x.gif", "C:\\Site\\a\\b", "http://h/img/x.gif"),
              "../../img/x.gif");
    EXPECT_EQ(LinkTextFromPaths("C:\\S\\p.htm", "C:\\S", "http://h/p.htm#sec2"), "p.htm#sec2");
    // A name's characters that a browser would read as a part of the address
    // stay escaped: the link leads to that very file.
    EXPECT_EQ(LinkTextFromPaths("C:\\S\\specialcharacters-#.php.htm", "C:\\S", "http://h/x%23.php"),
              "specialcharacters-%23.php.htm");
    EXPECT_EQ(LinkTextFromPaths("C:\\S\\a%41 b^c.htm", "C:\\S", "http://h/a%2541"),
              "a%2541 b^c.htm");
    EXPECT_EQ(LinkTextFromPaths("C:\\S\\d#1\\q?.gif", "C:\\S\\e", "http://h/x#f"),
              "../d%231/q%3F.gif#f");
    // UTF-8 stays as it is; a byte that is no UTF-8 is escaped.
    EXPECT_EQ(LinkTextFromPaths("C:\\S\\caf\xc3\xa9\xff\xfe.png", "C:\\S", "http://h/x"),
              "caf\xc3\xa9%FF%FE.png");

    // And back: the names the link texts lead to, also where a link kept the
    // escapes of the address it was converted from.
    const std::pair<const char*, const char*> back[] = {
        {"../../img/x.gif", "../../img/x.gif"},
        {"p.htm#sec2", "p.htm"},
        {"specialcharacters-%23.php.htm", "specialcharacters-#.php.htm"},
        {"a%2541 b^c.htm", "a%41 b^c.htm"},
        {"../d%231/q%3F.gif#f", "../d#1/q?.gif"},
        {"caf\xc3\xa9%FF%FE.png", "caf\xc3\xa9\xff\xfe.png"},
        {"z%20w_2.html", "z w_2.html"},
        {"100%.htm%2", "100%.htm%2"},
    };
    for (const auto& [text, name] : back) {
        EXPECT_EQ(DecodedLinkPath(text), name) << text;
    }
}

TEST(LinkConversion, ReplaceLinkTextDelimiters) {
    struct Case {
        const char* tag;
        const char* expected;
    };
    const Case cases[] = {
        {"<img src=\"img.gif\" alt=img.gif>", "<img src=\"L\" alt=L>"},
        {"<img src=bigimg.gif>", "<img src=bigimg.gif>"},
        {"<a href='img.gif'>", "<a href='L'>"},
        {"<a href=\"img.gif'>", "<a href=\"img.gif'>"},  // quotes that do not match
        {"x = \\\"img.gif\\\";", "x = \\\"L\\\";"},      // an escaped script string
        {"background:url(img.gif)", "background:url(L)"},
        {"img.gif", "L"},
        {"<p>img.gif</p>", "<p>img.gif</p>"},  // '<' ends no link
        {"a/img.gif", "a/img.gif"},
        {"<a href=\"img.\ngif\">", "<a href=\"L\">"},  // broken over lines
        // Candidates of a srcset list, descriptors kept; longer names untouched.
        {"srcset=\"img.gif 1x, a.gif 2x\"", "srcset=\"L 1x, a.gif 2x\""},
        {"srcset=\"a.gif 1x, img.gif 2x\"", "srcset=\"a.gif 1x, L 2x\""},
        {"srcset=\"a.gif 1x,img.gif 2x\"", "srcset=\"a.gif 1x,L 2x\""},
        {"srcset=\"img.gif, a.gif\"", "srcset=\"L, a.gif\""},
        {"srcset='a.gif, img.gif'", "srcset='a.gif, L'"},
        {"srcset=\"a.gif 1x, img.gif\n 2x\"", "srcset=\"a.gif 1x, L\n 2x\""},
        {"srcset=\"bigimg.gif 1x, img.gif.bak 2x, x/img.gif 3x\"",
         "srcset=\"bigimg.gif 1x, img.gif.bak 2x, x/img.gif 3x\""},
        {"image-set(\"img.gif\" 1x)", "image-set(\"L\" 1x)"},
    };
    for (const Case& c : cases) {
        std::string tag = c.tag;
        EXPECT_EQ(ReplaceLinkText(tag, "img.gif", "L", true), 1);
        EXPECT_EQ(tag, c.expected) << c.tag;
    }
    // A local name with blanks, quotes or brackets stays one link wherever it stands.
    for (const Case& c : {Case{"background:url(img.gif)", "background:url(a%20%28b%29%27.gif)"},
                          Case{"srcset=\"img.gif 1x\"", "srcset=\"a%20%28b%29%27.gif 1x\""},
                          Case{"<img src=img.gif>", "<img src=a%20%28b%29%27.gif>"}}) {
        std::string tag = c.tag;
        ReplaceLinkText(tag, "img.gif", "a (b)'.gif", true);
        EXPECT_EQ(tag, c.expected);
    }
    std::string tag = "<img alt=img.gif>";
    ReplaceLinkText(tag, "img.gif", "L", false);
    EXPECT_EQ(tag, "<img alt=img.gif>");  // '=' delimits only when asked
    EXPECT_EQ(ReplaceLinkText(tag, "", "L", true), 0);
    EXPECT_EQ(ReplaceLinkText(tag, "IMG.gif", "img.GIF", true), 1);
    EXPECT_EQ(tag, "<img alt=img.gif>");
}

class ScanTest : public testing::Test {
  protected:
    ProjectSettings settings_;
    SessionFolders folders_;
    DownloadScope scope_{settings_, folders_};
};

TEST_F(ScanTest, ScriptAndStyleStrings) {
    struct Case {
        const char* text;
        V links;
    };
    V links;
    const auto scan = [&](const char* text) {
        links.clear();
        ScanQuotedStrings(text, Quote::kDouble, scope_, links);
        ScanQuotedStrings(text, Quote::kSingle, scope_, links);
        ScanQuotedStrings(text, Quote::kEscapedDouble, scope_, links);
        ScanStyleUrls(text, scope_, links);
        ScanMenuKeys(text, scope_, links);
        ScanMenuVariables(text, scope_, links);
        return links;
    };
    const Case cases[] = {
        {"a = 'one.gif'; b = \"two.jpg\";", {"two.jpg", "one.gif"}},
        {"p = \"/\" + name;", {}},
        {"open(\"show?img=pic.gif\")", {"pic.gif"}},
        {"background:url(bg.gif)", {"bg.gif"}},
        {"background: url( 'q.gif' )", {"q.gif"}},
        {"@import \"print.css\";", {"print.css"}},
        {"document.write(\"<img src=\\\"x.gif\\\">\")", {"x.gif"}},
        {"src=images/menu.gif", {"images/menu.gif"}},
        {"DQM_icon_image0 = \"a.gif\", \"b.gif\";", {"a.gif", "b.gif", "a.gif", "b.gif"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan(c.text), c.links) << c.text;
    }
    // The menu variables stop after 100 values.
    std::string many = "DQM_url=";
    for (int i = 0; i < 150; ++i) {
        many += "p" + std::to_string(i) + ".htm,";
    }
    links.clear();
    ScanMenuVariables(many, scope_, links);
    EXPECT_EQ(links.size(), 100u);
}

// A saved site on disk with its tree: the pass and conversion during the scan.
class ConvertTest : public test::ParserTest {
  protected:
    ConvertTest() {
        root_ = InternalPath(dir_.Path().string()) + "\\";
        folders_.SetLocalRoot(root_);
        folders_.SetCurrentBaseFolder("http://h/");
        tree_.CreateRoot("p");
    }

    ContentsNode* Saved(const std::string& url, const std::string& path, const std::string& text,
                        int type = 1) {
        ContentsNode* n =
            type == 1 ? tree_.AddPageNode(tree_.Root()) : tree_.AddFileNode(tree_.Root());
        tree_.SetTexts(n, url, root_ + path, path);
        n->SetFileType(type);
        tree_.SetStatus(n, kDownloaded);
        std::filesystem::create_directories(
            std::filesystem::path(NativePath(root_ + path)).parent_path());
        std::ofstream(NativePath(root_ + path)) << text;
        return n;
    }

    std::string Read(const std::string& path) {
        std::ifstream in(NativePath(root_ + path));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::TempDir dir_;
    std::string root_;
};

TEST_F(ConvertTest, PassRewritesLinksToSavedFilesOnly) {
    Saved("http://h/img/x.gif", "img\\x.gif", "GIF", 2);
    Saved("http://h/s.css", "s.css", "body { background: url(/img/x.gif) }\n");
    ContentsNode* page = Saved("http://h/a/b/p.htm", "a\\b\\p.htm",
                               "<a href=\"#top\">t</a><img src=\"/img/x.gif\" alt=/img/x.gif>"
                               "<a href=\"/missing.htm\">m</a><a href=\"/a/b/p.htm#sec2\">s</a>"
                               "<link href=\"/s.css\"><script>var i = \"/img/x.gif\";</script>\n"
                               "<base href=\"http://h/img/\"><img src=x.gif>\n");
    EXPECT_EQ(parser_.ConvertFile(page), 1);
    EXPECT_EQ(Read("a\\b\\p.htm"),
              "<a href=\"#top\">t</a><img src=\"../../img/x.gif\" alt=../../img/x.gif>"
              "<a href=\"http://h/missing.htm\">m</a><a href=\"p.htm#sec2\">s</a>"
              "<link href=\"../../s.css\"><script>var i = \"../../img/x.gif\";</script>\n"
              "<!--base href=\"http://h/img/\"--><img src=../../img/x.gif>\n");
    // The style sheet is rewritten by the same rules.
    EXPECT_EQ(parser_.ConvertFile(tree_.FindByAddress("http://h/s.css", true)), 1);
    EXPECT_EQ(Read("s.css"), "body { background: url(img/x.gif) }\n");
    // Once the missing page is saved, a second pass converts its link too.
    Saved("http://h/missing.htm", "missing.htm", "<p>here</p>");
    EXPECT_EQ(parser_.ConvertFile(page), 1);
    EXPECT_NE(Read("a\\b\\p.htm").find("href=\"../../missing.htm\""), std::string::npos);
    EXPECT_EQ(parser_.ConvertFile(page), 0);  // nothing left to change: not written again
}

TEST_F(ConvertTest, FilesThatAreNoScriptsStayAsTheyAre) {
    ContentsNode* css = Saved("http://h/e.css", "e.css", "<html>not found: /img/x.gif</html>\n");
    Saved("http://h/img/x.gif", "img\\x.gif", "GIF", 2);
    EXPECT_EQ(parser_.ConvertFile(css), 0);
    EXPECT_EQ(Read("e.css"), "<html>not found: /img/x.gif</html>\n");
}

// A page the download wrote to lead on to another node's copy holds local
// links only: the pass does not read them as links of its address.
TEST_F(ConvertTest, PagesThatLeadOnStayAsTheyAre) {
    Saved("http://h/q'uote.html", "q'uote.html", "<p>here</p>");
    const std::string leadOn = LeadOnPageText(
        LinkTextFromPaths(root_ + "q'uote.html", root_ + "odd\\r0", "http://h/q'uote.html"));
    ContentsNode* page = Saved("http://h/odd/r0", "odd\\r0\\default.htm", leadOn);
    EXPECT_EQ(parser_.ConvertFile(page), 0);
    EXPECT_EQ(Read("odd\\r0\\default.htm"), leadOn);
    EXPECT_NE(leadOn.find("url=../../q%27uote.html\""), std::string::npos) << leadOn;
}

// srcset lists, picture sources, lazy-loading attributes, posters, tracks,
// object data and image-set() are rewritten in place, both while a page is
// scanned and by the pass; an image whose only usable source is lazy gets it as
// its src (or srcset), so it shows without scripts.
TEST_F(ConvertTest, ModernSourcesAreRewrittenInPlace) {
    for (const char* file : {"x.png", "x2.png", "lazy.jpg", "d1.jpg", "d2.jpg", "p.webp",
                             "poster.jpg", "subs.vtt", "doc.svg"}) {
        Saved(std::string("http://h/a/") + file, std::string("a\\") + file, "data", 2);
    }
    Saved("http://h/b/a/x.png", "b\\a\\x.png", "data", 2);
    struct Case {
        const char* html;
        const char* converted;
    };
    const Case cases[] = {
        {"<img src=\"/a/x.png\" srcset=\"/b/a/x.png 1x, /a/x.png 2x,/a/x2.png 3x\">",
         "<img src=\"x.png\" srcset=\"../b/a/x.png 1x, x.png 2x,x2.png 3x\">"},
        {"<img srcset=\"/a/x.png, /a/x2.png\" alt=x>", "<img srcset=\"x.png, x2.png\" alt=x>"},
        {"<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" data-src=\"/a/lazy.jpg\">",
         "<img src=\"lazy.jpg\" data-src=\"lazy.jpg\">"},
        {"<img data-srcset=\"/a/d1.jpg 1x, /a/d2.jpg 2x\" class=\"lazy\">",
         "<img srcset=\"d1.jpg 1x, d2.jpg 2x\" data-srcset=\"d1.jpg 1x, d2.jpg 2x\" "
         "class=\"lazy\">"},
        {"<picture><source data-srcset='/a/p.webp'><img src=\"/a/x.png\"></picture>",
         "<picture><source srcset=\"p.webp\" data-srcset='p.webp'><img src=\"x.png\"></picture>"},
        {"<form method=post><img src=\"\" data-original=\"/a/lazy.jpg\"></form>",
         "<form method=post><img src=\"lazy.jpg\" data-original=\"lazy.jpg\"></form>"},
        {"<img src=\"/a/x.png\" data-src=\"/a/lazy.jpg\">",
         "<img src=\"x.png\" data-src=\"lazy.jpg\">"},
        {"<video poster=\"/a/poster.jpg\"><track src=\"/a/subs.vtt\"></video>",
         "<video poster=\"poster.jpg\"><track src=\"subs.vtt\"></video>"},
        {"<object data=\"/a/doc.svg\"></object>", "<object data=\"doc.svg\"></object>"},
        {"<div style=\"background: image-set('/a/x.png' 1x, url(/a/x2.png) 2x)\">",
         "<div style=\"background: image-set('x.png' 1x, url(x2.png) 2x)\">"},
    };
    settings_.sessionFlag = 1;
    for (const bool pass : {true, false}) {
        for (const Case& c : cases) {
            const std::string name = "p" + std::to_string(&c - cases) + (pass ? "c" : "s");
            ContentsNode* page =
                Saved("http://h/a/" + name + ".htm", "a\\" + name + ".htm", c.html);
            if (pass) {
                EXPECT_EQ(parser_.ConvertFile(page), 1);
            } else {
                EXPECT_EQ(parser_.ParseByType(page->Url(), page->LocalPath(), page), 1);
            }
            EXPECT_EQ(Read("a\\" + name + ".htm"), c.converted)
                << (pass ? "pass " : "scan ") << c.html;
        }
    }
}

TEST_F(ConvertTest, ModesOfConversionDuringTheScan) {
    // Mode 1 during a download: links the download will save are converted;
    // mode 2: every link; mode 0: none.
    settings_.sessionFlag = 1;
    folders_.SetCurrentBaseFolder("http://h/a/");
    struct Case {
        int mode;
        const char* expected;
    };
    const Case cases[] = {
        {0, "<a href=\"/a/in.htm\"><a href=\"http://other.test/x.htm\">"},
        {1, "<a href=\"in.htm\"><a href=\"http://other.test/x.htm\">"},
        {2, "<a href=\"in.htm\"><a href=\"other.test/x.htm\">"},
    };
    for (const Case& c : cases) {
        settings_.linkConversion = c.mode;
        ContentsNode* page = Saved("http://h/a/p" + std::to_string(c.mode) + ".htm",
                                   "p" + std::to_string(c.mode) + ".htm",
                                   "<a href=\"/a/in.htm\"><a href=\"http://other.test/x.htm\">");
        parser_.ParseByType(page->Url(), page->LocalPath(), page);
        EXPECT_EQ(Read("p" + std::to_string(c.mode) + ".htm"), c.expected) << c.mode;
    }
}

// The pass converts every script file the download scans as one, whatever
// type its server gave it.
TEST_F(ConvertTest, PassConvertsEveryScriptTheScanReads) {
    settings_.sessionFlag = 1;
    Saved("http://h/img/x.gif", "img\\x.gif", "GIF", kGroupImage);
    for (const int type : {int(kGroupJava), int(kGroupOther), 0}) {
        const std::string name = "s" + std::to_string(type) + ".js";
        ContentsNode* script =
            Saved("http://h/" + name, name, "function f() { return \"/img/x.gif\"; }\n", type);
        EXPECT_EQ(parser_.ConvertFile(script), 1) << type;
        EXPECT_EQ(Read(name), "function f() { return \"img/x.gif\"; }\n") << type;
    }
}

// AUDIO and VIDEO share the IMG handler: their links get an image's local
// name (no page name for a folder address) in the scan as in the pass.
TEST_F(ConvertTest, MediaLinksAreNamedAsImages) {
    settings_.sessionFlag = 1;
    settings_.linkConversion = kConvertAll;
    folders_.SetCurrentBaseFolder("http://h/a/");
    const char* const tags[] = {"img", "audio", "video"};
    std::vector<std::string> converted;
    for (const char* tag : tags) {
        const std::string name = std::string("m") + tag + ".htm";
        ContentsNode* page =
            Saved("http://h/a/" + name, name, std::string("<") + tag + " src=\"/a/media/\">");
        parser_.ParseByType(page->Url(), page->LocalPath(), page);
        converted.push_back(Read(name).substr(Read(name).find(' ')));
    }
    EXPECT_NE(converted[0], " src=\"/a/media/\">");
    EXPECT_EQ(converted[1], converted[0]);
    EXPECT_EQ(converted[2], converted[0]);
}

// A page scanned while its targets are still open gets their reserved names
// (the download takes them) or their full addresses (it does not); their
// outcomes mark only the pages whose text no longer fits, and the pass over
// those gives every link a local file that exists or the full address.
TEST_F(ConvertTest, LinksWaitForTheirTargetsOutcome) {
    LinkWatch watch;
    session_.watch = &watch;
    session_.converter.SetWatch(&watch);
    settings_.linkConversion = 1;
    settings_.convertDuringDownload = 1;
    settings_.sessionFlag = 1;
    settings_.namesRewritten = 1;  // names are found through the tree
    // kRefusedInFetch: saved while its page was scanned, then refused (by its size).
    enum Outcome {
        kSaved,
        kFails,
        kRenamed,
        kOpen,
        kAlreadySaved,
        kAlreadyFailed,
        kRefusedInFetch
    };
    struct Case {
        const char* link;
        Outcome outcome;
        const char* scanned;  // the text after the page's scan
        bool marked;          // the outcome marks the page
        const char* final;    // the text after the pass
    };
    const Case cases[] = {
        {"t1.htm", kSaved, "t1.htm", false, "t1.htm"},
        {"t2.htm#s", kFails, "t2.htm#s", true, "http://h/t2.htm#s"},
        {"t3.htm", kRenamed, "t3.htm", true, "t3.jpg"},
        {"http://other.test/t4.htm", kSaved, "http://other.test/t4.htm", true, "o/t4.htm"},
        {"http://other.test/t5.htm", kOpen, "http://other.test/t5.htm", false,
         "http://other.test/t5.htm"},
        {"t6.htm", kOpen, "t6.htm", true, "http://h/t6.htm"},
        {"/t7.htm", kAlreadySaved, "d/t7.htm", false, "d/t7.htm"},
        {"t8.htm?a=1&amp;b=2", kAlreadyFailed, "http://h/t8.htm?a=1&amp;b=2", false,
         "http://h/t8.htm?a=1&amp;b=2"},
        {"t9.htm", kRefusedInFetch, "t9.htm", true, "http://h/t9.htm"},
    };
    std::vector<ContentsNode*> pages, targets;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string address(c.link);
        address =
            address.starts_with("http") ? address : "http://h/" + address.substr(address[0] == '/');
        address = address.substr(0, address.find('#'));
        if (const std::size_t amp = address.find("&amp;"); amp != std::string::npos) {
            address.replace(amp, 5, "&");
        }
        ContentsNode* target = nullptr;
        if (c.outcome == kAlreadySaved) {
            target = Saved(address, "d\\t7.htm", "x");
        } else if (c.outcome == kRefusedInFetch) {
            target = Saved(address, "t9.htm", "x");
            watch.BeginFetch(target);
        } else {
            target = tree_.AddPageNode(tree_.Root());
            tree_.SetTexts(target, address, {}, "t");
            target->SetFileType(1);
            target->SetTypeAllowed(true);
            tree_.SetStatus(target, c.outcome == kAlreadyFailed ? kError : kPending);
        }
        targets.push_back(target);
        const std::string name = "p" + std::to_string(i) + ".htm";
        pages.push_back(
            Saved("http://h/" + name, name, "<a href=\"" + std::string(c.link) + "\">"));
        parser_.ParseByType(pages.back()->Url(), pages.back()->LocalPath(), pages.back());
        EXPECT_EQ(Read(name), "<a href=\"" + std::string(c.scanned) + "\">") << c.link;
        EXPECT_NE(pages.back()->Mark(), kMarkChanged) << c.link;
    }
    // The outcomes, then the end of the download for the targets still open.
    std::vector<ContentsNode*> marked;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ContentsNode* target = targets[i];
        const std::string address = target->Url();
        switch (cases[i].outcome) {
            case kSaved:
            case kRenamed: {
                const std::string path = cases[i].outcome == kRenamed                 ? "t3.jpg"
                                         : address.find("other") != std::string::npos ? "o\\t4.htm"
                                                                                      : "t1.htm";
                std::filesystem::create_directories(
                    std::filesystem::path(NativePath(root_ + path)).parent_path());
                std::ofstream(NativePath(root_ + path)) << "x";
                tree_.SetLocalPath(target, root_ + path);
                tree_.SetStatus(target, kDownloaded);
                watch.Decide(target, root_ + path, marked);
                break;
            }
            case kFails:
                tree_.SetStatus(target, kError);
                watch.Decide(target, {}, marked);
                break;
            case kRefusedInFetch:
                std::filesystem::remove(NativePath(target->LocalPath()));
                tree_.SetLocalPath(target, {});
                tree_.SetStatus(target, kFilteredOut);
                watch.EndFetch(target);
                watch.Decide(target, {}, marked);
                break;
            default:
                break;
        }
    }
    watch.Finish(
        [](const ContentsNode* target) {
            return target->Status() == kDownloaded ? target->LocalPath() : std::string();
        },
        marked);
    EXPECT_EQ(watch.Pairs(), 0u);
    const std::set<ContentsNode*> marks(marked.begin(), marked.end());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(marks.count(pages[i]) == 1, c.marked) << c.link;
        if (marks.count(pages[i])) {
            parser_.ConvertFile(pages[i]);
        }
        EXPECT_EQ(Read("p" + std::to_string(i) + ".htm"),
                  "<a href=\"" + std::string(c.final) + "\">")
            << c.link;
    }
}

// Link forms of today's sites: the address each one asks for, and its link text
// in a page saved at docs/index.html once its target is saved.
TEST_F(ConvertTest, LinkFormsLeadToTheirCopies) {
    const std::string page = "http://h/docs/index.html";
    const std::string pagePath = root_ + "docs\\index.html";
    const struct {
        const char* link;
        const char* request;
        const char* converted;
    } cases[] = {
        // A protocol-relative link with a port.
        {"//127.0.0.1:18183/x.js", "http://127.0.0.1:18183/x.js", "../127.0.0.1_18183/x.js"},
        // "%23" and "%25" in a name stay escaped in the link text.
        {"specialcharacters-%23.php", "http://h/docs/specialcharacters-%23.php",
         "specialcharacters-%23.php.htm"},
        {"100%25.gif", "http://h/docs/100%25.gif", "100%25.gif"},
        // "File:" inside a fragment is no scheme.
        {"/wiki/Walrus#/media/File:x.jpg", "http://h/wiki/Walrus#/media/File:x.jpg",
         "../wiki/Walrus/default.htm#/media/File:x.jpg"},
        // An empty link is the page itself (and stays as written); dot segments go
        // before the name is made.
        {"", "http://h/docs/index.html", nullptr},
        {"nodir/../x.htm", "http://h/docs/x.htm", "x.htm"},
        // A query keeps the type a browser reads from the name.
        {"pydoctheme.css?2022.1", "http://h/docs/pydoctheme.css?2022.1",
         "pydoctheme.css^2022.1.css"},
        {"x.js?v=3", "http://h/docs/x.js?v=3", "x.js^v=3.js"},
        {"p.php?id=1", "http://h/docs/p.php?id=1", "p.php^id=1.htm"},
        // A folder's link with a fragment: the fragment after the file name.
        {"/about/release-notes/#maintenance-team", "http://h/about/release-notes/#maintenance-team",
         "../about/release-notes/default.htm#maintenance-team"},
    };
    const std::string base = BaseDirectory(page);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(Resolve(c.link, base, page), c.request);
        const LinkRewrite rewrite{c.link, base, pagePath, nullptr, true, 0};
        const auto text = session_.converter.ConvertLinkText(rewrite, false);
        EXPECT_EQ(text.value_or("(as written)"), c.converted ? c.converted : "(as written)");
    }
}

}  // namespace
}  // namespace qv
