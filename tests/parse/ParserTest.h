// What a parser needs of a download session, for the parser tests: settings,
// folders, mapping, scope, a contents tree with its locks, and the parser.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "address/SessionFolders.h"
#include "contents/ContentsTree.h"
#include "parse/HtmlScanner.h"
#include "project/ProjectSettings.h"

namespace qv::test {

class ParserTest : public testing::Test {
  protected:
    ProjectSettings settings_;
    SessionFolders folders_;
    LocalFileMap map_{settings_, folders_};
    DownloadScope scope_{settings_, folders_};
    ContentsTree tree_;
    std::mutex treeLock_;
    ParseSession session_{settings_, tree_, treeLock_, scope_, map_};
    HtmlScanner parser_{session_};
};

}  // namespace qv::test
