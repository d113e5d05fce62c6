// Which start modes a project offers after its last download, and what each
// mode does to the contents tree before the download walks it.
#pragma once

#include <string_view>

#include "contents/ContentsTree.h"
#include "contents/StartMode.h"

namespace qv {

// The start modes offered (a set of StartMode bits) and the default; `ask` is
// false when only a new download makes sense.
struct StartChoices {
    int enabled = kNewDownload;
    int preselected = kNewDownload;
    bool ask = false;
};

// A download stopped (or saved while it ran) may be continued.
bool MayContinue(int lastDownloadType);
// The mode a start takes without asking (a batch, "-D", a scheduled start).
StartMode StartModeByOutcome(int lastDownloadType);
// The modes to offer by the last outcome and the tree's statistics.
StartChoices StartChoicesFor(int lastDownloadType, const ProjectStatistics& statistics);
// The number of files a download in `mode` starts with.
int FilesTotalFor(StartMode mode, const ProjectStatistics& statistics, int nodeCount);

// Readies the tree (or `branch`) for a download in `mode`. A new download
// makes the tree anew when `makeAnew`, else resets every node.
void PrepareTree(ContentsTree& tree, StartMode mode, ContentsNode* branch, bool makeAnew,
                 std::string_view title);

}  // namespace qv
