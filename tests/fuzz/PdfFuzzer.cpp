// libFuzzer target: the PDF extractor over arbitrary bytes (given the "%PDF"
// signature when they lack it, so that every input reaches the scan). Every
// input must end without a crash, a hang or a read out of bounds; each link
// found once; a document is never rewritten; the tree stays consistent.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "FuzzParserSession.h"
#include "parse/Extractors.h"
#include "project/FileExt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    if (!input.starts_with("%PDF")) {
        input.insert(0, "%PDF-1.4\n");
    }
    qv::fuzz::FuzzParserSession f;
    f.settings.linkConversion = qv::kConvertAll;

    std::vector<std::string> links;
    qv::ScanPdf(input, f.scope, links);
    if (std::set<std::string>(links.begin(), links.end()).size() != links.size()) {
        std::abort();
    }

    qv::ContentsNode* node = f.File("doc.pdf", qv::kGroupDocument, qv::kHandlingSpecial);
    std::string body = input;
    f.parser.ParseByType("http://h/d/doc.pdf", "\\tmp\\fuzz\\doc.pdf", node, &body);
    if (body != input || !f.tree.CheckInvariants()) {
        std::abort();
    }
    return 0;
}
