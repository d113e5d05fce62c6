// Exports of a large saved project, kind by kind. A mirror of N saved files
// (100,000 unless given) laid out like a copy of today's web is written under
// a temporary folder, with a contents tree of one node per file, and every
// export kind runs over it in a child process of its own: each kind's peak
// memory is its own, and its open files are bounded as by `ulimit -n 256`.
// The folder copy is set beside `cp -r` and the zip kind beside `zip -r -q`,
// both over the same download folder. The compiled help file runs chmcmd;
// the device copy uploads to the device stand-in of the tests
// (tests/fixtures/device_peer.py on 127.0.0.1), file by file or in zip
// batches, and the peer's CPU is measured beside the export's; pack and
// unpack encrypt the whole download folder into a password archive and back.
//
//   build/bench/quarvel_export_bench [FILES] [--rounds R] [--nofile N]
//       [--kinds folder,zip,zip-aes,mht,sitemap,list,cache,chm,device,
//                device-batches,pack,unpack]
//
// Every new kind's output is checked whole against the site (`diff -r`): the
// help file as 7z unpacks it (with enum_chmLib's count of what it lists),
// what the device peer received, single files and unpacked batches, and the
// unpacked site against a copy made before the first pack. The archives are
// counted by their entries.
//
// With R rounds every kind runs R times, the rounds one after the other, and
// its row is the median run. The temporary folder is made under $TMPDIR (else
// /tmp) and removed at the end; nothing is written outside it. The files are
// read once before the kinds run, so every kind starts with them in the page
// cache; each kind's output is removed and the disk synced between runs
// (outside the times).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "contents/ContentsTree.h"
#include "export/ProjectEncryption.h"
#include "export/ProjectExport.h"
#include "export/ZipArchive.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// splitmix64: fast, and the same seed gives the same site.
class Rng {
  public:
    // The whole state is s_, so two generators with the same seed produce the same sequence of
    // values. The site, its words and its pools depend on that.
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t Next() {
        // Each call steps the state by a fixed increment and scrambles the result with two
        // multiply and shift rounds.
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Below(0) returns 0 instead of dividing by zero. For other n the result lies in [0, n).
    std::uint64_t Below(std::uint64_t n) { return n ? Next() % n : 0; }
    // Both ends are included: Between(3, 5) is 3 + Below(3), which is 3, 4 or 5.
    std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Below(hi - lo + 1); }
    // Spread evenly over the logarithm: many small, few large.
    std::uint64_t LogBetween(std::uint64_t lo, std::uint64_t hi) {
        // The top 53 bits divided by 2 to the power 53 give a u in [0, 1), which is then spread
        // over log lo to log hi. For example, with lo = 1024, hi = 30720 and u = 0.5, the result
        // is exp of the mean of the logs, about 5,608.7, which truncates to 5,608.
        const double u = static_cast<double>(Next() >> 11) / 9007199254740992.0;
        return static_cast<std::uint64_t>(
            std::exp(std::log(double(lo)) + u * (std::log(double(hi)) - std::log(double(lo)))));
    }
    void Fill(char* data, std::size_t size) {
        // Each draw gives eight bytes. The last word copies only what is left, so a size of 13
        // takes eight bytes and then five.
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t v = Next();
            std::memcpy(data + i, &v, std::min<std::size_t>(8, size - i));
        }
    }

  private:
    std::uint64_t s_;
};

// ------------------------------------------------------------------ the site

enum class Sort { kPage, kCss, kJs, kPng, kJpg, kWebp, kSvg, kFont, kLarge };

struct SavedFile {
    Sort sort;
    std::string relative;  // under the download folder, native
    std::uint64_t size;
    int owner;  // the page whose node holds it; -1 for a page
};

// Words of the generated text, drawn by a Zipf law as prose is.
class Words {
  public:
    // Builds 4,000 words of one to four of the 24 syllables. The word at rank i gets weight 1 / (i
    // + 1), and cumulative_ holds the running sums. The same spelling can occur at several ranks,
    // and then its chances add up.
    explicit Words(Rng& rng) {
        static constexpr const char* kSyllables[] = {
            "ka",  "lo", "mi",  "ten", "ra",  "ve", "sto", "pin", "ul", "dor", "e",  "an",
            "sil", "mo", "tre", "qua", "zen", "bi", "ol",  "fa",  "nu", "cre", "ph", "ix"};
        for (int i = 0; i < 4000; ++i) {
            std::string w;
            const int n = 1 + static_cast<int>(rng.Below(4));
            for (int k = 0; k < n; ++k) {
                w += kSyllables[rng.Below(std::size(kSyllables))];
            }
            words_.push_back(w);
            // total_ ends as the harmonic sum of 4,000 terms, about 8.87, so the first word comes
            // up in roughly one draw in nine.
            total_ += 1.0 / (i + 1);
            cumulative_.push_back(total_);
        }
    }
    const std::string& Pick(Rng& rng) const {
        // u is uniform in [0, total_). lower_bound finds the first running sum at or above u,
        // which is the rank drawn. For example, any u below 1 picks word 0.
        const double u = static_cast<double>(rng.Next() >> 11) / 9007199254740992.0 * total_;
        const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
        // The clamp covers a u that rounds up to total_ itself, which would otherwise fall past
        // the end.
        return words_[std::min<std::size_t>(it - cumulative_.begin(), words_.size() - 1)];
    }
    std::string Phrase(Rng& rng, int count) const {
        std::string s;
        for (int i = 0; i < count; ++i) {
            // Words are joined by single spaces, with none before the first.
            s += (i ? " " : "") + Pick(rng);
        }
        return s;
    }

  private:
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
    double total_ = 0;
};

std::string Hex(Rng& rng, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < digits; ++i) {
        s += kDigits[rng.Below(16)];
    }
    return s;
}

// Long texts of each text kind; a file is a slice of its kind's pool with a
// head and tail of its own (deflate looks back 32 KB, so the pool's reuse
// across files does not help an archive).
struct Pools {
    std::string markup, css, js, svg;
};

