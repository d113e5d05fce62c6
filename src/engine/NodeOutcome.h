// The bookkeeping of one fetched node as a pure function of what the fetch
// left: the node's new status and detail, which counter it joins, and whether
// its file stays. The session applies the decisions to the tree and the disk.
#pragma once

#include <cstdint>

#include "contents/StartMode.h"

namespace qv {

// The session counter a node's outcome joins.
enum class NodeCount { kNone, kDownloaded, kFilteredOut, kFailed };

// The session's rules for the outcomes.
struct OutcomeRules {
    bool preview = false;
    bool keepPreviewHtml = false;  // a preview keeps the pages it scanned
    bool htmlWanted = true;        // the project's file types hold HTML
    int retries = 0;
    StartMode mode = kNewDownload;
};

// The status a fetched and saved file takes before its page is parsed: a
// preview fetches files other than pages only to show them.
int StatusOnArrival(bool preview, int fileType);
// A file already saved whose parse can be skipped: unchanged (or refused) and
// its links already in the tree.
bool ParseWanted(int outcome, bool hasChildren);
// The status word of a worker line for a saved file.
const char* SavedWord(int outcome);

// A saved file after its page was parsed.
struct SavedFacts {
    int outcome = 0;   // a FetchOutcome
    int fileType = 0;  // the node's file type group
    bool typeAllowed = true;
    int sizeRefusal = 0;  // the size limits' reason against a page, 0 none
};
struct SavedOutcome {
    NodeCount count = NodeCount::kDownloaded;
    bool countBytes = false;  // its bytes join the project's and the session's
    bool uncountStart = false;
    // The file is deleted and the node forgets it; then `status` and (when
    // nonzero) `detail` are the node's.
    bool dropFile = false;
    int status = 0;
    int detail = 0;
};
SavedOutcome DecideSaved(const SavedFacts& facts, const OutcomeRules& rules);

// A fetch that did not save its file.
struct FailedFacts {
    bool retryWanted = false;
    bool aborted = false;     // ended by a stop: not a failure of the node
    bool incomplete = false;  // the file holds only part of the body
    int outcome = 0;          // a FetchOutcome
    int error = 0;            // the fetch's error code
    int refusalReason = 0;    // why a limit refused it (with kNotFetched)
    int attempts = 0;         // the node's, before this fetch
    int status = 0;           // the node's, before this fetch
};
struct FailedOutcome {
    NodeCount count = NodeCount::kNone;
    bool report = false;  // a report row with the error
    int status = 0;
    bool setDetail = false;
    int detail = 0;
    bool keepPartialSize = false;  // the node's size is what the partial file holds
    // Tried again later: one attempt more, at least 500 ms from now.
    bool retry = false;
    bool trimSeparator = false;  // the address loses a trailing separator
    bool markSelected = false;   // a marked-only download keeps it wanted
};
FailedOutcome DecideFailed(const FailedFacts& facts, const OutcomeRules& rules);

}  // namespace qv
