// Links in Flash movies and Flash video: movies written here byte by byte,
// read, rewritten with texts of other lengths and read again.
#include "parse/FlashLinks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "parse/SwfWriters.h"

namespace qv {
namespace {

using namespace test;

using V = std::vector<std::string>;

// ---------------------------------------------------------------- reading

FlashScanRules Rules() {
    // These are the rules every scan here uses. isLink refuses an empty text, a text that starts
    // with '_' and a text that holds a space. So window targets such as "_blank" and the scope
    // name "_root" are never links.
    FlashScanRules rules;
    rules.extensions = {"htm", "html", "gif", "jpg", "swf", "flv", "mp3"};
    rules.isLink = [](std::string_view text) {
        return !text.empty() && text.front() != '_' && text.find(' ') == std::string_view::npos;
    };
    return rules;
}

// Keeps only the link texts, in the order the scan gives them, so each case can compare against a
// plain list.
V Texts(const std::vector<FlashLink>& links) {
    V texts;
    for (const FlashLink& link : links) {
        texts.push_back(link.text);
    }
    return texts;
}

// The movie read back whole, every length agreeing with the bytes.
void ExpectConsistent(const std::string& file, const SwfScan& scan) {
    ASSERT_TRUE(scan.swf);
    EXPECT_EQ(scan.error, "");
    ASSERT_GE(scan.movie.size(), 8u);
    // Bytes 4 to 7 of the inflated movie hold its total length, lowest byte first. The top byte is
    // widened to size_t before its shift of 24, so the shift cannot overflow an int.
    const auto claimed = static_cast<std::size_t>(
        static_cast<unsigned char>(scan.movie[4]) | static_cast<unsigned char>(scan.movie[5]) << 8 |
        static_cast<unsigned char>(scan.movie[6]) << 16 |
        static_cast<std::size_t>(static_cast<unsigned char>(scan.movie[7])) << 24);
    EXPECT_EQ(claimed, scan.movie.size());
    ASSERT_FALSE(scan.tags.empty());
    // The last tag must have code 0 and its body must end at the movie's last byte, so no tag
    // length disagrees with the bytes.
    EXPECT_EQ(scan.tags.back().code, 0);
    EXPECT_EQ(scan.tags.back().bodyOffset + scan.tags.back().length, scan.movie.size());
    EXPECT_EQ(file.substr(0, 3), scan.compressed ? "CWS" : "FWS");
    // Each link's offset and length must cover its text inside scan.movie. For a compressed file
    // that is not the file itself.
    for (const FlashLink& link : scan.links) {
        EXPECT_EQ(scan.movie.substr(link.offset, link.length), link.text);
    }
}

TEST(FlashLinks, FindsTheAddressesOfActionsTextAndSprites) {
    struct Case {
        const char* name;
        std::string tags;
        V links;
    };
    // Window targets and "_root" fail isLink, so only the addresses count. A get-URL address is a
    // link even without a listed extension ("go.php?id=2"), while a pushed "hello" is not.
    const Case cases[] = {
        {"get-URL with a window target", DoAction(GetUrl("page.htm", "_blank")), {"page.htm"}},
        {"get-URL of an address without a known extension",
         DoAction(GetUrl("go.php?id=2", "_self")),
         {"go.php?id=2"}},
        {"pushed strings",
         DoAction(Push({"http://example.com/a", "pic.gif"}) + Action(0x9A, "\x01")),
         {"http://example.com/a", "pic.gif"}},
        {"constant pool", DoAction(ConstantPool({"gotoAndPlay", "menu.swf", "x"})), {"menu.swf"}},
        {"a variable of _root and its value",
         DoAction(Push({"_root", "nextPage", "chapter2"}) + Action(0x1D)),
         {"chapter2"}},
        {"upper case",
         DoAction(GetUrl("HTTP://EXAMPLE.COM/X.HTM", "_TOP")),
         {"HTTP://EXAMPLE.COM/X.HTM"}},
        {"text of an edit field", EditText("<a href=\"more.html\">more</a>"), {"more.html"}},
        {"an action inside a sprite",
         Sprite(DoAction(GetUrl("inner.htm", "_parent"))),
         {"inner.htm"}},
        {"a button", Button2(GetUrl("button.htm", "")), {"button.htm"}},
        {"no link", DoAction(Push({"_blank", "hello"})), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string movie = Movie(c.tags);
        // Each case runs on the plain movie and on its compressed copy, and both must give the
        // same links.
        for (const std::string& file : {movie, Compressed(movie)}) {
            const SwfScan scan = ScanSwf(file, Rules());
            ExpectConsistent(file, scan);
            EXPECT_EQ(Texts(scan.links), c.links);
        }
    }
}

TEST(FlashLinks, DamagedMoviesKeepTheLinksFoundBeforeTheFault) {
    const std::string first = DoAction(GetUrl("first.htm", "_self"));
    const std::string second = DoAction(GetUrl("second.htm", "_self"));
    const std::string whole = Movie(first + second);
    // A long tag header: code 12 with 63 in the six length bits means a 32-bit length follows.
    // Here that length is 1000, but only seven bytes come after it.
    const std::string longTag = U16((12 << 6) | 63) + U32(1000) + "abc.htm";
    // Bytes that do not compress, so that half the stream holds the first tag.
    std::string noise(5000, '\0');
    // A fixed seed gives the same noise on every run. Each byte is the top byte of one step of the
    // linear congruential generator.
    unsigned seed = 12345;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    const std::string packed = Compressed(Movie(first + Tag(2, noise) + second));
    std::string zeroTags;
    // This is one tag more than kMaxSwfTags, with no end tag, so the scan must stop on the count
    // and report a fault rather than read on.
    for (std::size_t i = 0; i <= kMaxSwfTags; ++i) {
        zeroTags += U16(1 << 6);  // a frame with no body
    }
    struct Case {
        const char* name;
        std::string file;
        V links;
        bool fault;
    };
    // fault says whether an error is expected. Links found before a fault are still returned. A
    // header length that disagrees with the real bytes is no fault.
    const Case cases[] = {
        {"no movie", "GIF89a....", {}, true},
        {"header cut short", "FWS\x06", {}, true},
        {"frame rectangle cut short", "FWS\x06" + U32(9) + "\xF8", {}, true},
        {"cut inside the second tag", whole.substr(0, whole.size() - 8), {"first.htm"}, true},
        {"cut inside a tag header",
         Movie(first).substr(0, 13 + first.size()) + "\x3F",
         {"first.htm"},
         true},
        {"short tag longer than the bytes left",
         Movie(first + U16((12 << 6) | 40) + "x.htm"),
         {"first.htm"},
         true},
        {"long tag longer than the bytes left", Movie(first + longTag), {"first.htm"}, true},
        {"header claims fewer bytes", Movie(first, 20), {"first.htm"}, false},
        {"header claims more bytes", Movie(first, 1'000'000'000), {"first.htm"}, false},
        {"compressed movie cut short", packed.substr(0, packed.size() / 2), {"first.htm"}, true},
        {"compressed stream damaged", "CWS\x08" + U32(100) + "not zlib at all", {}, true},
        {"zero-length tags without end",
         "FWS\x08" + U32(0) + std::string(5, '\0') + zeroTags,
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SwfScan scan = ScanSwf(c.file, Rules());
        EXPECT_EQ(Texts(scan.links), c.links);
        EXPECT_EQ(!scan.error.empty(), c.fault) << scan.error;
        std::string output;
        std::string error;
        // With one replacement per link, RewriteSwf must refuse every faulty scan and succeed on
        // the others.
        const V replacements(scan.links.size(), "x/y.htm");
        EXPECT_EQ(RewriteSwf(scan, replacements, output, error), !c.fault);
    }
}

TEST(FlashLinks, RefusesAMovieThatExpandsBeyondTheLimit) {
    // The movie inflates to over 3 MiB of zeros, yet it compresses to under 10,000 bytes, so only
    // the inflated size can trip this 1 MiB limit.
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    const std::string bomb = Compressed(
        Movie(DoAction(GetUrl("a.htm", "_top")) + Tag(2, std::string(3 * kLimit, '\0'))));
    ASSERT_LT(bomb.size(), 10'000u);
    const SwfScan scan = ScanSwf(bomb, Rules(), kLimit);
    EXPECT_NE(scan.error.find("expands beyond"), std::string::npos) << scan.error;
    // On refusal the scan keeps no movie bytes and no links, not even the link that comes before
    // the zeros.
    EXPECT_TRUE(scan.movie.empty());
    EXPECT_TRUE(scan.links.empty());
    // The same movie under a higher limit is read.
    EXPECT_EQ(ScanSwf(bomb, Rules(), 4 * kLimit).error, "");
}

// ---------------------------------------------------------------- rewriting

// Rewrites every link by `rename`, reads the result back and returns it.
SwfScan Rewrite(const std::string& file, const std::function<std::string(std::string)>& rename,
                std::string& output) {
    const SwfScan scan = ScanSwf(file, Rules());
    EXPECT_EQ(scan.error, "");
    V replacements;
    // Every link found here must be rewritable. Each replacement comes from rename, in scan order.
    for (const FlashLink& link : scan.links) {
        EXPECT_TRUE(link.rewritable) << link.text;
        replacements.push_back(rename(link.text));
    }
    std::string error;
    bool changed = false;
    EXPECT_TRUE(RewriteSwf(scan, replacements, output, error, &changed)) << error;
    // changed must be set, because every rename used in these tests gives a different text.
    EXPECT_TRUE(changed);
    // Read again, the output must be a consistent movie whose links are the replacements, in the
    // same order.
    SwfScan again = ScanSwf(output, Rules());
    ExpectConsistent(output, again);
    EXPECT_EQ(Texts(again.links), replacements);
    return again;
}

// The byte an action's branch lands on, for a DoAction tag's first action.
char BranchTarget(const SwfScan& scan, std::uint16_t code) {
    for (const SwfTag& tag : scan.tags) {
        if (tag.code == code) {
            const std::string_view body = std::string_view(scan.movie).substr(tag.bodyOffset);
            // In the tag's first action, byte 0 is the action code and bytes 1-2 are its record
            // length. Bytes 3-4 hold a signed 16-bit offset counted from byte 5, where the next
            // action starts. A jump over an n-byte get-URL has offset n and lands on the byte
            // after it.
            const auto offset = static_cast<std::int16_t>(static_cast<unsigned char>(body[3]) |
                                                          static_cast<unsigned char>(body[4]) << 8);
            return body[5 + offset];
        }
    }
    return '?';
}

// The byte after the body of the function that a DoAction tag starts with.
char FunctionEnd(const SwfScan& scan) {
    for (const SwfTag& tag : scan.tags) {
        if (tag.code == 12) {
            const std::string_view body = std::string_view(scan.movie).substr(tag.bodyOffset);
            const auto u16 = [&](std::size_t at) {
                return static_cast<std::size_t>(static_cast<unsigned char>(body[at]) |
                                                static_cast<unsigned char>(body[at + 1]) << 8);
            };
            // end is the first byte after the function action's record, whose length is in bytes
            // 1-2. The record's last two bytes, at end-2, hold the size of the body that follows.
            // So end plus that size is the byte just after the body.
            const std::size_t end = 3 + u16(1);
            return body[end + u16(end - 2)];
        }
    }
    return '?';
}

TEST(FlashLinks, RewrittenTextsKeepEveryLengthAndBranch) {
    // A local copy's path: the address's host becomes a folder.
    const auto longer = [](std::string text) {
        const std::size_t scheme = text.find("://");
        return "local/copies/of/" + (scheme == std::string::npos ? text : text.substr(scheme + 3));
    };
    // "page.htm" becomes "z.htm": the text from the last dot on, behind one letter, so each link
    // here gets shorter.
    const auto shorter = [](std::string text) { return "z" + text.substr(text.rfind('.')); };
    struct Case {
        const char* name;
        std::string tags;
    };
    // Each case holds a length or branch that must follow the text's new size: a jump offset, a
    // function body size, a sprite's or tag's length, or a long header that must stay long.
    const Case cases[] = {
        {"get-URL", DoAction(GetUrl("page.htm", "_blank"))},
        {"jump over a get-URL",
         DoAction(Jump(static_cast<int>(GetUrl("page2.htm", "").size())) + GetUrl("page2.htm", "") +
                  kStop + Push({"http://example.com/x.gif"}) + kPlay)},
        {"function body",
         DoAction(Action(0x9B, Z("go") + U16(0) +
                                   U16(static_cast<unsigned>(GetUrl("fn.htm", "_top").size()))) +
                  GetUrl("fn.htm", "_top") + kStop)},
        {"sprite", Sprite(DoAction(GetUrl("inner.htm", "_self")) + Tag(1, ""))},
        {"sprite whose action outgrows its header",
         Sprite(DoAction(GetUrl(std::string(40, 's') + ".htm", "_self")))},
        {"button", Button2(GetUrl("button.htm", "_blank"))},
        {"edit text and init action",
         EditText("<a href=\"more.html\">") + Tag(59, U16(3) + GetUrl("init.htm", "") + '\0')},
        {"long header kept long", Tag(12, GetUrl("small.htm", "") + '\0', true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string movie = Movie(c.tags);
        for (const std::string& file : {movie, Compressed(movie)}) {
            // Both a longer and a shorter text are tried on both the plain and the compressed
            // movie, four rewrites per case.
            for (const auto& rename : {std::function<std::string(std::string)>(longer),
                                       std::function<std::string(std::string)>(shorter)}) {
                std::string output;
                const SwfScan again = Rewrite(file, rename, output);
                const SwfScan before = ScanSwf(file, Rules());
                // A rewrite may neither add nor drop a tag.
                EXPECT_EQ(again.tags.size(), before.tags.size());
                // After the rewrite, the jump must still land on kStop past the get-URL it skips.
                // The function body must still end right before kStop.
                if (std::string(c.name).starts_with("jump")) {
                    EXPECT_EQ(BranchTarget(again, 12), kStop);
                }
                if (std::string(c.name).starts_with("function")) {
                    EXPECT_EQ(FunctionEnd(again), kStop);
                }
                if (std::string(c.name).starts_with("long")) {
                    EXPECT_TRUE(again.tags.front().longHeader);
                }
            }
        }
    }
}

TEST(FlashLinks, AShortTagThatOutgrowsItsHeaderGetsALongOne) {
    const std::string file = Compressed(Movie(DoAction(GetUrl("a.htm", "_top"))));
    std::string output;
    // The new text has 66 characters, so the DoAction body passes 62 bytes, the most a short tag
    // header can hold, and the tag must gain a long header.
    const SwfScan again = Rewrite(
        file, [](std::string) { return std::string(60, 'd') + "/a.htm"; }, output);
    ASSERT_FALSE(again.tags.empty());
    EXPECT_EQ(again.tags.front().code, 12);
    EXPECT_TRUE(again.tags.front().longHeader);
    EXPECT_GT(again.tags.front().length, 62u);
}

TEST(FlashLinks, TextsInUnknownTagsOrTooLongForAnActionStay) {
    // Tag code 77 is not interpreted by this reader. Its text is found, but it cannot be
    // rewritten.
    const std::string file = Movie(Tag(77, Z("about.htm")) + DoAction(GetUrl("page.htm", "")));
    const SwfScan scan = ScanSwf(file, Rules());
    ASSERT_EQ(Texts(scan.links), (V{"about.htm", "page.htm"}));
    EXPECT_FALSE(scan.links[0].rewritable);
    EXPECT_TRUE(scan.links[1].rewritable);
    std::string output;
    std::string error;
    bool changed = true;
    // The replacement for the non-rewritable link is ignored and page.htm stays as it was, so
    // nothing changes and changed comes back false.
    EXPECT_TRUE(RewriteSwf(scan, V{"x.htm", "page.htm"}, output, error, &changed));
    EXPECT_FALSE(changed);
    // An action record's length field is 16 bits. A 70,004-character address cannot fit in it, so
    // the rewrite fails with an error.
    EXPECT_FALSE(
        RewriteSwf(scan, V{"about.htm", std::string(70'000, 'p') + ".htm"}, output, error));
    EXPECT_NE(error.find("would not fit"), std::string::npos) << error;
}

// ---------------------------------------------------------------- video

std::string FlvSample() {
    // A script tag in an FLV file whose string values the byte search must find. Of its texts,
    // only the two names expected below pass the rules.
    const std::string script = std::string("\x02\x00\x0AonMetaData\x08", 14) + "thumb" + Z("nail") +
                               "\x02" + U16(24) + "http://example.com/v.flv" + '\0' + "\x02" +
                               U16(9) + "intro.mp3";
    return std::string("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13) + '\x12' +
           std::string(10, '\0') + script;
}

TEST(FlashLinks, VideoAndOtherFilesAreSearchedAsBytes) {
    const std::string flv = FlvSample();
    // ScanFlashBytes works on the raw bytes. Its offsets point into the file itself, and the test
    // expects none of its links to be rewritable.
    const std::vector<FlashLink> links = ScanFlashBytes(flv, Rules());
    EXPECT_EQ(Texts(links), (V{"http://example.com/v.flv", "intro.mp3"}));
    for (const FlashLink& link : links) {
        EXPECT_EQ(flv.substr(link.offset, link.length), link.text);
        EXPECT_FALSE(link.rewritable);
    }
    // A name reaches back at most so far, however long the run before it.
    const std::string run = std::string(100'000, 'a') + ".gif";
    const std::vector<FlashLink> cut = ScanFlashBytes(run, Rules());
    ASSERT_EQ(cut.size(), 1u);
    // The four extra characters are ".gif". The run of 'a' before it is kept only up to
    // kMaxFlashCandidate characters.
    EXPECT_EQ(cut[0].length, kMaxFlashCandidate + 4);
}

// Writes the samples above as seeds of the fuzz targets when
// QV_FLASH_CORPUS names a folder (with swf/ and flv/ in it).
TEST(FlashLinks, WritesFuzzSeeds) {
    const char* folder = std::getenv("QV_FLASH_CORPUS");
    // Without the variable the test is skipped, not failed, because it only writes files.
    if (!folder) {
        GTEST_SKIP() << "QV_FLASH_CORPUS not set";
    }
    const std::filesystem::path root(folder);
    std::filesystem::create_directories(root / "swf");
    std::filesystem::create_directories(root / "flv");
    // One DoAction that holds a constant pool, a jump over a get-URL and pushed strings, so the
    // seeds reach the pool and branch paths tested above.
    const std::string action = DoAction(
        ConstantPool({"menu.swf", "x"}) + Jump(static_cast<int>(GetUrl("a.htm", "_blank").size())) +
        GetUrl("a.htm", "_blank") + Push({"_root", "next", "b.html", "http://h/x.gif"}) + kStop);
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"swf/actions.swf", Movie(action)},
        {"swf/actions-cws.swf", Compressed(Movie(action))},
        {"swf/sprite-button.swf",
         Movie(Sprite(DoAction(GetUrl("inner.htm", "_self"))) + Button2(GetUrl("b.htm", "")) +
               EditText("<a href=\"t.html\">t</a>") +
               Tag(59, U16(3) + Action(0x9B, Z("f") + U16(0) + U16(1)) + kStop + '\0'))},
        {"swf/long-header.swf", Movie(Tag(12, GetUrl("small.htm", "") + '\0', true))},
        {"flv/meta.flv", FlvSample()},
    };
    for (const auto& [name, bytes] : seeds) {
        // Binary mode writes the bytes exactly as built, with no newline translation.
        std::ofstream(root / name, std::ios::binary) << bytes;
    }
}

}  // namespace
}  // namespace qv