// Each pool grows until it reaches its size: markup 8 MB, styles 2 MB, scripts 4 MB, paths 1 MB.
// Because these are far larger than any planned text file, a slice rarely needs the whole pool.
Pools MakePools(Rng& rng, const Words& words) {
    Pools p;
    while (p.markup.size() < (8u << 20)) {
        // A paragraph is chosen in two draws out of six; a navigation list, a card, a heading and
        // a section in one each.
        switch (rng.Below(6)) {
            case 0:
            case 1: {
                p.markup += "<p>";
                const int n = 20 + static_cast<int>(rng.Below(60));
                for (int i = 0; i < n; ++i) {
                    // Inside a paragraph, one word in 20 becomes a link and one in 20 is bold.
                    const auto r = rng.Below(20);
                    if (r == 0) {
                        p.markup += " <a href=\"/blog/20" + std::to_string(10 + rng.Below(15)) +
                                    "/" + words.Pick(rng) + "-" + words.Pick(rng) + "/\">" +
                                    words.Phrase(rng, 2) + "</a>";
                    } else if (r == 1) {
                        p.markup += " <strong>" + words.Pick(rng) + "</strong>";
                    } else {
                        p.markup += " " + words.Pick(rng);
                    }
                }
                p.markup += ".</p>\n";
                break;
            }
            case 2: {
                p.markup += "<ul class=\"nav-list nav-list--" + words.Pick(rng) + "\">\n";
                for (int i = 0, n = 3 + static_cast<int>(rng.Below(6)); i < n; ++i) {
                    p.markup += "  <li class=\"nav-item\"><a href=\"/docs/" + words.Pick(rng) +
                                "/" + words.Pick(rng) + ".html\">" + words.Phrase(rng, 2) +
                                "</a></li>\n";
                }
                p.markup += "</ul>\n";
                break;
            }
            case 3:
                p.markup += "<div class=\"card card--" + words.Pick(rng) +
                            "\"><img src=\"https://cdn.example.test/img/" + Hex(rng, 2) + "/" +
                            Hex(rng, 2) + "/photo-" + std::to_string(rng.Below(90000)) +
                            ".jpg\" alt=\"" + words.Phrase(rng, 3) +
                            "\" loading=\"lazy\" width=\"640\" height=\"480\"><h3>" +
                            words.Phrase(rng, 4) + "</h3></div>\n";
                break;
            case 4:
                p.markup += "<h2 id=\"" + words.Pick(rng) + "-" + words.Pick(rng) + "\">" +
                            words.Phrase(rng, 5) + "</h2>\n";
                break;
            default:
                p.markup += "<section data-id=\"" + Hex(rng, 12) + "\" class=\"" + words.Pick(rng) +
                            "\"><span>" + words.Phrase(rng, 8) + "</span></section>\n";
        }
    }
    while (p.css.size() < (2u << 20)) {
        p.css += "." + words.Pick(rng) + "-" + words.Pick(rng) +
                 " { margin: " + std::to_string(rng.Below(40)) + "px " +
                 std::to_string(rng.Below(40)) + "px; color: #" + Hex(rng, 6) +
                 "; display: " + (rng.Below(2) ? "flex" : "block") + "; }\n";
        // One style rule in ten is followed by a media query.
        if (rng.Below(10) == 0) {
            p.css += "@media (max-width: " + std::to_string(320 + rng.Below(1200)) + "px) { ." +
                     words.Pick(rng) + " { padding: " + std::to_string(rng.Below(30)) + "px; } }\n";
        }
    }
    while (p.js.size() < (4u << 20)) {
        const std::string a = words.Pick(rng), b = words.Pick(rng);
        p.js += "function " + a + "_" + b + "(e, t) { var " + a + " = document.querySelector('." +
                b + "'); if (e > " + std::to_string(rng.Below(1000)) + ") { return t + '" +
                words.Pick(rng) + "'; } " + a + ".addEventListener('click', function () { " +
                words.Pick(rng) + "(" + std::to_string(rng.Below(100)) + "); }); }\n";
    }
    while (p.svg.size() < (1u << 20)) {
        p.svg += "<path fill=\"#" + Hex(rng, 6) + "\" d=\"M" + std::to_string(rng.Below(500)) +
                 "." + std::to_string(rng.Below(10));
        // Each path has 4 to 23 segments, each a line or a curve to a random point.
        for (int i = 0, n = 4 + static_cast<int>(rng.Below(20)); i < n; ++i) {
            p.svg += (rng.Below(2) ? " L" : " C") + std::to_string(rng.Below(500)) + "." +
                     std::to_string(rng.Below(100)) + " " + std::to_string(rng.Below(500)) + "." +
                     std::to_string(rng.Below(100));
        }
        p.svg += "Z\"/>\n";
    }
    return p;
}

// Hosts and folders of a mirrored site. Pages sit in eight sections of
// nested folders (two to eight levels under the host); images in dated
// upload folders and a CDN's hashed buckets; scripts and styles in build
// folders; fonts by family and version; a few large files on a media host.
std::string PageFolder(int k) {
    static constexpr const char* kSections[] = {"blog", "docs",  "news", "products",
                                                "help", "forum", "wiki", "events"};
    static constexpr const char* kParts[] = {"en",     "archive", "guide",     "v2",       "topics",
                                             "series", "2023",    "reference", "category", "all"};
    const int m = k / 8;
    std::string path = std::string("www.example.test/") + kSections[k % 8];
    // The depth runs from 1 to 7. With the section and the final p folder, a page folder lies two
    // to eight levels under the host.
    const int depth = 1 + m % 7;
    for (int l = 1; l < depth; ++l) {
        path += "/" + std::string(kParts[(m / l + l) % 10]) + "-" + std::to_string(m % (l * 3 + 2));
    }
    return path + "/p" + std::to_string(m);
}

std::string ImagePath(Rng& rng, int i, const char* extension) {
    // One image in two goes to an upload folder named by one of twelve consecutive years and a
    // month padded to two digits. The other goes to a CDN path with two one-digit hex buckets.
    if (rng.Below(2)) {
        const auto month = 1 + rng.Below(12);
        return "www.example.test/wp-content/uploads/20" + std::to_string(13 + rng.Below(12)) +
               (month < 10 ? "/0" : "/") + std::to_string(month) + "/image-" + std::to_string(i) +
               "-1024x768." + extension;
    }
    return "cdn.example.test/img/" + Hex(rng, 1) + "/" + Hex(rng, 1) + "/photo-" +
           std::to_string(i) + "." + extension;
}

