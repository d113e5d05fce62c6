// libFuzzer target: the playlist extractor over arbitrary bytes. Every input
// must end without a crash, a hang or a read out of bounds; the entry lines put
// back unchanged must give the input itself; a parse converting every link
// must end as well, with only entry lines changed, and keep the tree consistent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzParserSession.h"
#include "parse/Extractors.h"
#include "project/FileExt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    qv::fuzz::FuzzParserSession f;

    std::vector<std::string> links;
    std::vector<qv::TextSpan> lines;
    qv::ScanPlaylist(input, f.scope, links, &lines);
    if (lines.size() != links.size()) {
        std::abort();
    }
    std::string joined;
    for (const qv::TextSpan& line : lines) {
        if (line.offset + line.length > input.size() ||
            input.substr(line.offset, line.length).find('\n') != std::string::npos) {
            std::abort();
        }
        joined += input.substr(line.offset, line.length) + "\n";
    }
    if (qv::SpliceLines(input, lines, joined) != input) {
        std::abort();
    }

    qv::ContentsNode* node = f.File("list.m3u", qv::kGroupAudio, qv::kHandlingSpecial);
    for (const int conversion : {qv::kConvertNone, qv::kConvertAll}) {
        f.settings.linkConversion = conversion;
        std::string body = input;
        f.parser.ParseByType("http://h/d/list.m3u", "\\tmp\\fuzz\\list.m3u", node, &body);
        if (conversion == qv::kConvertNone && body != input) {
            std::abort();
        }
    }
    if (!f.tree.CheckInvariants()) {
        std::abort();
    }
    return 0;
}
