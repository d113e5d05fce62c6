// The outcome of one fetched node, decided without touching the tree.
#include "engine/NodeOutcome.h"

#include "address/FilterReason.h"
#include "contents/ContentsNode.h"
#include "engine/Fetcher.h"
#include "project/FileExt.h"

namespace qv {

int StatusOnArrival(bool preview, int fileType) {
    return preview && fileType != kGroupHtml ? kDownloading : kDownloaded;
}

bool ParseWanted(int outcome, bool hasChildren) {
    return outcome == kFetched || outcome == kFromCache || !hasChildren;
}

const char* SavedWord(int outcome) {
    return outcome == kKept ? "Unchanged" : (outcome == kFromCache ? "From cache" : "Done");
}

SavedOutcome DecideSaved(const SavedFacts& facts, const OutcomeRules& rules) {
    SavedOutcome o;
    const bool page = facts.fileType == kGroupHtml;
    if (rules.preview) {
        o.countBytes = true;
        if (page && !rules.keepPreviewHtml) {
            // Scanned for its links only: the preview shows it without its file.
            o.dropFile = true;
            o.status = kDownloading;
        }
        return o;
    }
    const bool kept = !page || (rules.htmlWanted && facts.typeAllowed && facts.sizeRefusal == 0);
    if (!kept) {
        // A page fetched for its links only: it is not kept, and says why.
        o.count = NodeCount::kFilteredOut;
        o.uncountStart = true;
        o.dropFile = true;
        o.status = kFilteredOut;
        o.detail = facts.sizeRefusal != 0 ? facts.sizeRefusal : kReasonFileFilter;
        return o;
    }
    o.countBytes = facts.outcome == kFetched;
    return o;
}

namespace {

// A failure that stays: reported, with its reason, and counted (a refusal
// only when `countRefusal`).
FailedOutcome FinalFailure(const FailedFacts& facts, bool refused, int errorDetail,
                           bool countRefusal) {
    FailedOutcome o;
    o.report = true;
    o.setDetail = true;
    o.keepPartialSize = facts.incomplete;
    if (refused) {
        o.status = kFilteredOut;
        o.detail = facts.refusalReason;
        o.count = countRefusal ? NodeCount::kFilteredOut : NodeCount::kNone;
    } else {
        o.status = kError;
        o.detail = errorDetail;
        o.count = NodeCount::kFailed;
    }
    return o;
}

}  // namespace

FailedOutcome DecideFailed(const FailedFacts& facts, const OutcomeRules& rules) {
    FailedOutcome o;
    const bool refused = facts.outcome == kNotFetched;
    if (refused && facts.refusalReason == 0) {
        // The disk space limit, which ends the download: nothing is wrong with
        // the file, and the next download (with room) takes it.
        o.status = kPending;
        return o;
    }
    if (!facts.retryWanted) {
        if (facts.aborted) {
            // A stop: an incomplete file stays incomplete, anything else is
            // fetched by the next download.
            if (facts.incomplete) {
                o.status = kError;
                o.setDetail = true;
                o.detail = kIncompleteDownload;
                o.keepPartialSize = true;
            } else {
                o.status = kPending;
            }
            return o;
        }
        // A node filtered out already is not counted again.
        return FinalFailure(facts, refused, facts.error, facts.status != kFilteredOut);
    }
    if (facts.attempts < rules.retries) {
        // Tried again; halfway through its attempts without the trailing separator.
        o.retry = true;
        o.trimSeparator = facts.attempts >= rules.retries / 2;
        o.markSelected = MarkedOnly(rules.mode);
        o.setDetail = facts.incomplete;
        o.detail = kIncompleteDownload;
        // Failed-only and incomplete-only downloads take Error nodes only.
        o.status = MarkedOnly(rules.mode) && rules.mode != kSelectedOnly ? kError : kPending;
        return o;
    }
    // Its attempts are used up.
    return FinalFailure(facts, refused, facts.incomplete ? kIncompleteDownload : facts.error, true);
}

}  // namespace qv