std::vector<SavedFile> PlanSite(int count, Rng& rng) {
    std::vector<SavedFile> files;
    files.reserve(count);
    // At least one large media file, plus one for every 5,000 files. For example, 100,000 files
    // give 20 large files at indexes 0 to 19.
    const int large = std::max(1, count / 5000);
    int pages = 0;
    for (int i = 0; i < count; ++i) {
        SavedFile f{Sort::kPage, {}, 0, -1};
        // The large files take the first indexes and draw nothing from the generator. Every later
        // file draws one number below 100.
        const auto r = i < large ? 1000 : rng.Below(100);
        // Index `large` is forced to be a page, so each site has at least one page for the other
        // files to belong to. Past that, a draw of 0 to 34 is a page, and the rest splits 6, 9,
        // 13, 17, 9, 8 and 3 among css, js, png, jpg, webp, svg and fonts.
        f.sort = r == 1000              ? Sort::kLarge
                 : i == large || r < 35 ? Sort::kPage
                 : r < 41               ? Sort::kCss
                 : r < 50               ? Sort::kJs
                 : r < 63               ? Sort::kPng
                 : r < 80               ? Sort::kJpg
                 : r < 89               ? Sort::kWebp
                 : r < 97               ? Sort::kSvg
                                        : Sort::kFont;
        // Raster images: most are small, a tenth are 100 to 300 KB.
        const auto imageSize = [&] {
            // Three quarters of images are spread on a log scale from 1 to 30 KB. Eighteen in a
            // hundred are 30 to 100 KB, and seven in a hundred are 100 to 300 KB.
            const auto band = rng.Below(100);
            return band < 75   ? rng.LogBetween(1024, 30 << 10)
                   : band < 93 ? rng.Between(30 << 10, 100 << 10)
                               : rng.Between(100 << 10, 300 << 10);
        };
        const std::string n = std::to_string(i);
        switch (f.sort) {
            case Sort::kPage: {
                const int perFolder = 40;
                // Pages are numbered by their own counter, so each group of forty consecutive
                // pages shares a folder, and the first of each group is index.html. For example,
                // the 41st page opens folder 1 as its index.
                const int folder = pages / perFolder;
                f.relative = PageFolder(folder) + "/" +
                             (pages % perFolder == 0 ? std::string("index") : "page-" + n) +
                             ".html";
                f.size = rng.Between(5 << 10, 40 << 10);
                ++pages;
                break;
            }
            case Sort::kCss:
            case Sort::kJs: {
                const char* ext = f.sort == Sort::kCss ? "css" : "js";
                // A third of the style sheets and scripts go under the main host's assets; the
                // rest go into one of sixty build folders on the static host.
                f.relative = rng.Below(3) == 0
                                 ? "www.example.test/assets/" + std::string(ext) + "/" + ext + "-" +
                                       n + ".min." + ext
                                 : "static.example.test/build/" + std::to_string(rng.Below(60)) +
                                       "/chunk-" + n + "." + ext;
                f.size = f.sort == Sort::kCss ? rng.LogBetween(2 << 10, 60 << 10)
                                              : rng.LogBetween(1 << 10, 200 << 10);
                break;
            }
            case Sort::kPng:
                f.relative = ImagePath(rng, i, "png");
                f.size = imageSize();
                break;
            case Sort::kJpg:
                f.relative = ImagePath(rng, i, "jpg");
                f.size = imageSize();
                break;
            case Sort::kWebp:
                f.relative = ImagePath(rng, i, "webp");
                f.size = imageSize();
                break;
            case Sort::kSvg:
                f.relative = "www.example.test/assets/icons/set-" + std::to_string(rng.Below(20)) +
                             "/icon-" + n + ".svg";
                f.size = rng.LogBetween(512, 20 << 10);
                break;
            case Sort::kFont:
                f.relative = "fonts.example.test/s/family" + std::to_string(rng.Below(40)) + "/v" +
                             std::to_string(10 + rng.Below(3)) + "/font-" + n + ".woff2";
                f.size = rng.Between(15 << 10, 90 << 10);
                break;
            case Sort::kLarge: {
                static constexpr const char* kLarge[] = {"mp4", "zip", "pdf"};
                f.relative = "media.example.test/files/20" + std::to_string(20 + i % 5) +
                             "/download-" + n + "." + kLarge[i % 3];
                // Large files are 2 to 6 MB, by far the largest sort.
                f.size = rng.Between(2 << 20, 6 << 20);
                break;
            }
        }
        files.push_back(std::move(f));
    }
    // Each file that is not a page belongs to a page, as the crawl found it.
    for (SavedFile& f : files) {
        if (f.sort != Sort::kPage) {
            f.owner = static_cast<int>(rng.Below(std::max(pages, 1)));
        }
    }
    return files;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    // Short writes are resumed from where they stopped. A write that returns 0 or fails ends with
    // false, leaving errno for the caller's message.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes every planned file under `site`; false when the disk refuses.
bool WriteSite(const fs::path& site, const std::vector<SavedFile>& files, Rng& rng,
               const Words& words, const Pools& pools) {
    // One 256 KB buffer serves all binary files, and `text` is reused for all text files, so
    // nothing is allocated per file beyond path strings.
    std::vector<char> buffer(256 << 10);
    std::string text;
    for (const SavedFile& f : files) {
        const fs::path file = site / f.relative;
        std::error_code ec;
        // Folder creation errors are not checked here; the open just below reports the folder that
        // could not be made.
        fs::create_directories(file.parent_path(), ec);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), std::strerror(errno));
            return false;
        }
        bool ok = true;
        // A slice is the head, a run from the kind's pool, and the tail. The body is the planned
        // size minus head and tail, or 0 if they exceed it, and it starts at a random offset that
        // keeps it inside the pool. For example, size 10,000 with a 300-byte head and 15-byte tail
        // takes 9,685 pool bytes.
        const auto slice = [&](const std::string& pool, const std::string& head,
                               const std::string& tail) {
            text = head;
            const std::size_t body =
                f.size > head.size() + tail.size() ? f.size - head.size() - tail.size() : 0;
            const std::size_t from = rng.Below(pool.size() - std::min(body, pool.size()) + 1);
            text.append(pool, from, body);
            text += tail;
            ok = WriteAll(fd, text.data(), text.size());
        };
        switch (f.sort) {
            case Sort::kPage:
                slice(pools.markup,
                      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                          words.Phrase(rng, 6) +
                          "</title><link rel=\"stylesheet\" href=\"/assets/css/site.css\">"
                          "<script src=\"https://static.example.test/build/app.js\" defer>"
                          "</script></head><body>\n",
                      "</body></html>\n");
                break;
            case Sort::kCss:
                slice(pools.css, "/* " + words.Phrase(rng, 4) + " */\n", "\n");
                break;
            case Sort::kJs:
                slice(pools.js, "\"use strict\";\n", "\n");
                break;
            case Sort::kSvg:
                slice(pools.svg,
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\">\n",
                      "</svg>\n");
                break;
            default: {
                // Raster images, fonts and media are compressed already:
                // random bytes behind the format's magic number.
                static constexpr std::string_view kMagic[] = {
                    "\x89PNG\r\n\x1a\n"sv, "\xFF\xD8\xFF\xE0"sv, "RIFF\0\0\0\0WEBP"sv, "wOF2"sv,
                    "\0\0\0\x20"
                    "ftypisom"sv};
                // The magic is chosen by sort. Large media files take the last entry.
                const std::string_view magic = f.sort == Sort::kPng    ? kMagic[0]
                                               : f.sort == Sort::kJpg  ? kMagic[1]
                                               : f.sort == Sort::kWebp ? kMagic[2]
                                               : f.sort == Sort::kFont ? kMagic[3]
                                                                       : kMagic[4];
                std::uint64_t left = f.size;
                bool first = true;
                // Only the first chunk gets the magic over its start. The random bytes in the
                // remaining chunks come from the same generator, so a given seed writes the same
                // file contents every time.
                while (ok && left > 0) {
                    const std::size_t n = std::min<std::uint64_t>(left, buffer.size());
                    rng.Fill(buffer.data(), n);
                    if (first) {
                        std::memcpy(buffer.data(), magic.data(), std::min(n, magic.size()));
                        first = false;
                    }
                    ok = WriteAll(fd, buffer.data(), n);
                    left -= n;
                }
            }
        }
        // close is checked as well as the writes, because a failure to store data can first show
        // up at close.
        if (::close(fd) != 0 || !ok) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Style sheets, scripts and fonts have no group of their own here and fall to other.
int FileTypeOf(Sort sort) {
    switch (sort) {
        case Sort::kPage:
            return qv::kGroupHtml;
        case Sort::kPng:
        case Sort::kJpg:
        case Sort::kWebp:
        case Sort::kSvg:
            return qv::kGroupImage;
        case Sort::kLarge:
            return qv::kGroupVideo;
        default:
            return qv::kGroupOther;
    }
}

// The tree a crawl of the site grows: the first page under the root, every
// page holding its files and then the pages it led to (six each, breadth
// first, so some six levels of pages).
void BuildTree(qv::ContentsTree& tree, const fs::path& site, const std::vector<SavedFile>& files) {
    tree.CreateRoot("www.example.test");
    // pageFile maps a page's number to its file index. BuildTree uses it to turn the page number
    // stored in SavedFile::owner into a file.
    std::vector<int> pageFile;  // page number to file index
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
        if (files[i].sort == Sort::kPage) {
            pageFile.push_back(i);
        }
    }
    std::vector<std::vector<int>> owned(pageFile.size());
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
        if (files[i].owner >= 0) {
            owned[files[i].owner].push_back(i);
        }
    }
    const auto set = [&](qv::ContentsNode* node, int i) {
        const SavedFile& f = files[i];
        const std::string native = (site / f.relative).string();
        tree.SetTexts(node, "https://" + f.relative, qv::InternalPath(native),
                      f.sort == Sort::kPage ? fs::path(f.relative).stem().string() : "");
        tree.SetStatus(node, qv::kDownloaded);
        node->SetFileType(FileTypeOf(f.sort));
        node->size = static_cast<std::int64_t>(f.size);
    };
    constexpr int kLinks = 6;
    std::vector<qv::ContentsNode*> pageNode(pageFile.size());
    // The first page hangs under the root. Each later page is created as a child of an earlier
    // page before the loop reaches it.
    if (!pageFile.empty()) {
        pageNode[0] = tree.AddPageNode(tree.Root());
        set(pageNode[0], pageFile[0]);
    }
    for (std::size_t p = 0; p < pageFile.size(); ++p) {
        // Each page gets its own files first, then its linked pages, so within a page node files
        // come before subpages.
        for (const int i : owned[p]) {
            set(tree.AddFileNode(pageNode[p]), i);
        }
        // Page p's children are pages 6p+1 to 6p+6, so page c's parent is (c - 1) / 6. For
        // example, page 7 hangs under page 1. This keeps the tree about six levels of pages deep.
        for (std::size_t c = p * kLinks + 1; c <= p * kLinks + kLinks && c < pageFile.size(); ++c) {
            pageNode[c] = tree.AddPageNode(pageNode[p]);
            set(pageNode[c], pageFile[c]);
        }
    }
}

// --------------------------------------------------------------- measuring

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        // The check for a colon after the name keeps a field from matching a longer field that
        // starts with the same letters. strtol skips the spaces and stops at " kB". The result is
        // -1 when the field is missing.
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
        }
    }
    return -1;
}

int OpenFds() {
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            // Hidden entries, here "." and "..", are not counted.
            count += e->d_name[0] != '.';
        }
        ::closedir(d);
        --count;  // the listing's own
    }
    return count;
}

double UserSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
}

double SystemSeconds(const rusage& u) {
    return static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
}

// What a child sends back.
struct Measure {
    bool ok = false;
    int filesWritten = 0;
    int filesSkipped = 0;
    double wall = 0;
    double user = 0;  // CPU seconds in the program and in the kernel
    double system = 0;
    long rssStartKb = 0;
    long hwmEndKb = 0;
    int maxFds = 0;
    double childUser = 0;  // of the programs the kind ran (in user and system too)
    double childSystem = 0;
    long childHwmKb = 0;  // the largest of them, whole
    char reason[600] = {};
};

