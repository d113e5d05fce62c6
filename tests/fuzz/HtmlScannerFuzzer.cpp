// libFuzzer target: the HTML scanner over arbitrary bytes. Every input must end
// without a crash, a hang or a read out of bounds; the tree must stay
// consistent; with link conversion off the output must be the page itself,
// unless a BASE tag was turned into a comment; and a second scan converting
// every link must end as well.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "contents/ContentsTree.h"
#include "parse/HtmlScanner.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/ProjectSettings.h"

namespace {

// Every link whose name gives no type is a page by the server's word, so that
// the links asked about take the same way as the others.
class PageTypes : public qv::TypeQuery {
  public:
    int QueryType(std::string_view, int& handling) override {
        handling = qv::kHandlingUsual;
        return qv::kGroupHtml;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    qv::ProjectSettings settings;
    settings.htmlForms = 1;
    settings.htmlLogin = 1;
    settings.userId = "joe";
    settings.password = "pw";
    qv::SessionFolders folders;
    folders.SetLocalRoot("\\tmp\\fuzz\\");
    folders.SetCurrentBaseFolder("http://h/d/");
    qv::LocalFileMap map(settings, folders);
    qv::DownloadScope scope(settings, folders);
    qv::ContentsTree tree;
    tree.CreateRoot("fuzz");
    qv::ContentsNode* node = tree.AddPageNode(tree.Root());
    tree.SetTexts(node, "http://h/d/index.htm", {}, "index.htm");
    node->SetFileType(1);
    node->level = 0;
    node->dirDistance = 0;
    std::mutex treeLock;
    qv::ParseSession session(settings, tree, treeLock, scope, map);
    PageTypes types;
    session.typeQuery = &types;
    qv::HtmlScanner parser(session);

    const auto scan = [&](int linkConversion) {
        settings.linkConversion = linkConversion;
        qv::ParseContext context;
        context.pageAddress = "http://h/d/index.htm";
        context.pageNode = node;
        context.base = qv::BaseDirectory(context.pageAddress);
        context.convert = true;
        return parser.ScanText(page, context);
    };
    const std::string output = scan(0);
    const bool utf16 = page.find('\0') != std::string_view::npos;
    if (!utf16 && qv::FindNoCase(page, "<BASE") == std::string_view::npos && output != page) {
        std::abort();
    }
    scan(2);
    if (!tree.CheckInvariants()) {
        std::abort();
    }
    return 0;
}
