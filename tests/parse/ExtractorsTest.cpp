// The extractors of feeds, WML decks, SVG drawings, VRML worlds, playlists, PDF
// documents and Flash movies and video: the links each finds in good, broken
// and hostile files, and the files converted where they are rewritten.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "address/Address.h"
#include "contents/ContentsTree.h"
#include "parse/Extractors.h"
#include "parse/HtmlScanner.h"
#include "parse/ParserTest.h"
#include "parse/SwfWriters.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/TempDir.h"

namespace qv {
namespace {

using Links = std::set<std::string>;
using namespace std::string_literals;

// Deflates `text` as a gzip file (`gzip`) or a zlib stream.
std::string Deflate(std::string_view text, bool gzip) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A bomb: a small file that inflates past the limit, `head` first.
std::string Bomb(bool gzip, std::string_view head = {}) {
    return Deflate(std::string(head) + std::string(kMaxInflatedSize + (1u << 20), 'A'), gzip);
}

class ParseExtractors : public test::ParserTest {
  protected:
    ParseExtractors() {
        root_ = InternalPath(dir_.Path().string()) + "\\";
        folders_.SetLocalRoot(root_);
        folders_.SetCurrentBaseFolder("http://h/");
        tree_.CreateRoot("p");
        settings_.sessionFlag = 1;
        session_.log = [this](const std::string& line) { log_ += line + "\n"; };
    }

    ContentsNode* Saved(const std::string& url, const std::string& path, const std::string& text,
                        int type, int handling = kHandlingUsual) {
        // A file a parser reads has a page node (its links become its children).
        ContentsNode* n = tree_.AddPageNode(tree_.Root());
        tree_.SetTexts(n, url, root_ + path, path);
        n->SetFileType(type);
        n->SetTypeHandling(handling);
        n->level = 0;
        tree_.SetStatus(n, kDownloaded);
        const std::filesystem::path native(NativePath(root_ + path));
        std::filesystem::create_directories(native.parent_path());
        std::ofstream(native, std::ios::binary) << text;
        return n;
    }

