// Start modes: the choice offered after a download, and the tree made ready.
#include "engine/StartModes.h"

#include "project/ProjectSettings.h"

namespace qv {

bool MayContinue(int lastDownloadType) {
    return lastDownloadType == kLastDownloadStopped || lastDownloadType == kLastDownloadRunning;
}

StartMode StartModeByOutcome(int lastDownloadType) {
    return MayContinue(lastDownloadType) ? kContinueDownload : kNewDownload;
}

StartChoices StartChoicesFor(int lastDownloadType, const ProjectStatistics& statistics) {
    StartChoices choices;
    const bool mayContinue = MayContinue(lastDownloadType) || statistics.waiting;
    if (!mayContinue && statistics.selected == 0 && statistics.errors == 0 &&
        statistics.incomplete == 0) {
        return choices;
    }
    choices.ask = true;
    choices.enabled |= mayContinue ? kContinueDownload : 0;
    choices.enabled |= statistics.selected > 0 ? kSelectedOnly : 0;
    choices.enabled |= statistics.errors > 0 ? kFailedOnly : 0;
    choices.enabled |= statistics.incomplete > 0 ? kIncompleteOnly : 0;
    choices.preselected = (choices.enabled & kSelectedOnly)       ? kSelectedOnly
                          : (choices.enabled & kContinueDownload) ? kContinueDownload
                                                                  : kNewDownload;
    return choices;
}

int FilesTotalFor(StartMode mode, const ProjectStatistics& statistics, int nodeCount) {
    switch (mode) {
        case kSelectedOnly:
            return statistics.selected;
        case kFailedOnly:
            return statistics.errors;
        case kIncompleteOnly:
            return statistics.incomplete;
        case kNewDownload:
        case kContinueDownload:
            break;
    }
    return nodeCount + 1;
}

void PrepareTree(ContentsTree& tree, StartMode mode, ContentsNode* branch, bool makeAnew,
                 std::string_view title) {
    switch (mode) {
        case kNewDownload:
            if (makeAnew) {
                tree.CreateRoot(title);
            } else {
                tree.ResetAll(kPending, branch);
            }
            break;
        case kContinueDownload:
            tree.ResetStatus(kDownloading, kPending, branch);
            tree.ResetIncomplete(kPending, kMarkNone, branch);
            break;
        case kFailedOnly:
            tree.MarkStatus(kError, kMarkSelected, branch);
            tree.ResetIncomplete(kError, kMarkNone, branch);
            break;
        case kIncompleteOnly:
            tree.ResetIncomplete(kError, kMarkSelected, branch);
            break;
        case kSelectedOnly:
            break;
    }
}

}  // namespace qv
