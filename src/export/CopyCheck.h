// Whether a downloaded copy is whole: every link of every saved page and
// style sheet is read (by a reader of its own, so that links the download's
// scanner did not see are found too) and resolved against the saved files.
// A link that does not lead to a saved file is explained by the contents
// tree: the node it names, its status and the reason it was filtered out or
// failed, or that no node names it at all.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace qv {

class ContentsTree;

// Why links do not resolve, one group per cause.
enum class LinkCause : int {
    kFilteredOut,       // its node was not downloaded: a rule or limit kept it out
    kFailed,            // its node failed
    kNotYet,            // its node waits for a download
    kFileGone,          // its node was downloaded, but its file is not there
    kNotMadeLocal,      // a full address of a file the copy has
    kNeverSeen,         // no node names it: the scanner did not read it
    kRootRelative,      // "/path": no meaning in a copy on disk
    kProtocolRelative,  // "//host/path": no meaning in a copy on disk
};

struct UnresolvedLink {
    std::string page;     // the saved file holding it
    std::string link;     // as written there
    std::string address;  // the address it stands for, when known
    LinkCause cause = LinkCause::kNeverSeen;
    std::string status;  // the node's status text (empty without a node)
    std::string reason;  // why it was filtered out or failed
};

struct CopyCheckReport {
    std::size_t pages = 0;        // saved pages read
    std::size_t styleSheets = 0;  // saved style sheets read
    std::size_t links = 0;        // links counted (not mailto:, javascript:, data:, #...)
    std::size_t local = 0;        // links that lead to a saved file
    std::vector<UnresolvedLink> unresolved;
    std::vector<std::string> missingFiles;  // downloaded, and no longer on disk

    bool Whole() const { return unresolved.empty() && missingFiles.empty(); }
    double LocalShare() const { return links == 0 ? 1.0 : double(local) / double(links); }
};

// Reads the saved pages and style sheets of the tree's downloaded nodes.
CopyCheckReport CheckCopy(ContentsTree& tree);

std::string_view LinkCauseText(LinkCause cause);

// The report for a person: counts, then the causes with the statuses and
// reasons of their links (and a few examples each), then the pages with the
// most links that do not resolve.
void PrintCopyCheck(const CopyCheckReport& report, std::ostream& out);
// The same as one JSON object, for scripts.
void PrintCopyCheckJson(const CopyCheckReport& report, std::ostream& out);

// The links of a saved page or style sheet as written in it (for tests).
std::vector<std::string> SavedPageLinks(const std::string& text);
std::vector<std::string> SavedStyleSheetLinks(const std::string& text);

}  // namespace qv
