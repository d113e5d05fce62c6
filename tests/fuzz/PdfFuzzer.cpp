// libFuzzer target: the PDF extractor over arbitrary bytes (given the "%PDF"
// signature when they lack it, so that every input reaches the scan). Every
// input must end without a crash, a hang or a read out of bounds; each link
// found once; a document is never rewritten; the tree stays consistent.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "contents/ContentsTree.h"
#include "parse/Extractors.h"
#include "parse/HtmlScanner.h"
#include "project/FileExt.h"
#include "project/ProjectSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    if (!input.starts_with("%PDF")) {
        input.insert(0, "%PDF-1.4\n");
    }
    qv::ProjectSettings settings;
    settings.linkConversion = qv::kConvertAll;
    qv::SessionFolders folders;
    folders.SetLocalRoot("\\tmp\\fuzz\\");
    folders.SetCurrentBaseFolder("http://h/d/");
    qv::LocalFileMap map(settings, folders);
    qv::DownloadScope scope(settings, folders);

    std::vector<std::string> links;
    qv::ScanPdf(input, scope, links);
    if (std::set<std::string>(links.begin(), links.end()).size() != links.size()) {
        std::abort();
    }

    qv::ContentsTree tree;
    tree.CreateRoot("fuzz");
    qv::ContentsNode* node = tree.AddPageNode(tree.Root());
    tree.SetTexts(node, "http://h/d/doc.pdf", "\\tmp\\fuzz\\doc.pdf", "doc.pdf");
    node->SetFileType(qv::kGroupDocument);
    node->SetTypeHandling(qv::kHandlingSpecial);
    node->level = 0;
    std::mutex treeLock;
    qv::ParseSession session(settings, tree, treeLock, scope, map);
    qv::HtmlScanner parser(session);
    std::string body = input;
    parser.ParseByType("http://h/d/doc.pdf", "\\tmp\\fuzz\\doc.pdf", node, &body);
    if (body != input || !tree.CheckInvariants()) {
        std::abort();
    }
    return 0;
}
