// libFuzzer target: the Flash movie reader over arbitrary bytes. Every input
// must end without a crash, a hang or a read out of bounds; every link found
// must be the text at its place; and a movie read whole, its rewritable links
// replaced by longer and by shorter texts, must read back whole with every
// length agreeing with its bytes and the same number of tags.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "parse/FlashLinks.h"

namespace {

constexpr std::size_t kMaxBytes = std::size_t{4} << 20;

qv::FlashScanRules Rules() {
    qv::FlashScanRules rules;
    rules.extensions = {"htm", "html", "gif", "jpg", "swf", "php"};
    rules.isLink = [](std::string_view text) {
        return !text.empty() && text.front() != '_' && text.find(' ') == std::string_view::npos;
    };
    return rules;
}

std::uint32_t FileLength(const std::string& movie) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(movie[4 + static_cast<std::size_t>(i)]);
    }
    return value;
}

void CheckLinks(const qv::SwfScan& scan) {
    std::size_t end = 0;
    for (const qv::FlashLink& link : scan.links) {
        if (link.offset < end || link.offset + link.length > scan.movie.size() ||
            scan.movie.compare(link.offset, link.length, link.text) != 0) {
            std::abort();
        }
        end = link.offset + link.length;
    }
}

void RewriteAndCheck(const qv::SwfScan& scan, const qv::FlashScanRules& rules, bool longer) {
    std::vector<std::string> replacements;
    for (const qv::FlashLink& link : scan.links) {
        replacements.push_back(longer ? "local/copy/of/" + link.text
                                      : link.text.substr(link.text.size() / 2));
    }
    std::string output;
    std::string error;
    bool changed = false;
    if (!qv::RewriteSwf(scan, replacements, output, error, &changed)) {
        if (error.find("would not fit") == std::string::npos) {
            std::abort();
        }
        return;
    }
    if (!changed) {
        return;
    }
    const qv::SwfScan again = qv::ScanSwf(output, rules, 2 * kMaxBytes);
    if (!again.error.empty() || again.tags.size() != scan.tags.size() || again.compressed) {
        std::abort();
    }
    // The header's length is the movie's true one after a rewrite.
    if (FileLength(again.movie) != again.movie.size()) {
        std::abort();
    }
    CheckLinks(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const qv::FlashScanRules rules = Rules();
    const qv::SwfScan scan = qv::ScanSwf(file, rules, kMaxBytes);
    if (scan.movie.size() > kMaxBytes) {
        std::abort();
    }
    CheckLinks(scan);
    if (scan.error.empty()) {
        RewriteAndCheck(scan, rules, true);
        RewriteAndCheck(scan, rules, false);
    }
    return 0;
}
