// libFuzzer target: the byte scan of Flash video over arbitrary bytes. Every
// input must end without a crash, a hang or a read out of bounds, and every
// link found must be the text at its place, in order, of bounded length.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "parse/FlashLinks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    qv::FlashScanRules rules;
    rules.extensions = {"htm", "flv", "mp3", "jpg"};
    rules.isLink = [](std::string_view text) { return text.find(' ') == std::string_view::npos; };
    std::size_t end = 0;
    for (const qv::FlashLink& link : qv::ScanFlashBytes(bytes, rules)) {
        if (link.offset < end || link.length == 0 || link.length > qv::kMaxFlashCandidate + 8 ||
            link.offset + link.length > size ||
            bytes.substr(link.offset, link.length) != link.text || link.rewritable) {
            std::abort();
        }
        end = link.offset + link.length;
    }
    return 0;
}