// Runs `body` in a child process with at most `nofile` open files (0: as
// inherited); false when the child could not be run or died.
template <typename Body>
bool InChild(int nofile, Measure& m, Body body) {
    // Output is flushed before fork so that text buffered in the parent is not printed a second
    // time by the child.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        Measure result;
        // The soft and hard limits are both set, so the kind cannot raise its own bound. A value
        // of 0 leaves the inherited limits.
        if (nofile > 0) {
            const rlimit limit{static_cast<rlim_t>(nofile), static_cast<rlim_t>(nofile)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        body(result);
        // The child writes its result and leaves with _exit. Without that, the child would return
        // into main, run the remaining rounds itself, and remove the temporary folder on exit.
        WriteAll(pipeFds[1], reinterpret_cast<const char*>(&result), sizeof result);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::size_t got = 0;
    // Reading stops when the whole struct has arrived or the pipe closes early because the child
    // died.
    while (got < sizeof m) {
        const ssize_t n = ::read(pipeFds[0], reinterpret_cast<char*>(&m) + got, sizeof m - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The function returns true once the child has run and been reaped. A short result or an
    // abnormal exit is reported through m.ok and m.reason instead.
    if (got != sizeof m || !WIFEXITED(status)) {
        std::snprintf(m.reason, sizeof m.reason, "the child died (status %d)", status);
        m.ok = false;
    }
    return true;
}

// One export kind through ExportJob, as the program runs it, while a
// watcher thread counts the open files every 10 ms.
void RunKind(const qv::ContentsTree& tree, const qv::ExportRequest& request, Measure& m) {
    // The start resident size and both rusage readings are taken before the job exists, so the
    // deltas cover the whole export, including its own setup.
    m.rssStartKb = StatusKb("VmRSS");
    rusage before{}, childrenBefore{};
    ::getrusage(RUSAGE_SELF, &before);
    ::getrusage(RUSAGE_CHILDREN, &childrenBefore);
    const auto start = Clock::now();
    qv::ExportJob job(tree, request, nullptr, {});
    job.Start();  // counts the progress range first, as the program does
    std::atomic<bool> done{false};
    std::atomic<int> maxFds{0};
    // Open descriptors are sampled every 10 ms until the job is done. A spike shorter than that
    // can fall between samples. Only this thread writes maxFds, so the separate load and store
    // cannot lose a larger value.
    std::thread watcher([&] {
        while (!done.load()) {
            maxFds.store(std::max(maxFds.load(), OpenFds()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Wall time ends when Wait returns. The watcher is stopped only afterwards, so it keeps
    // sampling for the whole job.
    job.Wait();
    m.wall = Seconds(start);
    done.store(true);
    watcher.join();
    rusage after{}, childrenAfter{};
    ::getrusage(RUSAGE_SELF, &after);
    ::getrusage(RUSAGE_CHILDREN, &childrenAfter);
    // With the programs it ran and waited for (the help compiler).
    m.user = UserSeconds(after) - UserSeconds(before) + UserSeconds(childrenAfter) -
             UserSeconds(childrenBefore);
    m.system = SystemSeconds(after) - SystemSeconds(before) + SystemSeconds(childrenAfter) -
               SystemSeconds(childrenBefore);
    m.childUser = UserSeconds(childrenAfter) - UserSeconds(childrenBefore);
    m.childSystem = SystemSeconds(childrenAfter) - SystemSeconds(childrenBefore);
    m.childHwmKb = childrenAfter.ru_maxrss;
    // VmHWM is the child's peak over its whole life, including the tree it inherited. The row
    // subtracts rssStartKb to show growth.
    m.hwmEndKb = StatusKb("VmHWM");
    m.maxFds = maxFds.load();
    const qv::ExportOutcome& outcome = job.Outcome();
    m.ok = outcome.ok;
    m.filesWritten = outcome.filesWritten;
    m.filesSkipped = outcome.filesSkipped;
    // The outcome's message and reason are joined with a space and truncated to fit the fixed
    // array.
    std::snprintf(m.reason, sizeof m.reason, "%s %s", outcome.message.c_str(),
                  outcome.reason.c_str());
}

// Bytes and files under `path` (a file or a folder).
std::pair<std::uint64_t, std::uint64_t> SizeOf(const fs::path& path) {
    // A file counts as its size and 1. A folder counts all regular files under it. A path that is
    // missing or not a folder ends the walk at once with {0, 0}, which happens, for example, for a
    // device target given as a URL.
    std::uint64_t bytes = 0, files = 0;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        return {fs::file_size(path, ec), 1};
    }
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            bytes += it->file_size(ec);
            ++files;
        }
    }
    return {bytes, files};
}

// A comma goes before each digit that starts a group of three counted from the right. For example,
// with 1234567 (seven digits), i = 1 and i = 4 leave multiples of three, giving 1,234,567.
std::string Grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            s += ',';
        }
        s += digits[i];
    }
    return s;
}

std::string Fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Runs the command through the shell and keeps its first line, up to 255 characters, without the
// line end. The result is empty when the command fails or prints nothing.
std::string FirstLine(const std::string& command) {
    std::string line;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char text[256];
        if (std::fgets(text, sizeof text, p)) {
            line = text;
        }
        ::pclose(p);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// Where the temporary folder is: its file system and the disk under it.
std::string FolderWhereabouts(const fs::path& folder) {
    struct statfs fsInfo {};
    std::string kind = "unknown file system";
    if (::statfs(folder.c_str(), &fsInfo) == 0) {
        // The file system type is named from the statfs type numbers the cases list. Any other
        // type is shown as its hex value.
        switch (static_cast<unsigned long>(fsInfo.f_type)) {
            case 0xEF53:
                kind = "ext4";
                break;
            case 0x01021994:
                kind = "tmpfs";
                break;
            case 0x58465342:
                kind = "xfs";
                break;
            case 0x9123683E:
                kind = "btrfs";
                break;
            case 0x794C7630:
                kind = "overlayfs";
                break;
            default: {
                char hex[32];
                std::snprintf(hex, sizeof hex, "file system 0x%lx",
                              static_cast<unsigned long>(fsInfo.f_type));
                kind = hex;
            }
        }
    }
    struct stat info {};
    // A tmpfs has no block device, so no disk is looked up for it. For others, the device's sysfs
    // link is resolved to its name, and the rotational flag is read from its queue.
    if (::stat(folder.c_str(), &info) == 0 && kind != "tmpfs") {
        const std::string dev = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                                std::to_string(minor(info.st_dev));
        std::error_code ec;
        const fs::path device = fs::canonical(dev, ec);
        std::string rotational = FirstLine("cat " + dev + "/queue/rotational 2>/dev/null");
        if (rotational.empty()) {
            // When the device's own folder has no queue, as with a partition, the flag is read
            // from the parent device's folder.
            rotational = FirstLine("cat " + dev + "/../queue/rotational 2>/dev/null");
        }
        kind += " on " + (ec ? dev : device.filename().string()) +
                (rotational.empty()  ? ""
                 : rotational == "0" ? " (non-rotational)"
                                     : " (reported rotational)");
    }
    return kind;
}

struct Row {
    std::string kind;
    std::uint64_t files = 0;  // files read or nodes described
    double wall = 0, user = 0, system = 0;
    // For copying kinds the MB figure is the site read. For sitemap and list it is what they
    // wrote, so MB/s means different things for the two groups.
    double dataMb = 0;  // MB read (copying kinds) or written (describing kinds)
    double rssMb = 0;
    double outputMb = 0;
    int maxFds = 0;
    bool ok = true;
    std::string note;
};

void PrintRow(const Row& r, const std::string& walls) {
    // Files per second and MB per second are derived from the wall time and printed as 0 when it
    // is 0. A zero descriptor peak prints as a dash; the peer tools are not sampled.
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.kind.c_str(),
                Grouped(r.files).c_str(), walls.c_str(),
                (Fixed(r.user, 1) + " + " + Fixed(r.system, 1)).c_str(),
                Grouped(static_cast<std::uint64_t>(r.wall > 0 ? r.files / r.wall : 0)).c_str(),
                Fixed(r.wall > 0 ? r.dataMb / r.wall : 0, 0).c_str(), Fixed(r.rssMb, 1).c_str(),
                Fixed(r.outputMb, 0).c_str(), r.maxFds > 0 ? std::to_string(r.maxFds).c_str() : "-",
                r.note.c_str());
    std::fflush(stdout);
}

// Removes a kind's output and writes back what the kind left dirty, so
// that the next kind starts from a quiet disk.
void Clear(const fs::path& output) {
    std::error_code ec;
    // sync writes back dirty pages on all file systems, so one kind's writeback does not slow the
    // next kind's run.
    fs::remove_all(output, ec);
    ::sync();
}

// A command's exit status (through the shell); -1 when it could not run.
int Shell(const std::string& command) {
    // stdout is flushed first so the command's output follows what was already printed. A command
    // killed by a signal, or one that could not start, gives -1.
    std::fflush(stdout);
    const int status = std::system(command.c_str());
    return status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const fs::path& path) {
    // The path is wrapped in single quotes, and each quote inside it becomes '\'' . For example,
    // it's becomes 'it'\''s', so the shell sees one literal word.
    std::string s = "'";
    for (const char c : path.string()) {
        s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return s + "'";
}

// Whether two folders hold the same files, byte for byte (`diff -r`); the
// first differences go to the error output.
bool SameFiles(const fs::path& a, const fs::path& b) {
    // The list of differences is written beside folder a and removed afterwards. Only its first
    // five lines go to the error output.
    const fs::path differences = a.parent_path() / "differences.txt";
    const bool same =
        Shell("diff -r -q " + Quoted(a) + " " + Quoted(b) + " > " + Quoted(differences)) == 0;
    if (!same) {
        Shell("head -n 5 " + Quoted(differences) + " >&2");
    }
    std::error_code ec;
    fs::remove(differences, ec);
    return same;
}

// The device stand-in of the tests on 127.0.0.1, recording every POST under
// `record`; it ends when its input closes.
class DevicePeer {
  public:
    explicit DevicePeer(const fs::path& record) {
        fs::create_directories(record);
        int in[2], out[2];
        // Both pipes are close-on-exec, so the script keeps only the ends that dup2 places on its
        // stdin and stdout; dup2 clears the flag on the new descriptors. Holding its input open
        // elsewhere would keep the peer from seeing the end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        const std::string script = std::string(QV_FIXTURES_DIR) + "/device_peer.py";
        std::fflush(stdout);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // The script's error output is discarded. It reports back only through the first line
            // it writes.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl("/usr/bin/python3", "python3", script.c_str(), record.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The write end of the peer's input is kept open for the peer's lifetime. Closing it in
        // the destructor is what tells the script to stop.
        input_ = in[1];
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        // Reads up to the first line end, waiting at most 30 seconds in 500 ms polls. The loop is
        // skipped when fork failed, and stops at end of file.
        while (pid_ > 0 && line.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 500) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        const std::size_t at = line.find("\"port\": ");
        // The port follows the eight characters `"port": ` in that line. Without the key the port
        // is 0, and main then stops with an error.
        port_ = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 8);
    }
    ~DevicePeer() {
        if (input_ >= 0) {
            ::close(input_);
        }
        if (pid_ <= 0) {
            return;
        }
        // The peer gets fifty 100 ms chances to exit after its input closes. Then it is killed and
        // reaped, so no process outlives the benchmark.
        for (int i = 0; i < 50; ++i) {  // up to five seconds
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would close the same pipe and wait for or kill the same process twice.
    DevicePeer(const DevicePeer&) = delete;
    DevicePeer& operator=(const DevicePeer&) = delete;

    int Port() const { return port_; }
    // The CPU seconds it has used so far, user and system (/proc/PID/stat).
    std::pair<double, double> Cpu() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The process name in parentheses may contain spaces, so fields are counted from the last
        // ')'. Skipping the closing parenthesis and the space puts the stream at field 3.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            return {0, 0};
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double user = 0, system = 0;
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        for (int i = 3; fields >> field && i <= 15; ++i) {  // state is field 3
            if (i == 14) {
                // Fields 14 and 15 are user and system time in clock ticks. For example, 250 ticks
                // at 100 per second is 2.5 s.
                user = std::strtod(field.c_str(), nullptr) / tick;
            } else if (i == 15) {
                system = std::strtod(field.c_str(), nullptr) / tick;
            }
        }
        return {user, system};
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
};

// The file part of a recorded multipart upload: its name and bytes; false
// when the body is not one part.
bool ReadUpload(const std::string& head, const std::string& body, std::string& name,
                std::string& bytes) {
    // The boundary is read from the multipart Content-Type header. The body must start with
    // exactly one part header for the file_name field and end with the closing delimiter;
    // otherwise the upload is rejected.
    const std::string key = "\r\nContent-Type: multipart/form-data; boundary=";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) {
        return false;
    }
    const std::size_t from = at + key.size();
    const std::string boundary = head.substr(from, head.find("\r\n", from) - from);
    const std::string open =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file_name\"; filename=\"";
    const std::string close = "\r\n--" + boundary + "--\r\n";
    if (body.rfind(open, 0) != 0 || body.size() < open.size() + close.size() ||
        body.compare(body.size() - close.size(), close.size(), close) != 0) {
        return false;
    }
    // The name runs up to the next quote. The file bytes start after the blank line that ends the
    // part header and stop before the closing delimiter. For example, a part with DATA before
    // "\r\n--B--\r\n" yields exactly DATA.
    const std::size_t nameEnd = body.find('"', open.size());
    const std::size_t partStart = body.find("\r\n\r\n", nameEnd);
    if (nameEnd == std::string::npos || partStart == std::string::npos) {
        return false;
    }
    name = body.substr(open.size(), nameEnd - open.size());
    bytes = body.substr(partStart + 4, body.size() - close.size() - partStart - 4);
    return true;
}

std::string ReadWhole(const fs::path& file) {
    // A missing file reads as an empty string, which ReadUpload then rejects.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lays out what the peer recorded under `received`: single files at their
// names, batch archives unpacked with their folders. Removes the records.
// Says how many uploads it took and the bytes they carried; `why` is empty
// when every upload was whole.
struct Received {
    std::uint64_t posts = 0;
    std::uint64_t batches = 0;
    std::uint64_t bytes = 0;  // of the file parts (a batch's archive as sent)
    std::string why;
};

Received LayOut(const fs::path& record, const fs::path& received) {
    Received r;
    std::error_code ec;
    std::vector<fs::path> bodies;
    // Only .body records are listed. Each one's head has the same stem with .head.
    for (const auto& e : fs::directory_iterator(record, ec)) {
        if (e.path().extension() == ".body") {
            bodies.push_back(e.path());
        }
    }
    // Bodies are sorted, so uploads are laid out in the order of their record names.
    std::sort(bodies.begin(), bodies.end());
    for (const fs::path& bodyFile : bodies) {
        fs::path headFile = bodyFile;
        headFile.replace_extension(".head");
        std::string name, bytes;
        if (!ReadUpload(ReadWhole(headFile), ReadWhole(bodyFile), name, bytes)) {
            // The first upload that does not parse stops the layout and sets why. The records
            // after it are left in place.
            r.why = "upload " + bodyFile.filename().string() + " is not one file part";
            break;
        }
        ++r.posts;
        r.bytes += bytes.size();
        // A batch is recognised by intermediate_zip=yes in its head. Its archive is written beside
        // the records, unpacked into `received`, then deleted. Single files go straight to their
        // names under `received`.
        const bool batch = ReadWhole(headFile).find("intermediate_zip=yes") != std::string::npos;
        std::replace(name.begin(), name.end(), '\\', '/');  // sent with the device's separator
        const fs::path file = batch ? record / "batch.zip" : received / name;
        fs::create_directories(file.parent_path(), ec);
        {
            std::ofstream out(file, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        if (batch) {
            ++r.batches;
            qv::ZipArchive zip;
            if (!zip.Open(file.string())) {
                r.why = "batch " + bodyFile.filename().string() + " is no archive";
                break;
            }
            for (std::int64_t i = 0; i < zip.EntryCount(); ++i) {
                // A failing entry sets why and skips the rest of that batch. The batch's records
                // are still removed below.
                if (!zip.ExtractEntry(i, received.string(), true)) {
                    r.why = "batch entry " + zip.EntryName(i) + " does not unpack";
                    break;
                }
            }
            zip.Close(true);
            fs::remove(file, ec);
        }
        // Each record is removed once handled, so the next device run finds only its own uploads.
        fs::remove(bodyFile, ec);
        fs::remove(headFile, ec);
    }
    return r;
}

// The password question answered by itself; messages kept for the row.
class BenchUi : public qv::EncryptionUi {
  public:
    explicit BenchUi(std::string password) : password_(std::move(password)) {}
    void ShowInfo(const std::string&) override {}
    void CloseInfo() override {}
    // Always supplies the fixed password and accepts, so encryption and decryption never wait for
    // input.
    bool AskPassword(std::string& password) override {
        password = password_;
        return true;
    }
    // Errors and information are gathered into one line, which becomes the child's reason and the
    // row's note.
    void Error(const std::string& message) override { messages += message + " "; }
    void Information(const std::string& message) override { messages += message + " "; }
    std::string messages;

  private:
    std::string password_;
};

}  // namespace

int main(int argc, char** argv) {
    int count = 100000;
    // The default bound on open files is 256. --nofile 0 runs the kinds with the inherited limit.
    int nofile = 256;
    int rounds = 1;
    // Only the first seven kinds run by default. The help file, device and pack kinds have to be
    // asked for with --kinds.
    std::vector<std::string> kinds = {"folder",  "zip",  "zip-aes", "mht",
                                      "sitemap", "list", "cache"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kinds" && i + 1 < argc) {
            kinds.clear();
            std::stringstream list(argv[++i]);
            for (std::string kind; std::getline(list, kind, ',');) {
                kinds.push_back(kind);
            }
        } else if (arg == "--rounds" && i + 1 < argc) {
            // At least one round. A non-numeric value reads as 0 and becomes 1.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--nofile" && i + 1 < argc) {
            nofile = std::atoi(argv[++i]);
        } else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
            // An argument starting with a digit is the file count, at least 10. Anything else not
            // recognised prints the usage and exits with 2.
            count = std::max(10, std::atoi(arg.c_str()));
        } else {
            std::fprintf(stderr,
                         "usage: %s [FILES] [--kinds folder,zip,zip-aes,mht,sitemap,list,cache,"
                         "chm,device,device-batches,pack,unpack] [--rounds R] [--nofile N]\n",
                         argv[0]);
            return 2;
        }
    }

    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / "qv-export-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in the string in place, so `pattern` then names the folder
    // it made.
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a temporary folder: %s\n", std::strerror(errno));
        return 1;
    }
    const fs::path root = pattern;
    // Remover deletes the whole temporary tree on any return from main after this point, including
    // early error returns. Children leave through _exit and do not run it.
    struct Remover {
        fs::path path;
        ~Remover() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remover{root};
    const fs::path site = root / "site";
    const fs::path out = root / "out";
    fs::create_directories(out);

    std::printf(
        "machine: %ld cores (%s), kernel %s; temporary folder %s: %s\n",
        ::sysconf(_SC_NPROCESSORS_ONLN),
        FirstLine("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'").c_str(),
        FirstLine("uname -r").c_str(), root.c_str(), FolderWhereabouts(root).c_str());

    // The site and its tree.
    Rng rng(20261214);
    // The words, the pools, the plan and the file contents all draw from one generator in this
    // order. Reordering or adding a draw changes every generated file.
    const Words words(rng);
    const Pools pools = MakePools(rng, words);
    auto start = Clock::now();
    const std::vector<SavedFile> files = PlanSite(count, rng);
    if (!WriteSite(site, files, rng, words, pools)) {
        return 1;
    }
    // The site size comes from the planned sizes, not from disk.
    std::uint64_t siteBytes = 0;
    for (const SavedFile& f : files) {
        siteBytes += f.size;
    }
    const double writeSeconds = Seconds(start);
    std::uint64_t folders = 0;
    int deepest = 0;
    std::error_code ec;
    // depth() is 0 for entries directly under the site, so a folder at depth d is d + 1 levels
    // below the download folder.
    for (auto it = fs::recursive_directory_iterator(site, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) {
            ++folders;
            deepest = std::max(deepest, it.depth() + 1);
        }
    }
    std::printf(
        "site: %s files, %s MB, %s folders (deepest %d below the download folder), "
        "written in %.1f s\n ",
        Grouped(files.size()).c_str(), Grouped(siteBytes >> 20).c_str(), Grouped(folders).c_str(),
        deepest, writeSeconds);
    static constexpr const char* kSortNames[] = {"pages", "style sheets", "scripts", "png",  "jpg",
                                                 "webp",  "svg",          "woff2",   "large"};
    // Sorts are counted in the enum's order, which kSortNames follows. A comma goes after each of
    // the first eight and a line end after the ninth.
    for (int sort = 0; sort < 9; ++sort) {
        std::uint64_t count = 0, bytes = 0;
        for (const SavedFile& f : files) {
            if (static_cast<int>(f.sort) == sort) {
                ++count;
                bytes += f.size;
            }
        }
        std::printf(" %s %s (%s MB)%s", kSortNames[sort], Grouped(count).c_str(),
                    Grouped(bytes >> 20).c_str(), sort < 8 ? "," : "\n");
    }

    start = Clock::now();
    qv::ContentsTree tree;
    BuildTree(tree, site, files);
    std::printf("tree: %s nodes in %.2f s\n", Grouped(tree.NodeCount()).c_str(), Seconds(start));

    // Everything on disk, then every file read once: the kinds run with a
    // warm page cache.
    ::sync();
    start = Clock::now();
    {
        std::vector<char> buffer(1 << 20);
        for (const SavedFile& f : files) {
            const int fd = ::open((site / f.relative).c_str(), O_RDONLY | O_CLOEXEC);
            // Each file is read to its end and then closed. A file that cannot be opened is
            // skipped.
            while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    const double warm = Seconds(start);
    std::printf("warm pass (open and read every file): %.2f s, %s files/s, %.0f MB/s\n\n", warm,
                Grouped(static_cast<std::uint64_t>(files.size() / warm)).c_str(),
                siteBytes / 1048576.0 / warm);

    qv::ExportRequest base;
    base.projectFile = (root / "site.qvp").string();
    base.downloadFolder = site.string();
    // Only the downloaded files are exported, matching what zip -r of the folder holds.
    base.copyProjectFiles = false;  // the downloaded files alone, as `zip -r` of the folder
    base.fields = qv::kFieldUrl | qv::kFieldFileName | qv::kFieldSize | qv::kFieldDate |
                  qv::kFieldTime | qv::kFieldTitle | qv::kFieldLevel | qv::kFieldStatus;
    const double siteMb = siteBytes / 1048576.0;

    // The device stand-in, for the device kinds only; what it receives is
    // recorded under `record` and laid out under `received` to be compared.
    const auto wanted = [&](const char* kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    const fs::path record = root / "record";
    const fs::path received = root / "received";
    std::unique_ptr<DevicePeer> peer;
    if (wanted("device") || wanted("device-batches")) {
        // The peer is started once and shared by all device runs. It is needed before any device
        // request can name its port.
        peer = std::make_unique<DevicePeer>(record);
        if (peer->Port() <= 0) {
            std::fprintf(stderr, "the device peer did not start\n");
            return 1;
        }
    }
    // The site as it was, to compare the unpacked one with.
    const fs::path reference = root / "reference";
    const fs::path packArchive = root / "site.qvz";
    const std::string packPassword = "correct horse battery staple";
    // Pack and unpack must both be chosen: unpack needs the archive that pack makes, and pack
    // removes the site files that unpack puts back.
    if (wanted("pack") != wanted("unpack")) {
        std::fprintf(stderr, "pack and unpack run together (the one undoes the other)\n");
        return 2;
    }
    if (wanted("pack")) {
        // A copy of the site is taken, with its attributes, before any pack, so the unpacked site
        // can be compared with what existed before.
        if (Shell("cp -a " + Quoted(site) + " " + Quoted(reference)) != 0) {
            std::fprintf(stderr, "cannot copy the site for the comparison\n");
            return 1;
        }
        ::sync();
    }
    qv::ProjectSettings packSettings;
    packSettings.title = "site";
    packSettings.resolvedDir = site.string();
    // The pack and unpack kinds work from the project's file set, built from these settings and
    // the tree.
    const qv::ProjectFiles packFiles = qv::ProjectFilesOf(base.projectFile, packSettings, tree);

    // What is in a help file: what enum_chmLib lists of it, and the files 7z
    // unpacks from it compared with the site (enum_chmLib's walk of the
    // directory stops early in files of more than a few dozen entries, where
    // 7z and test_chmLib read every one).
    const auto helpContents = [&](const std::string& chm, bool& whole) {
        const fs::path listing = root / "chm-listing.txt";
        const fs::path unpacked = root / "chm-unpacked";
        std::uint64_t listed = 0;
        // Counts enum_chmLib's lines for normal files under /site/. The 7z unpack is then compared
        // with the site byte for byte.
        if (Shell("enum_chmLib " + Quoted(chm) + " > " + Quoted(listing)) == 0) {
            std::ifstream in(listing);
            for (std::string line; std::getline(in, line);) {
                listed += line.find("normal file\t\t/site/") != std::string::npos;
            }
        }
        whole =
            Shell("7z x -y -bd -o" + Quoted(unpacked) + " " + Quoted(chm) + " > /dev/null") == 0 &&
            SameFiles(site, unpacked / "site");
        std::error_code removed;
        fs::remove(listing, removed);
        // The listing and the unpacked copy are removed, so only the note remains.
        fs::remove_all(unpacked, removed);
        return Grouped(listed) + " saved files listed by enum_chmLib, " +
               (whole ? "every one unpacked by 7z byte-identical"
                      : "NOT the site as 7z unpacks it");
    };
    // Packs the download folder into the project's archive (deleting the
    // originals, as the program does) or unpacks it back, in a child.
    const auto runCrypt = [&](const std::string& kind) {
        Row r;
        r.kind = kind;
        // Pack and unpack both handle the whole site, so the row counts all files and the site's
        // size.
        r.files = files.size();
        r.dataMb = siteMb;
        const bool pack = kind == "pack";
        Measure m;
        // The body runs in the child. Unlike RunKind, it measures only its own rusage, since these
        // calls start no programs.
        const auto body = [&](Measure& into) {
            into.rssStartKb = StatusKb("VmRSS");
            rusage before{};
            ::getrusage(RUSAGE_SELF, &before);
            const auto begin = Clock::now();
            std::atomic<bool> done{false};
            std::atomic<int> maxFds{0};
            std::thread watcher([&] {
                while (!done.load()) {
                    maxFds.store(std::max(maxFds.load(), OpenFds()));
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            BenchUi ui(packPassword);
            // Decryption is given a separate variable holding the password rather than the
            // constant.
            std::string password = packPassword;
            into.ok = pack ? qv::EncryptDownloadedFiles(packArchive.string(), packFiles, true,
                                                        false, packPassword, ui)
                           : qv::DecryptDownloadedFiles(packArchive.string(), packFiles.Folders(),
                                                        password, ui);
            into.wall = Seconds(begin);
            done.store(true);
            watcher.join();
            rusage after{};
            ::getrusage(RUSAGE_SELF, &after);
            into.user = UserSeconds(after) - UserSeconds(before);
            into.system = SystemSeconds(after) - SystemSeconds(before);
            into.hwmEndKb = StatusKb("VmHWM");
            into.maxFds = maxFds.load();
            std::snprintf(into.reason, sizeof into.reason, "%s", ui.messages.c_str());
        };
        // InChild fails only when the pipe or the fork fails, so errno still describes that
        // failure.
        if (!InChild(nofile, m, body)) {
            r.ok = false;
            r.note = std::string("cannot run a child: ") + std::strerror(errno);
            return r;
        }
        if (!m.ok) {
            r.ok = false;
            r.note = "failed: " + std::string(m.reason);
        }
        r.wall = m.wall;
        r.user = m.user;
        r.system = m.system;
        // Peak growth is the child's peak minus its size at the start, which already includes the
        // tree.
        r.rssMb = (m.hwmEndKb - m.rssStartKb) / 1024.0;
        r.maxFds = m.maxFds;
        if (pack) {
            const auto [left, leftFiles] = SizeOf(site);
            r.outputMb = SizeOf(packArchive).first / 1048576.0;
            qv::ZipArchive zip;
            if (zip.Open(packArchive.string())) {
                r.note += Grouped(zip.EntryCount()) + " entries, " +
                          (zip.EntryCount() > 0 && zip.IsEncrypted(0) ? "encrypted" : "PLAIN") +
                          ", " + Grouped(leftFiles) + " files left in the site";
                // A pack passes when the archive has one entry per site file and no file is left
                // in the site. The note also reports whether the first entry is encrypted.
                r.ok = r.ok && zip.EntryCount() == static_cast<std::int64_t>(files.size()) &&
                       leftFiles == 0;
            } else {
                r.ok = false;
                r.note += "no archive";
            }
        } else {
            r.outputMb = SizeOf(site).first / 1048576.0;
            const bool same = SameFiles(site, reference);
            r.note += std::string(fs::exists(packArchive) ? "the archive is left, " : "") +
                      (same ? "byte-identical to the site" : "NOT the site");
            // An unpack passes when the site matches the reference copy and the archive is gone.
            r.ok = r.ok && same && !fs::exists(packArchive);
        }
        ::sync();
        return r;
    };
    // One kind once: its row, its output measured and removed.
    const auto runKind = [&](const std::string& kind) {
        qv::ExportRequest request = base;
        // Each kind fills in the shared request. Unknown names were rejected earlier, so the final
        // branch is the cache kind.
        if (kind == "folder") {
            request.kind = qv::ExportKind::kFolder;
            request.target = (out / "copy").string();
        } else if (kind == "zip" || kind == "zip-aes") {
            request.kind = qv::ExportKind::kZip;
            request.target = (out / "site.zip").string();
            if (kind == "zip-aes") {
                request.zipPassword = "correct horse battery staple";
            }
        } else if (kind == "mht") {
            request.kind = qv::ExportKind::kMht;
            request.target = (out / "site.mht").string();
        } else if (kind == "sitemap") {
            request.kind = qv::ExportKind::kSitemap;
            request.target = (out / "site.xml").string();
        } else if (kind == "list") {
            request.kind = qv::ExportKind::kFileList;
            request.target = (out / "site.txt").string();
        } else if (kind == "chm") {
            request.kind = qv::ExportKind::kHelp;
            request.target = (out / "site.chm").string();
            request.title = "Example site";
        } else if (kind == "device" || kind == "device-batches") {
            request.kind = qv::ExportKind::kDevice;
            // The device target is the local peer's address on its reported port.
            request.target = "http://127.0.0.1:" + std::to_string(peer->Port()) + "/";
            request.device.batches = kind == "device-batches";
            request.device.batchSize = qv::kBatchMedium;
            request.device.title = "Example site";
            request.device.syncId = "4242";
            request.device.connection.transfer.connType = qv::kConnectionBroadband;
            request.device.connection.agent = "QuarvelBench";
            request.device.tempFolder = (out / "batches").string();
            fs::create_directories(out / "batches");
        } else if (kind == "pack" || kind == "unpack") {
            return runCrypt(kind);
        } else {
            request.kind = qv::ExportKind::kUrlCache;
            request.target = (out / "cache").string();
        }
        // Sitemap and list describe nodes rather than copy files. Their rows count tree nodes, and
        // their MB figure is the output written.
        const bool describes = kind == "sitemap" || kind == "list";
        Row r;
        r.kind = kind;
        Measure m;
        std::pair<std::pair<double, double>, std::pair<double, double>> peerCpu;
        if (peer) {
            peerCpu.first = peer->Cpu();
        }
        if (!InChild(nofile, m, [&](Measure& into) { RunKind(tree, request, into); })) {
            r.ok = false;
            r.note = std::string("cannot run a child: ") + std::strerror(errno);
            return r;
        }
        // A failure under the descriptor bound is noted. The partial output is cleared; for a
        // device, what the peer received is laid out, discarded, and the peer's CPU reading is
        // taken again. The kind then runs once more without the bound, and the row reports that
        // run.
        if (!m.ok && nofile > 0) {
            // Said, and measured again without the bound.
            r.note = "fails with " + std::to_string(nofile) + " open files (" + m.reason +
                     "); without the bound: ";
            if (request.kind == qv::ExportKind::kDevice) {
                LayOut(record, received);
                std::error_code removed;
                fs::remove_all(received, removed);
                peerCpu.first = peer->Cpu();
            } else {
                Clear(request.target);
            }
            InChild(0, m, [&](Measure& into) { RunKind(tree, request, into); });
        }
        if (peer) {
            peerCpu.second = peer->Cpu();
        }
        if (!m.ok) {
            r.ok = false;
            r.note += "failed: " + std::string(m.reason);
        }
        // For the device kind the target is a URL, so SizeOf finds nothing, and the output size is
        // set to 0 below.
        const auto [outBytes, outFiles] = SizeOf(request.target);
        if (m.ok && request.kind == qv::ExportKind::kHelp) {
            bool whole = false;
            r.note += helpContents(request.target, whole) + "; chmcmd " + Fixed(m.childUser, 1) +
                      " + " + Fixed(m.childSystem, 1) + " s CPU, " +
                      Fixed(m.childHwmKb / 1024.0, 0) + " MB peak (whole)";
            // A help file passes only if 7z unpacks it to the same files as the site.
            r.ok = r.ok && whole;
        } else if (request.kind == qv::ExportKind::kDevice) {
            const Received got = LayOut(record, received);
            // A device run passes when every upload parsed and the received files equal the site.
            const bool same = got.why.empty() && SameFiles(site, received);
            r.note += Grouped(got.posts) + " uploads" +
                      (got.batches ? " (" + Grouped(got.batches) + " batches)" : "") + ", " +
                      Grouped(got.bytes >> 20) + " MB received" +
                      (same ? ", the same as the site" : ", NOT the site: " + got.why);
            r.ok = r.ok && same;
            // The peer's CPU over this run, as a share of the export's wall time. For example, 3 s
            // of peer CPU over a 6 s export prints 50%.
            const double peerUser = peerCpu.second.first - peerCpu.first.first;
            const double peerSystem = peerCpu.second.second - peerCpu.first.second;
            r.note += "; peer CPU " + Fixed(peerUser, 1) + " + " + Fixed(peerSystem, 1) + " s (" +
                      Fixed(m.wall > 0 ? 100 * (peerUser + peerSystem) / m.wall : 0, 0) +
                      "% of the wall time)";
            std::error_code removed;
            fs::remove_all(received, removed);
            fs::remove_all(out / "batches", removed);
        } else if (m.ok && request.kind == qv::ExportKind::kZip) {
            qv::ZipArchive zip;
            if (zip.Open(request.target)) {
                r.note += Grouped(zip.EntryCount()) + " entries";
            }
        } else if (m.ok && !describes && request.kind != qv::ExportKind::kMht) {
            r.note += Grouped(outFiles) + " files written";
        }
        r.files = describes ? static_cast<std::uint64_t>(tree.NodeCount()) : files.size();
        r.wall = m.wall;
        r.user = m.user;
        r.system = m.system;
        r.dataMb = describes ? outBytes / 1048576.0 : siteMb;
        r.rssMb = (m.hwmEndKb - m.rssStartKb) / 1024.0;
        r.outputMb = outBytes / 1048576.0;
        r.maxFds = m.maxFds;
        // Every output except a device upload is removed and synced. The device run's received
        // copy was already removed above.
        if (request.kind != qv::ExportKind::kDevice) {
            Clear(request.target);
        } else {
            r.outputMb = 0;
        }
        return r;
    };
    // A peer tool over the download folder, run from its parent.
    const auto runPeer = [&](const std::string& name, const std::vector<std::string>& command,
                             const fs::path& output) {
        std::vector<char*> args;
        // The argument pointers point into `command`, which outlives the exec in the child.
        for (const std::string& word : command) {
            args.push_back(const_cast<char*>(word.c_str()));
        }
        args.push_back(nullptr);
        std::fflush(stdout);
        const auto peerStart = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The tool runs from the temporary root so its arguments can name the site as "site".
            // A failed chdir or exec exits with 127.
            if (::chdir(root.c_str()) == 0) {
                ::execvp(args[0], args.data());
            }
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        Row p;
        p.kind = name;
        p.files = files.size();
        p.wall = Seconds(peerStart);
        p.user = UserSeconds(usage);
        p.system = SystemSeconds(usage);
        p.dataMb = siteMb;
        p.rssMb = usage.ru_maxrss / 1024.0;  // the whole process: it starts from nothing
        const auto [peerBytes, peerFiles] = SizeOf(output);
        p.outputMb = peerBytes / 1048576.0;
        p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        p.note = p.ok ? "whole process" : "failed with status " + std::to_string(status);
        qv::ZipArchive zip;
        // A zip made by the tool lists folders as entries too, so its count is not directly
        // comparable to the export's.
        if (p.ok && output.extension() == ".zip" && zip.Open(output.string())) {
            p.note += "; " + Grouped(zip.EntryCount()) + " entries, folders included";
        } else if (p.ok && fs::is_directory(output)) {
            p.note += "; " + Grouped(peerFiles) + " files written";
        }
        Clear(output);
        return p;
    };

    // Rounds of every kind, so that the machine's drift falls on all of them;
    // each kind's row is its median round by wall time.
    std::vector<std::string> names;
    for (const std::string& kind : kinds) {
        // Unknown kinds stop the program before anything runs. After folder and zip, their peer
        // tools are added as extra rows.
        static constexpr const char* kKnown[] = {
            "folder", "zip",    "zip-aes",        "mht",  "sitemap", "list", "cache",
            "chm",    "device", "device-batches", "pack", "unpack"};
        if (std::find(std::begin(kKnown), std::end(kKnown), kind) == std::end(kKnown)) {
            std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
            return 2;
        }
        names.push_back(kind);
        if (kind == "folder") {
            names.push_back("cp -r");
        } else if (kind == "zip") {
            names.push_back("zip -r -q");
        }
    }
    std::vector<std::vector<Row>> runs(names.size());
    // Each round runs every kind once, in turn, so slow drift in the machine spreads over all
    // kinds instead of falling on one.
    for (int round = 1; round <= rounds; ++round) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string& name = names[k];
            // The two peer names go to runPeer with their fixed commands; every other name goes to
            // runKind.
            Row r = name == "cp -r"
                        ? runPeer(name, {"cp", "-r", "site", (out / "copy").string()}, out / "copy")
                    : name == "zip -r -q"
                        ? runPeer(name, {"zip", "-r", "-q", (out / "peer.zip").string(), "site"},
                                  out / "peer.zip")
                        : runKind(name);
            std::printf(
                "round %d: %-9s %8.2f s wall, %7.2f + %6.2f s CPU (user + system), %6.1f MB "
                "peak growth, %s\n",
                round, name.c_str(), r.wall, r.user, r.system, r.rssMb, r.note.c_str());
            std::fflush(stdout);
            runs[k].push_back(std::move(r));
        }
    }

    std::printf(
        "\n| kind | files | wall s (median%s) | CPU s, user + system | files/s | MB/s | peak RSS "
        "growth MB "
        "| output MB | open fds | notes |\n|---|---|---|---|---|---|---|---|---|---|\n",
        rounds > 1 ? ", min–max" : "");
    bool allOk = true;
    for (std::vector<Row>& kind : runs) {
        // Each kind's runs are sorted by wall time. The row is the one at index size / 2, which is
        // the upper middle for an even count; for example, four rounds give index 2.
        std::sort(kind.begin(), kind.end(),
                  [](const Row& a, const Row& b) { return a.wall < b.wall; });
        const Row& median = kind[kind.size() / 2];
        std::string walls = Fixed(median.wall, 2);
        if (kind.size() > 1) {
            walls += " (" + Fixed(kind.front().wall, 2) + "–" + Fixed(kind.back().wall, 2) + ")";
        }
        PrintRow(median, walls);
        for (const Row& r : kind) {
            // The exit status reflects every run of every kind, not only the median rows.
            allOk = allOk && r.ok;
        }
    }
    std::printf(
        "\nMB/s: megabytes of saved files read per second; for sitemap and list, of the "
        "output written. Peak RSS growth: the child's peak over its size when it started "
        "(the tree is in it already); for the peers, the whole process's peak. CPU of chm "
        "includes chmcmd's; the device peer's CPU is in the notes, not in the row.\n");
    // Exits with 0 only when all runs passed.
    return allOk ? 0 : 1;
}