    std::string Read(const std::string& path) {
        std::ifstream in(NativePath(root_ + path), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Parses a saved file; the addresses of the links that became its children.
    Links Parse(const std::string& url, const std::string& path, const std::string& text, int type,
                int handling, int* result = nullptr) {
        ContentsNode* n = Saved(url, path, text, type, handling);
        const int r = parser_.ParseByType(url, root_ + path, n);
        if (result) {
            *result = r;
        }
        Links links;
        for (ContentsNode* c = n->FirstChild(); c; c = c->Next()) {
            links.insert(c->Url());
        }
        return links;
    }

    // Each case in a folder of its own, so that its links are new nodes: the
    // expected links not starting with "http" are relative to that folder.
    void ExpectLinks(const std::string& folder, const std::string& name, const std::string& text,
                     int type, int handling, const Links& expected, int* result = nullptr) {
        Links absolute;
        for (const std::string& link : expected) {
            absolute.insert(link.starts_with("http") ? link : "http://h/" + folder + "/" + link);
        }
        EXPECT_EQ(Parse("http://h/" + folder + "/" + name, folder + "\\" + name, text, type,
                        handling, result),
                  absolute)
            << folder << "/" << name;
    }

    test::TempDir dir_;
    std::string root_;
    std::string log_;
};

struct Case {
    const char* name;
    std::string text;
    Links links;
};

TEST_F(ParseExtractors, Feeds) {
    const Case cases[] = {
        {"rss2",
         "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>News</title>"
         "<image><url>http://h/rss2/logo.gif</url></image>"
         "<item><link>http://h/rss2/one.htm</link>"
         "<description>&lt;img src=\"d1.gif\"&gt;</description></item>"
         "<item><link> two.htm </link><description><![CDATA[<a href=\"d2.htm\">x</a>]]>"
         "</description></item>"
         "<item><LINK>three.htm</LINK><enclosure url=\"e.mp3\"/></item></channel></rss>",
         // An item's enclosure (a podcast's episode) too.
         {"http://h/rss2/logo.gif", "http://h/rss2/one.htm", "two.htm", "three.htm", "d1.gif",
          "d2.htm", "e.mp3"}},
        {"rss1",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns=\"http://purl.org/rss/1.0/\"><channel><title>R</title></channel>"
         "<image><url>i.png</url></image><item><link>a.htm</link>"
         "<description>&lt;a href='b.htm'&gt;</description></item></rdf:RDF>",
         {"i.png", "a.htm", "b.htm"}},
        {"atom",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A</title><icon>ic.png</icon>"
         "<link href=\"home.htm\"/>"
         "<entry><link type=\"text/html\" href=\"e1.htm\"/><link href=\"e2.htm\"/>"
         "<link rel=\"alternate\" href=\"e3.htm\"/><link rel=\"self\" href=\"skip.xml\"/>"
         "<link rel=\"alternate\" type=\"application/pdf\" href=\"skip.pdf\"/>"
         "<link rel=\"enclosure\" type=\"audio/mpeg\" href=\"e4.mp3\"/>"
         "<content type=\"html\">&lt;img src=\"c.gif\"&gt;</content></entry></feed>",
         // Pages (type text/html, or no type and no rel or "alternate") and enclosures.
         {"ic.png", "home.htm", "e1.htm", "e2.htm", "e3.htm", "e4.mp3", "c.gif"}},
        // Another root: every element's text and attributes.
        {"generic",
         "<doc><ref>page.htm</ref><x href=\"y.gif\"/><t>&lt;a href=z.htm&gt;</t></doc>",
         {"page.htm", "y.gif", "z.htm"}},
        // Cut short: what was read before the break.
        {"truncated",
         "<rss><channel><item><link>a.htm</link></item><item><link>b.h",
         {"a.htm", "b.h"}},
        {"channel-not-first",
         "<rss><x/><channel><item><link>a.htm</link></item></channel></rss>",
         {}},
        {"not-xml", "\x89PNG\r\n\x1a\n\x00\x01garbage", {}},
        // No file and no network is read from a document; entities are not expanded.
        {"external-entities",
         "<?xml version=\"1.0\"?><!DOCTYPE rss SYSTEM \"http://127.0.0.1:9/x.dtd\" ["
         "<!ENTITY f SYSTEM \"file:///etc/hostname\"><!ENTITY n SYSTEM \"http://127.0.0.1:9/n\">"
         "]><rss><channel><item><link>&f;</link></item><item><link>&n;ok.htm</link></item>"
         "</channel></rss>",
         {"ok.htm"}},
        {"billion-laughs",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaa.htm\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
         "<rss><channel><item><link>&e;</link></item></channel></rss>",
         {}},
    };
    settings_.linkConversion = kConvertAll;
    for (const Case& c : cases) {
        ExpectLinks(c.name, "feed.xml", c.text, kGroupHtml, kHandlingSpecial, c.links);
        EXPECT_EQ(Read(std::string(c.name) + "\\feed.xml"), c.text)
            << "feeds are not rewritten: " << c.name;
    }
    // The feed's title names its node as a page's title does.
    EXPECT_EQ(tree_.FindByAddress("http://h/rss2/feed.xml", true)->Title(),
              "News (rss2\\feed.xml)");
}

TEST_F(ParseExtractors, WmlDecks) {
    const std::string deck =
        "<?xml version=\"1.0\"?>\n<wml><card id=\"a\"><p><a href=\"next.wml\">n</a>"
        "<img src=\"pic.gif\" alt=\"p\"/></p></card>\n"
        "<card id=\"b\"><do type=\"accept\"><go href=\"/w/deep/more.wml\"/></do>"
        "<p><a href=\"http://other.test/x.wml\">x</a></p></card></wml>\n";
    const Links links = {"http://h/w/next.wml", "http://h/w/pic.gif", "http://h/w/deep/more.wml",
                         "http://other.test/x.wml"};
    settings_.linkConversion = kConvertNone;
    ExpectLinks("w", "d0.wml", deck, kGroupHtml, kHandlingSecondSpecial, links);
    EXPECT_EQ(Read("w\\d0.wml"), deck);
    ExpectLinks("n", "d.wml", "<html><a href=\"x.wml\">x</a></html>", kGroupHtml,
                kHandlingSecondSpecial, {});

    // Converted during the download, and by the pass once the other deck is saved.
    Saved("http://h/w/pic.gif", "w\\pic.gif", "GIF", kGroupImage);
    settings_.linkConversion = kConvertDownloaded;
    Parse("http://h/w/d1.wml", "w\\d1.wml", deck, kGroupHtml, kHandlingSecondSpecial);
    const std::string scanned = Read("w\\d1.wml");
    EXPECT_NE(scanned.find("<a href=\"next.wml"), std::string::npos) << scanned;
    EXPECT_NE(scanned.find("<img src=\"pic.gif\""), std::string::npos) << scanned;
    EXPECT_NE(scanned.find("<go href=\"deep/more.wml"), std::string::npos) << scanned;
    EXPECT_NE(scanned.find("href=\"http://other.test/x.wml\""), std::string::npos) << scanned;

    const std::string second =
        "<wml><card><p><go href=\"/w/pic.gif\"/><a href=\"gone.wml\">g</a></p></card></wml>";
    ContentsNode* d2 =
        Saved("http://h/w/d2.wml", "w\\d2.wml", second, kGroupHtml, kHandlingSecondSpecial);
    EXPECT_EQ(parser_.ConvertFile(d2), 1);
    EXPECT_EQ(Read("w\\d2.wml"),
              "<wml><card><p><go href=\"pic.gif\"/><a href=\"http://h/w/gone.wml\">g</a></p>"
              "</card></wml>");
    EXPECT_EQ(parser_.ConvertFile(d2), 0);  // nothing left to change
}

TEST_F(ParseExtractors, SvgDrawingsAndVrmlWorlds) {
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
        "<style>rect { fill: url(#g) }</style><image xlink:href=\"pic.png\"/>"
        "<a href=\"page.htm\"><text>t</text></a><use xlink:href=\"#x\"/></svg>";
    const Links svgLinks = {"pic.png", "page.htm"};
    const std::string world =
        "#VRML V2.0 utf8\nShape { appearance Appearance { texture "
        "ImageTexture { url \"tex.gif\" } } }\nAnchor { url \"w2.wrl\" } # url \"no.htm\"\n"
        "# Inline { url \"commented.wrl\" }\nWorldInfo { info \"a # b\" }\n";
    struct Item {
        const char* name;
        std::string text;
        int type;
        int handling;
        Links links;
        int result;
    };
    const Item items[] = {
        {"a.svg", svg, kGroupImage, kHandlingSpecial, svgLinks, 1},
        {"b.svgz", Deflate(svg, true), kGroupImage, kHandlingSpecial, svgLinks, 1},
        // Not XML once inflated: the script-file scan.
        {"c.svgz",
         Deflate("var a = \"pic.png\";\n", true),
         kGroupImage,
         kHandlingSpecial,
         {"pic.png"},
         1},
        {"d.svg", "<html><img src=\"pic.png\"></html>", kGroupImage, kHandlingSpecial, {}, 0},
        {"e.svgz", "\x1f\x8b broken", kGroupImage, kHandlingSpecial, {}, 1},
        // Read as far as the limit.
        {"f.svgz",
         Bomb(true, "<svg><image href=\"early.png\"/><desc>"),
         kGroupImage,
         kHandlingSpecial,
         {"early.png"},
         1},
        {"a.wrl", world, kGroupDocument, kHandlingSecondSpecial, {"tex.gif", "w2.wrl"}, 1},
        {"b.wrz",
         Deflate(world, true),
         kGroupDocument,
         kHandlingSecondSpecial,
         {"tex.gif", "w2.wrl"},
         1},
        {"c.wrl", "no header \"tex.gif\"", kGroupDocument, kHandlingSecondSpecial, {}, 0},
    };
    // Folders with a dot in their names: url(#id) taken for a link would lead
    // to a node of the folder.
    for (const Item& i : items) {
        int result = -1;
        ExpectLinks("g" + std::to_string(&i - items) + ".d", i.name, i.text, i.type, i.handling,
                    i.links, &result);
        EXPECT_EQ(result, i.result) << i.name;
    }
    EXPECT_NE(log_.find("Inflates beyond 64 MB"), std::string::npos) << log_;
}

TEST_F(ParseExtractors, Playlists) {
    struct Item {
        const char* name;
        std::string text;
        PlaylistKind kind;
        Links links;
    };
    const Item items[] = {
        {"plain.m3u",
         "one.mp3\r\n  'two.mp3'\r\n\"http://h/m/three.mp3\"\n# comment\n",
         PlaylistKind::kPlain,
         {"one.mp3", "two.mp3", "http://h/m/three.mp3"}},
        {"ext.m3u",
         "#EXTM3U\n#EXTINF:123,Artist - a.mp3\nsub/a.mp3\n#EXTINF:-1,b.mp3\nb.mp3\n",
         PlaylistKind::kExtended,
         {"sub/a.mp3", "b.mp3"}},
        {"list.pls",
         "[playlist]\nNumberOfEntries=2\nFile1=a.mp3\n  File2==\"b.mp3\"\nTitle1=c.mp3\n"
         "Filex=d.mp3\n",
         PlaylistKind::kPls,
         {"a.mp3", "b.mp3"}},
        {"none.m3u", "just some words\nno links\n", PlaylistKind::kNone, {}},
        {"hls.m3u8",
         "#EXTM3U\n#EXT-X-VERSION:3\nlow/seg1.mp3\n",
         PlaylistKind::kExtended,
         {"low/seg1.mp3"}},
    };
    for (const Item& i : items) {
        std::vector<std::string> found;
        EXPECT_EQ(ScanPlaylist(i.text, scope_, found), i.kind) << i.name;
        // Read by their names whatever their servers called them.
        ExpectLinks(std::string("p-") + i.name, i.name, i.text, kGroupOther, kHandlingUsual,
                    i.links);
    }

    // Entries are rewritten in place, their quotes and blanks kept.
    Saved("http://h/p/a.mp3", "p\\a.mp3", "ID3", kGroupAudio);
    Saved("http://h/p/sub/b.mp3", "p\\sub\\b.mp3", "ID3", kGroupAudio);
    settings_.linkConversion = kConvertDownloaded;
    const std::string list = "#EXTM3U\n#EXTINF:1,/p/a.mp3\n  \"/p/a.mp3\" \r\n/p/sub/b.mp3\n";
    Parse("http://h/p/c.m3u", "p\\c.m3u", list, kGroupAudio, kHandlingSpecial);
    EXPECT_EQ(Read("p\\c.m3u"), "#EXTM3U\n#EXTINF:1,/p/a.mp3\n  \"a.mp3\" \r\nsub/b.mp3\n");
    ContentsNode* pass = Saved("http://h/p/d.pls", "p\\d.pls", "[playlist]\nFile1=/p/a.mp3\n",
                               kGroupAudio, kHandlingSpecial);
    EXPECT_EQ(parser_.ConvertFile(pass), 1);
    EXPECT_EQ(Read("p\\d.pls"), "[playlist]\nFile1=a.mp3\n");
}

TEST_F(ParseExtractors, PdfDocuments) {
    const std::string streamed = "<< /S /URI /URI (http://h/d/c.htm) >>";
    const std::string flate = Deflate(streamed, false);
    struct Item {
        const char* name;
        std::string text;
        Links links;
    };
    const Item items[] = {
        {"a.pdf",
         "%PDF-1.4\n1 0 obj<</A<</S/URI/URI(http://h/d/a.htm)>>>>endobj\n"
         "2 0 obj(b.htm)\n3 0 OBJ(x y z)\n/uri(http://h/d/a.htm)\n"
         "4 0 obj<</Length " +
             std::to_string(flate.size()) + "/Filter/FlateDecode>>stream\r\n" + flate +
             "\r\nendstream endobj\n/URI(unclosed",
         {"http://h/d/a.htm", "b.htm", "http://h/d/c.htm"}},
        {"b.pdf", "no signature /URI(http://h/d/a.htm)", {}},
        {"c.pdf",
         "%PDF-1.5\n/URI(http://h/d/first.htm)\n1 0 obj<</Filter/FlateDecode>>stream\n" +
             Bomb(false, "/URI(http://h/d/early.htm)") +
             "\nendstream\n2 0 obj<</Filter/FlateDecode>>stream\n" + flate + "\nendstream\n",
         {"http://h/d/first.htm", "http://h/d/early.htm"}},
    };
    for (const Item& i : items) {
        ExpectLinks(std::string("d-") + i.name, i.name, i.text, kGroupDocument, kHandlingSpecial,
                    i.links);
    }
    EXPECT_NE(log_.find("inflate beyond 64 MB"), std::string::npos) << log_;
    // A link the piece boundary cuts is found in the overlap of the next piece.
    std::string padded = "%PDF-1.4\n" + std::string(20480 - 9 - 10, ' ') + "/URI(http://h/d/e.htm)";
    std::vector<std::string> found;
    ScanPdf(padded, scope_, found);
    EXPECT_EQ(found, std::vector<std::string>{"http://h/d/e.htm"});
}

TEST_F(ParseExtractors, FlashMoviesAndVideo) {
    using namespace test;
    const std::string getUrl = DoAction(GetUrl("page.htm", "_blank"));
    const std::string twoPages =
        Movie(DoAction(GetUrl("first.htm", "_self")) + DoAction(GetUrl("second.htm", "_self")));
    struct Item {
        const char* name;
        std::string text;
        int type;
        Links links;
    };
    const Item items[] = {
        {"plain.swf", Movie(getUrl), kGroupOther, {"page.htm"}},
        {"packed.swf",
         Compressed(Movie(getUrl + EditText("see http://h/x/about.htm now"))),
         kGroupOther,
         {"page.htm", "http://h/x/about.htm"}},
        // A window target is never a link.
        {"targets.swf", Movie(DoAction(Push({"_blank", "_self", "_top"}))), kGroupOther, {}},
        // A movie cut short gives the links found before the cut.
        {"cut.swf", twoPages.substr(0, twoPages.size() - 12), kGroupOther, {"first.htm"}},
        // A file chosen for the movie parser that is no movie, and a Flash
        // video, get the byte scan.
        {"notflash.swf", "GIF89a\x01\0next.htm\0"s, kGroupOther, {"next.htm"}},
        {"clip.flv",
         "FLV\x01\x05\0\0\0\x09onMetaData\0"s + "http://h/v/full.mp4" + std::string(1, '\0') +
             "thumbs/frame-1.jpg" + std::string(1, '\0'),
         kGroupVideo,
         {"http://h/v/full.mp4", "thumbs/frame-1.jpg"}},
    };
    for (const Item& i : items) {
        ExpectLinks(std::string("f-") + i.name, i.name, i.text, i.type, kHandlingSpecial, i.links);
    }
    // A compressed movie that expands past the limit is not read, and says so.
    const std::string bomb =
        "CWS\x08"s + U32(kMaxSwfBytes * 2) + Deflate(std::string(kMaxSwfBytes + 1024, '\0'), false);
    ExpectLinks("f-bomb", "bomb.swf", bomb, kGroupOther, kHandlingSpecial, {});
    EXPECT_NE(log_.find("Inflates beyond 64 MB - not read further - 'http://h/f-bomb/bomb.swf'"),
              std::string::npos)
        << log_;

    // A movie shown by a page in another folder: its links are resolved against
    // the page and written relative to the page's folder.
    settings_.linkConversion = kConvertDownloaded;
    settings_.convertDuringDownload = 1;
    ContentsNode* page = Saved("http://h/e/index.htm", "e\\index.htm", "<embed>", kGroupHtml);
    const std::string packed = Compressed(Movie(DoAction(GetUrl("http://h/e/page.htm", "_blank"))));
    const auto savedMovie = [&](const std::string& name) {
        ContentsNode* m = tree_.AddPageNode(page);
        tree_.SetTexts(m, "http://h/e/media/" + name, root_ + "e\\media\\" + name, name);
        m->SetFileType(kGroupOther);
        m->SetTypeHandling(kHandlingSpecial);
        m->level = 1;
        std::ofstream(NativePath(root_ + "e\\media\\" + name), std::ios::binary) << packed;
        return m;
    };
    std::filesystem::create_directories(NativePath(root_ + "e\\media"));
    // Without "Convert links inside Flash" the movie is read, never changed.
    settings_.convertFlashLinks = 0;
    ContentsNode* movie = savedMovie("m.swf");
    EXPECT_EQ(parser_.ParseByType("http://h/e/media/m.swf", root_ + "e\\media\\m.swf", movie), 1);
    ASSERT_NE(movie->FirstChild(), nullptr);
    EXPECT_EQ(movie->FirstChild()->Url(), "http://h/e/page.htm");
    EXPECT_EQ(Read("e\\media\\m.swf"), packed);
    EXPECT_EQ(parser_.ConvertFile(movie), 0);
    EXPECT_EQ(Read("e\\media\\m.swf"), packed);

    // With it, once the page has its copy, the movie is stored uncompressed and
    // its link points at the copy: during the download and in the pass alike.
    ContentsNode* target = movie->FirstChild();
    tree_.SetTexts(target, "http://h/e/page.htm", root_ + "e\\page.htm", "page.htm");
    tree_.SetStatus(target, kDownloaded);
    std::ofstream(NativePath(root_ + "e\\page.htm")) << "<p>";
    settings_.convertFlashLinks = 1;
    FlashScanRules rules;
    rules.extensions = {"htm"};
    const auto linksOf = [&](const std::string& path) {
        const SwfScan scan = ScanSwf(Read(path), rules);
        EXPECT_EQ(scan.error, "") << path;
        EXPECT_FALSE(scan.compressed) << path;
        std::vector<std::string> texts;
        for (const FlashLink& link : scan.links) {
            texts.push_back(link.text);
        }
        return texts;
    };
    EXPECT_EQ(parser_.ParseByType("http://h/e/media/m.swf", root_ + "e\\media\\m.swf", movie), 1);
    EXPECT_EQ(linksOf("e\\media\\m.swf"), std::vector<std::string>{"page.htm"});
    ContentsNode* later = savedMovie("n.swf");
    EXPECT_EQ(parser_.ConvertFile(later), 1);
    EXPECT_EQ(linksOf("e\\media\\n.swf"), std::vector<std::string>{"page.htm"});

    // A movie cut short is left as it was.
    ContentsNode* cut =
        Saved("http://h/c/cut.swf", "c\\cut.swf", Movie(getUrl).substr(0, Movie(getUrl).size() - 4),
              kGroupOther, kHandlingSpecial);
    EXPECT_EQ(parser_.ConvertFile(cut), 0);
    EXPECT_EQ(Read("c\\cut.swf"), Movie(getUrl).substr(0, Movie(getUrl).size() - 4));
}

TEST(ParseInflate, BoundedAndBroken) {
    std::string out;
    EXPECT_EQ(InflateBounded(Deflate("hello", true), true, 100, out), InflateResult::kDone);
    EXPECT_EQ(out, "hello");
    EXPECT_EQ(InflateBounded(Deflate("hello", true), true, 3, out), InflateResult::kTooLarge);
    EXPECT_EQ(out, "hel");
    const std::string whole = Deflate(std::string(100000, 'x'), false);
    EXPECT_EQ(InflateBounded(whole.substr(0, whole.size() / 2), false, 1 << 20, out),
              InflateResult::kDone);  // cut short: what it held
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(InflateBounded("not compressed at all", false, 100, out), InflateResult::kBroken);
}

}  // namespace
}  // namespace qv
