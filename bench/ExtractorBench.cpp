// The extractors of files other than pages (feeds, WML decks, SVG and SVGZ
// drawings, VRML worlds, playlists, PDF documents, Flash movies and video) over
// generated files of a few hundred KB to a few MB, each parsed from memory
// through ParseByType as a download hands it over: MB/s and links/s, without
// link conversion and, for the kinds that are rewritten, with it.
//
// Every iteration gets a fresh contents tree, scope, local-name map and session
// (made and destroyed with the timer paused) and a fresh copy of the file, so
// that every iteration makes the same nodes and the same rewrites. "links" is
// the number of nodes a parse adds to the tree (distinct addresses), or, where
// the targets are saved already, the number of those it finds.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "address/SessionFolders.h"
#include "contents/ContentsTree.h"
#include "parse/HtmlScanner.h"
#include "parse/SwfWriters.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/TempDir.h"

namespace {

constexpr const char* kSite = "http://www.example.test/";
constexpr const char* kLocalRoot = "\\tmp\\quarvel-extract-bench\\";

std::string N(std::size_t n) {
    return std::to_string(n);
}

// Deflates `text` at level 6 as a gzip file (`gzip`) or a zlib stream.
std::string Deflate(std::string_view text, bool gzip) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return bytes;
}

const char* const kWords[] = {"harbour", "lantern", "meadow",  "granite", "orchard", "signal",
                              "copper",  "thistle", "railway", "compass", "ember",   "willow"};

std::string Words(std::mt19937& rng, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += i ? " " : "";
        text += kWords[rng() % std::size(kWords)];
    }
    return text;
}

// An RSS 2.0 feed of 1,000 items: a link, a guid, an enclosure and an escaped
// HTML description with an image and a link each.
std::string MakeFeed(std::size_t) {
    std::mt19937 rng(1);
    std::string feed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n"
        "<title>Example news</title>\n<link>http://www.example.test/news/</link>\n"
        "<description>Everything that happened</description>\n"
        "<image><url>http://www.example.test/img/logo.png</url><title>Example</title></image>\n";
    for (std::size_t i = 0; i < 1000; ++i) {
        feed += "<item>\n<title>" + Words(rng, 6) + "</title>\n<link>" + std::string(kSite) +
                "news/2026/story-" + N(i) + ".html</link>\n<guid isPermaLink=\"false\">story-" +
                N(i) + "</guid>\n<pubDate>Mon, 14 Dec 2026 00:00:00 GMT</pubDate>\n" +
                "<description>&lt;p&gt;&lt;img src=\"/img/news/thumb-" + N(i) +
                ".jpg\" alt=\"\"&gt;" + Words(rng, 40) + " &lt;a href=\"/news/related-" + N(i) +
                ".html\"&gt;more&lt;/a&gt;&lt;/p&gt;</description>\n<enclosure url=\"" +
                std::string(kSite) + "audio/story-" + N(i) +
                ".mp3\" length=\"1000\" type=\"audio/mpeg\"/>\n</item>\n";
    }
    return feed + "</channel>\n</rss>\n";
}

// A WML deck of `cards` cards (1,000), each with a link, a go and an image.
std::string MakeWml(std::size_t cards) {
    std::mt19937 rng(2);
    std::string deck =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
        "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n<wml>\n";
    for (std::size_t i = 0; i < cards; ++i) {
        deck += "<card id=\"c" + N(i) + "\" title=\"Card " + N(i) +
                "\">\n<do type=\"accept\" label=\"Next\"><go href=\"/wap/deck-" + N(i + 1) +
                ".wml\"/></do>\n<p>" + Words(rng, 12) + " <a href=\"items/item-" + N(i) +
                ".wml\">item</a><br/><img src=\"/wap/img/icon-" + N(i % 200) +
                ".wbmp\" alt=\"icon\"/></p>\n</card>\n";
    }
    return deck + "</wml>\n";
}

