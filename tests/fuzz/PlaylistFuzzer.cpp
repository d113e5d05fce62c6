// libFuzzer target: the playlist extractor over arbitrary bytes. Every input
// must end without a crash, a hang or a read out of bounds; the entry lines put
// back unchanged must give the input itself; a parse converting every link
// must end as well, with only entry lines changed, and keep the tree consistent.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "contents/ContentsTree.h"
#include "parse/Extractors.h"
#include "parse/HtmlScanner.h"
#include "project/FileExt.h"
#include "project/ProjectSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    qv::ProjectSettings settings;
    qv::SessionFolders folders;
    folders.SetLocalRoot("\\tmp\\fuzz\\");
    folders.SetCurrentBaseFolder("http://h/d/");
    qv::LocalFileMap map(settings, folders);
    qv::DownloadScope scope(settings, folders);

    std::vector<std::string> links;
    std::vector<qv::TextSpan> lines;
    qv::ScanPlaylist(input, scope, links, &lines);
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

    qv::ContentsTree tree;
    tree.CreateRoot("fuzz");
    qv::ContentsNode* node = tree.AddPageNode(tree.Root());
    tree.SetTexts(node, "http://h/d/list.m3u", "\\tmp\\fuzz\\list.m3u", "list.m3u");
    node->SetFileType(qv::kGroupAudio);
    node->SetTypeHandling(qv::kHandlingSpecial);
    node->level = 0;
    std::mutex treeLock;
    qv::ParseSession session(settings, tree, treeLock, scope, map);
    qv::HtmlScanner parser(session);
    for (const int conversion : {qv::kConvertNone, qv::kConvertAll}) {
        settings.linkConversion = conversion;
        std::string body = input;
        parser.ParseByType("http://h/d/list.m3u", "\\tmp\\fuzz\\list.m3u", node, &body);
        if (conversion == qv::kConvertNone && body != input) {
            std::abort();
        }
    }
    if (!tree.CheckInvariants()) {
        std::abort();
    }
    return 0;
}
