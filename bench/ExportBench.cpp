// Exports of a large saved project, kind by kind. A mirror of N saved files
// (100,000 unless given) laid out like a copy of today's web is written under
// a temporary folder, with a contents tree of one node per file, and every
// export kind runs over it in a child process of its own: each kind's peak
// memory is its own, and its open files are bounded as by `ulimit -n 256`.
// The folder copy is set beside `cp -r` and the zip kind beside `zip -r -q`,
// both over the same download folder.
//
//   build/bench/quarvel_export_bench [FILES] [--rounds R] [--nofile N]
//       [--kinds folder,zip,zip-aes,mht,sitemap,list,cache]
//
// With R rounds every kind runs R times, the rounds one after the other, and
// its row is the median run. The temporary folder is made under $TMPDIR (else
// /tmp) and removed at the end; nothing is written outside it. The files are
// read once before the kinds run, so every kind starts with them in the page
// cache; each kind's output is removed and the disk synced between runs
// (outside the times).
#include <dirent.h>
#include <fcntl.h>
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
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "contents/ContentsTree.h"
#include "export/ProjectExport.h"
#include "export/ZipArchive.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"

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
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t Below(std::uint64_t n) { return n ? Next() % n : 0; }
    std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Below(hi - lo + 1); }
    // Spread evenly over the logarithm: many small, few large.
    std::uint64_t LogBetween(std::uint64_t lo, std::uint64_t hi) {
        const double u = static_cast<double>(Next() >> 11) / 9007199254740992.0;
        return static_cast<std::uint64_t>(
            std::exp(std::log(double(lo)) + u * (std::log(double(hi)) - std::log(double(lo)))));
    }
    void Fill(char* data, std::size_t size) {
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
            total_ += 1.0 / (i + 1);
            cumulative_.push_back(total_);
        }
    }
    const std::string& Pick(Rng& rng) const {
        const double u = static_cast<double>(rng.Next() >> 11) / 9007199254740992.0 * total_;
        const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
        return words_[std::min<std::size_t>(it - cumulative_.begin(), words_.size() - 1)];
    }
    std::string Phrase(Rng& rng, int count) const {
        std::string s;
        for (int i = 0; i < count; ++i) {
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

Pools MakePools(Rng& rng, const Words& words) {
    Pools p;
    while (p.markup.size() < (8u << 20)) {
        switch (rng.Below(6)) {
            case 0:
            case 1: {
                p.markup += "<p>";
                const int n = 20 + static_cast<int>(rng.Below(60));
                for (int i = 0; i < n; ++i) {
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
    const int depth = 1 + m % 7;
    for (int l = 1; l < depth; ++l) {
        path += "/" + std::string(kParts[(m / l + l) % 10]) + "-" + std::to_string(m % (l * 3 + 2));
    }
    return path + "/p" + std::to_string(m);
}

std::string ImagePath(Rng& rng, int i, const char* extension) {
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
    const int large = std::max(1, count / 5000);
    int pages = 0;
    for (int i = 0; i < count; ++i) {
        SavedFile f{Sort::kPage, {}, 0, -1};
        const auto r = i < large ? 1000 : rng.Below(100);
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
            const auto band = rng.Below(100);
            return band < 75   ? rng.LogBetween(1024, 30 << 10)
                   : band < 93 ? rng.Between(30 << 10, 100 << 10)
                               : rng.Between(100 << 10, 300 << 10);
        };
        const std::string n = std::to_string(i);
        switch (f.sort) {
            case Sort::kPage: {
                const int perFolder = 40;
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
    std::vector<char> buffer(256 << 10);
    std::string text;
    for (const SavedFile& f : files) {
        const fs::path file = site / f.relative;
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), std::strerror(errno));
            return false;
        }
        bool ok = true;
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
                const std::string_view magic = f.sort == Sort::kPng    ? kMagic[0]
                                               : f.sort == Sort::kJpg  ? kMagic[1]
                                               : f.sort == Sort::kWebp ? kMagic[2]
                                               : f.sort == Sort::kFont ? kMagic[3]
                                                                       : kMagic[4];
                std::uint64_t left = f.size;
                bool first = true;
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
        if (::close(fd) != 0 || !ok) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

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
    if (!pageFile.empty()) {
        pageNode[0] = tree.AddPageNode(tree.Root());
        set(pageNode[0], pageFile[0]);
    }
    for (std::size_t p = 0; p < pageFile.size(); ++p) {
        for (const int i : owned[p]) {
            set(tree.AddFileNode(pageNode[p]), i);
        }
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
    char reason[600] = {};
};

// Runs `body` in a child process with at most `nofile` open files (0: as
// inherited); false when the child could not be run or died.
template <typename Body>
bool InChild(int nofile, Measure& m, Body body) {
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
        if (nofile > 0) {
            const rlimit limit{static_cast<rlim_t>(nofile), static_cast<rlim_t>(nofile)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        body(result);
        WriteAll(pipeFds[1], reinterpret_cast<const char*>(&result), sizeof result);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::size_t got = 0;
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
    if (got != sizeof m || !WIFEXITED(status)) {
        std::snprintf(m.reason, sizeof m.reason, "the child died (status %d)", status);
        m.ok = false;
    }
    return true;
}

// One export kind through ExportJob, as the program runs it, while a
// watcher thread counts the open files every 10 ms.
void RunKind(const qv::ContentsTree& tree, const qv::ExportRequest& request, Measure& m) {
    m.rssStartKb = StatusKb("VmRSS");
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    qv::ExportJob job(tree, request, nullptr, {});
    job.Start();  // counts the progress range first, as the program does
    std::atomic<bool> done{false};
    std::atomic<int> maxFds{0};
    std::thread watcher([&] {
        while (!done.load()) {
            maxFds.store(std::max(maxFds.load(), OpenFds()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    job.Wait();
    m.wall = Seconds(start);
    done.store(true);
    watcher.join();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    m.user = UserSeconds(after) - UserSeconds(before);
    m.system = SystemSeconds(after) - SystemSeconds(before);
    m.hwmEndKb = StatusKb("VmHWM");
    m.maxFds = maxFds.load();
    const qv::ExportOutcome& outcome = job.Outcome();
    m.ok = outcome.ok;
    m.filesWritten = outcome.filesWritten;
    m.filesSkipped = outcome.filesSkipped;
    std::snprintf(m.reason, sizeof m.reason, "%s %s", outcome.message.c_str(),
                  outcome.reason.c_str());
}

// Bytes and files under `path` (a file or a folder).
std::pair<std::uint64_t, std::uint64_t> SizeOf(const fs::path& path) {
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
    if (::stat(folder.c_str(), &info) == 0 && kind != "tmpfs") {
        const std::string dev = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                                std::to_string(minor(info.st_dev));
        std::error_code ec;
        const fs::path device = fs::canonical(dev, ec);
        std::string rotational = FirstLine("cat " + dev + "/queue/rotational 2>/dev/null");
        if (rotational.empty()) {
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
    double dataMb = 0;  // MB read (copying kinds) or written (describing kinds)
    double rssMb = 0;
    double outputMb = 0;
    int maxFds = 0;
    bool ok = true;
    std::string note;
};

void PrintRow(const Row& r, const std::string& walls) {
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
    fs::remove_all(output, ec);
    ::sync();
}

}  // namespace

int main(int argc, char** argv) {
    int count = 100000;
    int nofile = 256;
    int rounds = 1;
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
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--nofile" && i + 1 < argc) {
            nofile = std::atoi(argv[++i]);
        } else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
            count = std::max(10, std::atoi(arg.c_str()));
        } else {
            std::fprintf(stderr,
                         "usage: %s [FILES] [--kinds folder,zip,zip-aes,mht,sitemap,list,cache] "
                         "[--rounds R] [--nofile N]\n",
                         argv[0]);
            return 2;
        }
    }

    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / "qv-export-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a temporary folder: %s\n", std::strerror(errno));
        return 1;
    }
    const fs::path root = pattern;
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
    const Words words(rng);
    const Pools pools = MakePools(rng, words);
    auto start = Clock::now();
    const std::vector<SavedFile> files = PlanSite(count, rng);
    if (!WriteSite(site, files, rng, words, pools)) {
        return 1;
    }
    std::uint64_t siteBytes = 0;
    for (const SavedFile& f : files) {
        siteBytes += f.size;
    }
    const double writeSeconds = Seconds(start);
    std::uint64_t folders = 0;
    int deepest = 0;
    std::error_code ec;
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
    base.copyProjectFiles = false;  // the downloaded files alone, as `zip -r` of the folder
    base.fields = qv::kFieldUrl | qv::kFieldFileName | qv::kFieldSize | qv::kFieldDate |
                  qv::kFieldTime | qv::kFieldTitle | qv::kFieldLevel | qv::kFieldStatus;
    const double siteMb = siteBytes / 1048576.0;

    // One kind once: its row, its output measured and removed.
    const auto runKind = [&](const std::string& kind) {
        qv::ExportRequest request = base;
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
        } else {
            request.kind = qv::ExportKind::kUrlCache;
            request.target = (out / "cache").string();
        }
        const bool describes = kind == "sitemap" || kind == "list";
        Row r;
        r.kind = kind;
        Measure m;
        if (!InChild(nofile, m, [&](Measure& into) { RunKind(tree, request, into); })) {
            r.ok = false;
            r.note = std::string("cannot run a child: ") + std::strerror(errno);
            return r;
        }
        if (!m.ok && nofile > 0) {
            // Said, and measured again without the bound.
            r.note = "fails with " + std::to_string(nofile) + " open files (" + m.reason +
                     "); without the bound: ";
            Clear(request.target);
            InChild(0, m, [&](Measure& into) { RunKind(tree, request, into); });
        }
        if (!m.ok) {
            r.ok = false;
            r.note += "failed: " + std::string(m.reason);
        }
        const auto [outBytes, outFiles] = SizeOf(request.target);
        if (m.ok && request.kind == qv::ExportKind::kZip) {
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
        Clear(request.target);
        return r;
    };
    // A peer tool over the download folder, run from its parent.
    const auto runPeer = [&](const std::string& name, const std::vector<std::string>& command,
                             const fs::path& output) {
        std::vector<char*> args;
        for (const std::string& word : command) {
            args.push_back(const_cast<char*>(word.c_str()));
        }
        args.push_back(nullptr);
        std::fflush(stdout);
        const auto peerStart = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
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
        if (kind != "folder" && kind != "zip" && kind != "zip-aes" && kind != "mht" &&
            kind != "sitemap" && kind != "list" && kind != "cache") {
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
    for (int round = 1; round <= rounds; ++round) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string& name = names[k];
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
        std::sort(kind.begin(), kind.end(),
                  [](const Row& a, const Row& b) { return a.wall < b.wall; });
        const Row& median = kind[kind.size() / 2];
        std::string walls = Fixed(median.wall, 2);
        if (kind.size() > 1) {
            walls += " (" + Fixed(kind.front().wall, 2) + "–" + Fixed(kind.back().wall, 2) + ")";
        }
        PrintRow(median, walls);
        for (const Row& r : kind) {
            allOk = allOk && r.ok;
        }
    }
    std::printf(
        "\nMB/s: megabytes of saved files read per second; for sitemap and list, of the "
        "output written. Peak RSS growth: the child's peak over its size when it started "
        "(the tree is in it already); for the peers, the whole process's peak.\n");
    return allOk ? 0 : 1;
}