// An SVG drawing of 4,000 groups: a path, an image, a link around a text, and a
// style block with background images.
std::string MakeSvg(std::size_t) {
    std::mt19937 rng(3);
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"4000\" height=\"4000\">\n"
        "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#fff\"/>"
        "<stop offset=\"1\" stop-color=\"#000\"/></linearGradient></defs>\n<style>\n";
    for (std::size_t i = 0; i < 50; ++i) {
        svg += ".tile" + N(i) + " { fill: url(#g); background: url(textures/tile-" + N(i) +
               ".png) }\n";
    }
    svg += "</style>\n";
    for (std::size_t i = 0; i < 4000; ++i) {
        const std::string x = N(rng() % 4000);
        const std::string y = N(rng() % 4000);
        svg += "<g class=\"tile" + N(i % 50) + "\" transform=\"translate(" + x + "," + y +
               ")\">\n<path d=\"M0 0 L" + N(rng() % 90) + " " + N(rng() % 90) + " L" +
               N(rng() % 90) + " " + N(rng() % 90) +
               " C10 20 30 40 50 60 Z\" fill=\"url(#g)\" "
               "stroke=\"#333\"/>\n<image x=\"0\" y=\"0\" width=\"64\" height=\"64\" "
               "xlink:href=\"images/photo-" +
               N(i) + ".jpg\"/>\n<a xlink:href=\"/pages/detail-" + N(i) +
               ".html\"><text x=\"4\" y=\"80\">" + Words(rng, 3) + "</text></a>\n</g>\n";
    }
    return svg + "</svg>\n";
}

// A VRML world of 3,000 shapes with textures and 1,000 anchors to other worlds.
std::string MakeVrml(std::size_t) {
    std::mt19937 rng(4);
    std::string world = "#VRML V2.0 utf8\n# generated world\nWorldInfo { title \"City\" }\n";
    for (std::size_t i = 0; i < 3000; ++i) {
        world += "Transform {\n  translation " + N(rng() % 500) + " 0 " + N(rng() % 500) +
                 "\n  children [\n    Shape {\n      appearance Appearance {\n        material "
                 "Material { diffuseColor 0.8 0.7 0.6 }\n        texture ImageTexture { url "
                 "\"textures/wall-" +
                 N(i) + ".jpg\" }\n      }\n      geometry Box { size 4 " + N(rng() % 30 + 2) +
                 " 4 }\n    }\n";
        if (i % 3 == 0) {
            world += "    Anchor { url \"districts/block-" + N(i / 3) +
                     ".wrl\" description \"Block\" children [ Shape { geometry Sphere { radius 1 "
                     "} } ] }\n";
        }
        world += "  ]\n}\n";
    }
    return world;
}

// An extended M3U of `entries` entries (10,000), twenty to an album folder.
std::string MakeM3u(std::size_t entries) {
    std::mt19937 rng(5);
    std::string list = "#EXTM3U\n";
    for (std::size_t i = 0; i < entries; ++i) {
        list += "#EXTINF:" + N(120 + rng() % 300) + "," + Words(rng, 2) + " - " + Words(rng, 3) +
                "\n/music/album-" + N(i / 20) + "/track-" + N(i % 20) + "-" + N(i) + ".mp3\n";
    }
    return list;
}

// A PDF document: 2,000 link annotations in plain objects, 200 Flate object
// streams of ten annotations each, 200 Flate page contents and a 512 KB image.
std::string MakePdf(std::size_t) {
    std::mt19937 rng(6);
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::size_t object = 1;
    const auto annotation = [&](const std::string& address) {
        return "<< /Type /Annot /Subtype /Link /Rect [72 " + N(rng() % 700) + " 300 " +
               N(rng() % 700) + "] /Border [0 0 0] /A << /S /URI /URI (" + address + ") >> >>";
    };
    const auto stream = [&](const std::string& dictionary, const std::string& data) {
        pdf += N(object++) + " 0 obj\n<< " + dictionary + " /Length " + N(data.size()) +
               " >>\nstream\n" + data + "\nendstream\nendobj\n";
    };
    for (std::size_t page = 0; page < 200; ++page) {
        std::string contents;
        for (int line = 0; line < 40; ++line) {
            contents +=
                "BT /F1 11 Tf 72 " + N(760 - line * 16) + " Td (" + Words(rng, 10) + ") Tj ET\n";
        }
        stream("/Filter /FlateDecode", Deflate(contents, false));
        for (std::size_t k = 0; k < 10; ++k) {
            const std::size_t n = page * 10 + k;
            pdf += N(object++) + " 0 obj\n" +
                   annotation(std::string(kSite) + "docs/chapter-" + N(n) + ".html") + "\nendobj\n";
        }
        std::string objects;
        for (std::size_t k = 0; k < 10; ++k) {
            objects +=
                annotation(std::string(kSite) + "docs/appendix-" + N(page * 10 + k) + ".html") +
                "\n";
        }
        stream("/Type /ObjStm /N 10 /First 0 /Filter /FlateDecode", Deflate(objects, false));
    }
    stream(
        "/Type /XObject /Subtype /Image /Width 512 /Height 512 /BitsPerComponent 8 "
        "/ColorSpace /DeviceRGB /Filter /DCTDecode",
        RandomBytes(512 << 10, 7));
    return pdf + "trailer\n<< /Size " + N(object) + " >>\n%%EOF\n";
}

