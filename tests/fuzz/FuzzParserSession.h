// What a parser fuzz target needs of a download session: settings, the
// folders (a download folder and a start folder), the mapping and the scope,
// a contents tree with its root, and the parser over them.
#pragma once

#include <mutex>
#include <string>

#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "address/SessionFolders.h"
#include "contents/ContentsTree.h"
#include "parse/HtmlScanner.h"
#include "project/ProjectSettings.h"

namespace qv::fuzz {

// The folders are set before the mapping and the scope that read them are made.
struct FuzzFolders {
    FuzzFolders() {
        folders.SetLocalRoot("\\tmp\\fuzz\\");
        folders.SetCurrentBaseFolder("http://h/d/");
    }
    SessionFolders folders;
};

struct FuzzParserSession : FuzzFolders {
    FuzzParserSession() { tree.CreateRoot("fuzz"); }

    // A page node of the root for the file `name` of the start folder.
    ContentsNode* File(const std::string& name, int fileType, int handling) {
        ContentsNode* node = tree.AddPageNode(tree.Root());
        tree.SetTexts(node, "http://h/d/" + name, "\\tmp\\fuzz\\" + name, name);
        node->SetFileType(fileType);
        node->SetTypeHandling(handling);
        node->level = 0;
        return node;
    }

    ProjectSettings settings;
    LocalFileMap map{settings, folders};
    DownloadScope scope{settings, folders};
    ContentsTree tree;
    std::mutex treeLock;
    ParseSession session{settings, tree, treeLock, scope, map};
    HtmlScanner parser{session};
};

}  // namespace qv::fuzz
