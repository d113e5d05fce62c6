// Writes a MIME HTML archive of saved files for tests that open it in a browser:
//   mht_fixture_writer OUT.mht GROUP:PATH [GROUP:PATH...]
// The first file is a page under the root, the others files under that page;
// GROUP is the file type group (1 HTML, 2 image, 64 other, ...).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "contents/ContentsTree.h"
#include "export/MhtArchive.h"
#include "project/LocalPath.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: mht_fixture_writer OUT.mht GROUP:PATH...\n";
        return 2;
    }
    qv::ContentsTree tree;
    tree.CreateRoot("fixture");
    qv::ContentsNode* page = nullptr;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t colon = arg.find(':');
        if (colon == std::string::npos) {
            std::cerr << "not GROUP:PATH: " << arg << "\n";
            return 2;
        }
        qv::ContentsNode* node = page ? tree.AddFileNode(page) : tree.AddPageNode(tree.Root());
        const std::string path = arg.substr(colon + 1);
        tree.SetTexts(node, "http://fixture.invalid/" + std::to_string(i), qv::InternalPath(path),
                      path);
        node->SetFileType(std::atoi(arg.substr(0, colon).c_str()));
        tree.SetStatus(node, qv::kDownloaded);
        if (!page) {
            page = node;
        }
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    std::string error;
    if (!out || !qv::WriteMhtArchive(tree, out, {}, error)) {
        std::cerr << argv[1] << ": " << (error.empty() ? "cannot be written" : error) << "\n";
        return 1;
    }
    return 0;
}