// A compressed movie: 3,000 DoAction tags with a get-URL and pushed strings,
// 500 text fields naming addresses, a sprite with more actions, and 24 JPEG
// images of 40 KB (random bytes, which do not compress).
std::string MakeSwf(std::size_t) {
    using namespace qv::test;
    std::mt19937 rng(8);
    std::string tags;
    for (std::size_t i = 0; i < 3000; ++i) {
        const std::string page = "pages/item-" + N(i) + ".html";
        const std::string image = "images/pic-" + N(i) + ".jpg";
        tags += DoAction(Push({"counter", Words(rng, 2)}) + GetUrl(page, "_blank") +
                         Push({image, "_level0"}) + std::string(1, kStop));
        if (i % 6 == 0) {
            tags += EditText("Read http://www.example.test/notes/note-" + N(i) + ".html " +
                             Words(rng, 8));
        }
    }
    std::string inner;
    for (std::size_t i = 0; i < 100; ++i) {
        inner += DoAction(GetUrl("sprites/frame-" + N(i) + ".html", "_self"));
    }
    tags += Sprite(inner);
    for (unsigned i = 0; i < 24; ++i) {
        tags += Tag(
            21, U16(1000 + i) + "\xFF\xD8" + RandomBytes(40 << 10, 200 + i));  // DefineBitsJPEG2
    }
    return Compressed(Movie(tags));
}

void FlvTag(std::string& out, int type, const std::string& data) {
    const std::size_t size = data.size();
    out += static_cast<char>(type);
    out += static_cast<char>((size >> 16) & 0xFF);
    out += static_cast<char>((size >> 8) & 0xFF);
    out += static_cast<char>(size & 0xFF);
    out += std::string(7, '\0');  // time stamp and stream
    out += data;
    const std::size_t previous = size + 11;
    out += static_cast<char>((previous >> 24) & 0xFF);
    out += static_cast<char>((previous >> 16) & 0xFF);
    out += static_cast<char>((previous >> 8) & 0xFF);
    out += static_cast<char>(previous & 0xFF);
}

std::string AmfString(const std::string& text) {
    return std::string(1, '\x02') + static_cast<char>((text.size() >> 8) & 0xFF) +
           static_cast<char>(text.size() & 0xFF) + text;
}

