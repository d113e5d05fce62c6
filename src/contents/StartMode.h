// How a download starts on a project's contents tree: afresh, where the last
// one left off, or over the marked nodes only. The values are bits, so a set
// of them says which modes a start may offer.
#pragma once

namespace qv {

enum StartMode : int {
    kNewDownload = 1,       // the start addresses, the tree made anew or reset
    kContinueDownload = 2,  // Pending and Outdated nodes, where the last download stopped
    kSelectedOnly = 4,      // the nodes marked Selected
    kFailedOnly = 8,        // Error nodes, marked Selected at the start
    kIncompleteOnly = 16,   // Error nodes of an incomplete transfer, marked likewise
};

// The modes that fetch only the marked nodes: no scope tests, no limits, and
// the count of files is the one they start with.
constexpr bool MarkedOnly(int mode) {
    return mode == kSelectedOnly || mode == kFailedOnly || mode == kIncompleteOnly;
}

}  // namespace qv