// A Flash video of 4 MB: metadata with 40 addresses (chapters, thumbnails,
// other sizes), then 4,000 video and audio tags of random bytes.
std::string MakeFlv(std::size_t) {
    std::string flv("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13);
    std::string meta = AmfString("onMetaData") + "\x08" + std::string("\0\0\0\x28", 4);
    for (std::size_t i = 0; i < 40; ++i) {
        const std::string key = "link" + N(i);
        meta += std::string(1, '\0') + static_cast<char>(key.size()) + key;
        meta += AmfString(i % 2 ? "http://www.example.test/video/hd/part-" + N(i) + ".mp4"
                                : "thumbs/frame-" + N(i) + ".jpg");
    }
    meta += std::string("\0\0\x09", 3);
    FlvTag(flv, 18, meta);
    for (std::size_t i = 0; i < 4000; ++i) {
        FlvTag(flv, i % 4 ? 9 : 8, RandomBytes(1000, static_cast<unsigned>(100 + i)));
    }
    return flv;
}

struct Case {
    const char* name;
    const char* file;  // under kSite
    int type;
    int handling;
    bool convert;
    std::string (*make)(std::size_t);
    std::size_t count = 0;  // items, for the kinds made in more than one size
    // The link targets are downloaded nodes of the tree with their copies
    // (empty files under a temporary download folder), as a movie's links are
    // rewritten only to saved files. The parse then finds them known.
    bool saved = false;
};

// The sessions' settings: no conversion, or conversion to the downloaded files
// while downloading (the project's default), Flash movies included.
qv::ProjectSettings SettingsFor(bool convert) {
    qv::ProjectSettings settings;
    settings.linkConversion = convert ? qv::kConvertDownloaded : qv::kConvertNone;
    settings.convertDuringDownload = 1;
    settings.convertFlashLinks = convert ? 1 : 0;
    return settings;
}

// A link target saved before the parse.
struct Target {
    std::string address;
    std::string localPath;
};

// One download's parsing side, made fresh for every iteration.
struct Session {
    Session(qv::ProjectSettings& settings, const qv::SessionFolders& folders)
        : map(settings, folders), scope(settings, folders) {}

    qv::LocalFileMap map;
    qv::DownloadScope scope;
    qv::ContentsTree tree;
    std::mutex treeLock;
    std::unique_ptr<qv::ParseSession> session;
    std::unique_ptr<qv::HtmlScanner> scanner;
    qv::ContentsNode* node = nullptr;
    int before = 0;
};

std::unique_ptr<Session> MakeSession(qv::ProjectSettings& settings,
                                     const qv::SessionFolders& folders, const std::string& root,
                                     const Case& c, const std::vector<Target>& saved = {}) {
    auto s = std::make_unique<Session>(settings, folders);
    s->session =
        std::make_unique<qv::ParseSession>(settings, s->tree, s->treeLock, s->scope, s->map);
    s->scanner = std::make_unique<qv::HtmlScanner>(*s->session);
    s->tree.CreateRoot("bench");
    // Movies and video lead from the page that shows them.
    qv::ContentsNode* page = s->tree.AddPageNode(s->tree.Root());
    s->tree.SetTexts(page, std::string(kSite) + "index.html", root + "index.html", "index.html");
    page->SetFileType(qv::kGroupHtml);
    page->level = 0;
    page->dirDistance = 0;
    for (const Target& target : saved) {
        qv::ContentsNode* n = s->tree.AddFileNode(page);
        s->tree.SetTexts(n, target.address, target.localPath, "saved");
        s->tree.SetStatus(n, qv::kDownloaded);
        n->level = 1;
        n->dirDistance = 0;
        s->map.HoldLocalName(target.localPath, target.address);
    }
    qv::ContentsNode* node = s->tree.AddPageNode(page);
    const std::string file = c.file;
    std::string local = file;
    std::replace(local.begin(), local.end(), '/', '\\');
    s->tree.SetTexts(node, kSite + file, root + local, file.substr(file.rfind('/') + 1));
    node->SetFileType(c.type);
    node->SetTypeHandling(c.handling);
    node->level = 1;
    node->dirDistance = 0;
    s->node = node;
    s->before = s->tree.NodeCount();
    return s;
}

void BM_Extract(benchmark::State& state, const Case& c) {
    const std::string input = c.make(c.count);
    qv::ProjectSettings settings = SettingsFor(c.convert);
    qv::test::TempDir dir;
    const std::string root = c.saved ? qv::InternalPath(dir.Path().string()) + "\\" : kLocalRoot;
    qv::SessionFolders folders;
    folders.SetLocalRoot(root);
    folders.SetCurrentBaseFolder(kSite);
    const std::string address = kSite + std::string(c.file);
    std::vector<Target> saved;
    if (c.saved) {
        // One parse finds the targets and reserves their local names; each
        // gets an empty copy.
        const std::unique_ptr<Session> first = MakeSession(settings, folders, root, c);
        std::string copy = input;
        first->scanner->ParseByType(address, first->node->LocalPath(), first->node, &copy);
        for (qv::ContentsNode* n = first->node->FirstChild(); n; n = n->Next()) {
            std::string mapped = n->Url();
            const std::string path =
                first->map.LocalNameOf(first->map.MapToLocalPath(mapped, false, true), n->Url());
            const std::filesystem::path file(qv::NativePath(path));
            std::error_code error;
            std::filesystem::create_directories(file.parent_path(), error);
            std::ofstream{file};
            saved.push_back({n->Url(), path});
        }
    }
    std::size_t links = 0;
    std::size_t changed = 0;
    std::string body;
    std::unique_ptr<Session> s;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        s = MakeSession(settings, folders, root, c, saved);
        body = input;
        const std::string localPath = s->node->LocalPath();
        state.ResumeTiming();
        const int result = s->scanner->ParseByType(address, localPath, s->node, &body);
        if (result != 1) {
            state.SkipWithError("the parser did not run");
            break;
        }
        state.PauseTiming();
        links += static_cast<std::size_t>(s->tree.NodeCount() - s->before) + saved.size();
        changed += body != input ? 1 : 0;
        state.ResumeTiming();
    }
    s.reset();  // the timer has stopped with the loop
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(input.size() * state.iterations()));
    state.counters["KB"] = static_cast<double>(input.size()) / 1024.0;
    state.counters["links"] = iterations > 0 ? static_cast<double>(links) / iterations : 0;
    state.counters["links_per_s"] =
        benchmark::Counter(static_cast<double>(links), benchmark::Counter::kIsRate);
    state.counters["rewritten"] = iterations > 0 ? static_cast<double>(changed) / iterations : 0;
}

std::string MakeSvgz(std::size_t) {
    return Deflate(MakeSvg(0), true);
}

using qv::kGroupAudio, qv::kGroupDocument, qv::kGroupHtml, qv::kGroupImage, qv::kGroupOther,
    qv::kGroupVideo, qv::kHandlingSecondSpecial, qv::kHandlingSpecial;

// The decks and playlists are also made at a quarter of their size, to show how
// the conversion's time grows with the file.
const Case kCases[] = {
    {"Feed", "news/feed.xml", kGroupHtml, kHandlingSpecial, false, MakeFeed},
    {"Wml", "wap/deck.wml", kGroupHtml, kHandlingSecondSpecial, false, MakeWml, 1000},
    {"Wml/convert", "wap/deck.wml", kGroupHtml, kHandlingSecondSpecial, true, MakeWml, 1000},
    {"Wml250", "wap/deck.wml", kGroupHtml, kHandlingSecondSpecial, false, MakeWml, 250},
    {"Wml250/convert", "wap/deck.wml", kGroupHtml, kHandlingSecondSpecial, true, MakeWml, 250},
    {"Svg", "art/drawing.svg", kGroupImage, kHandlingSpecial, false, MakeSvg},
    {"Svgz", "art/drawing.svgz", kGroupImage, kHandlingSpecial, false, MakeSvgz},
    {"Vrml", "worlds/city.wrl", kGroupDocument, kHandlingSecondSpecial, false, MakeVrml},
    {"M3u", "music/all.m3u", kGroupAudio, kHandlingSpecial, false, MakeM3u, 10000},
    {"M3u/convert", "music/all.m3u", kGroupAudio, kHandlingSpecial, true, MakeM3u, 10000},
    {"M3u2500", "music/all.m3u", kGroupAudio, kHandlingSpecial, false, MakeM3u, 2500},
    {"M3u2500/convert", "music/all.m3u", kGroupAudio, kHandlingSpecial, true, MakeM3u, 2500},
    {"Pdf", "docs/manual.pdf", kGroupDocument, kHandlingSpecial, false, MakePdf},
    {"Swf", "media/movie.swf", kGroupOther, kHandlingSpecial, false, MakeSwf},
    {"Swf/convert", "media/movie.swf", kGroupOther, kHandlingSpecial, true, MakeSwf, 0, true},
    {"Flv", "media/clip.flv", kGroupVideo, kHandlingSpecial, false, MakeFlv},
};

[[maybe_unused]] const bool kRegistered = [] {
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_Extract/") + c.name).c_str(), BM_Extract, c)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
