// The download's work list: the nodes a download still wants, in walk order,
// handed out by NextToDownload; status changes keep it in step.
#include "contents/ContentsTree.h"
#include "contents/ContentsTreeParts.h"

namespace qv {

namespace {

// Tag kept in each node's walkSet_ saying which of the two walk sets holds it, so LeaveWalkSet
// erases it from the right one; kInNone means it is in neither.
enum WalkSetId : std::uint8_t { kInNone = 0, kInUntested = 1, kInWaiting = 2 };

}  // namespace

void ContentsTree::SetStatus(ContentsNode* node, int status) {
    ChangeState(node, status, node->mark_, node->statusDetail_);
}

void ContentsTree::SetMark(ContentsNode* node, int mark) {
    ChangeState(node, node->status_, mark, node->statusDetail_);
}

void ContentsTree::SetStatusDetail(ContentsNode* node, int detail) {
    ChangeState(node, node->status_, node->mark_, detail);
}

// Every status, mark or detail change goes through here. While a walk runs, the node is requeued
// so that its place in the untested set matches Wanted under the new state. A node waiting as not
// ready goes back to untested and is tested again.
void ContentsTree::ChangeState(ContentsNode* node, int status, int mark, int detail) {
    node->status_ = static_cast<std::uint8_t>(status);
    node->mark_ = static_cast<std::uint16_t>(mark);
    node->statusDetail_ = static_cast<std::uint16_t>(detail & 0xFFFF);
    if (walking_) {
        Requeue(node);
    }
}

// ---------------------------------------------------------------- the download's walk

bool ContentsTree::Wanted(const ContentsNode* node) const {
    // The root is never downloaded, whatever the walk type.
    if (node == root_ || node->kind_ == kKindRoot) {
        return false;
    }
    // For example, a kFailedOnly walk wants a node only if its status is kError and it is
    // selected; a kPending node is not wanted there.
    switch (config_.type) {
        case kNewDownload:
        case kContinueDownload:
            return node->status_ == kPending || node->status_ == kOutdated;
        case kSelectedOnly:
            return node->mark_ == kMarkSelected;
        case kFailedOnly:
            return node->status_ == kError && node->mark_ == kMarkSelected;
        case kIncompleteOnly:
            return node->status_ == kError && node->StatusDetail() == kIncompleteDownload &&
                   node->mark_ == kMarkSelected;
    }
    // Reached only for a type the switch does not list.
    return false;
}

// The node itself is the set's element, so iterator_to finds its position without a search.
// Calling this on a node in neither set only resets the tag.
void ContentsTree::LeaveWalkSet(ContentsNode* node) {
    switch (node->walkSet_) {
        case kInUntested:
            untested_->erase(untested_->iterator_to(*node));
            break;
        case kInWaiting:
            waiting_->erase(waiting_->iterator_to(*node));
            break;
        default:
            break;
    }
    node->walkSet_ = kInNone;
}

// Leaving first keeps each node in at most one set and never inserted twice. Nodes without a
// parent are not queued. workEntries_ counts insertions only and is not lowered on removal.
void ContentsTree::Requeue(ContentsNode* node) {
    LeaveWalkSet(node);
    if (walking_ && node->parent_ && Wanted(node)) {
        untested_->insert(*node);
        node->walkSet_ = kInUntested;
        workEntries_.fetch_add(1, std::memory_order_relaxed);
    }
}

void ContentsTree::BeginWalk(const WalkConfig& config) {
    EndWalk();
    config_ = config;
    branchMode_ = config.branch != nullptr;
    // Both sets share one order, so a node of one can be compared with a node of the other.
    const WalkOrder order{config.method == 0};
    untested_ = std::make_unique<WalkSet>(order);
    waiting_ = std::make_unique<WalkSet>(order);
    walking_ = true;
    cursor_ = nullptr;
    if (!root_) {
        return;
    }
    // walking_ is already true here, so Requeue queues every wanted node below the root, in
    // pre-order.
    for (ContentsNode* x = root_->firstChild_; x; x = NextPreOrder(x, root_)) {
        Requeue(x);
    }
}

void ContentsTree::EndWalk() {
    for (WalkSet* set : {untested_.get(), waiting_.get()}) {
        // Resetting the tags keeps a later LeaveWalkSet from erasing nodes out of a set that no
        // longer holds them.
        set->clear_and_dispose([](ContentsNode* n) { n->walkSet_ = kInNone; });
    }
    walking_ = false;
}

void ContentsTree::Take(ContentsNode* node, bool deferred) {
    int mark = node->mark_;
    // Marked-only walks drop the mark on taking. Otherwise an included mark is dropped when the
    // node was deferred, the walk is limited to the start folder, or a branch is set.
    if (MarkedOnly(config_.type)) {
        mark = kMarkNone;
    } else if ((deferred || config_.belowStartDirOnly || branchMode_) && mark == kMarkIncluded) {
        mark = kMarkNone;
    }
    // kDownloading goes through ChangeState, so the node is requeued under its new state and, for
    // new or continued downloads, no longer wanted.
    ChangeState(node, kDownloading, mark, node->statusDetail_);
}

ContentsNode* ContentsTree::NextToDownload(WalkPolicy& policy) {
    if (!walking_ || !root_ || (config_.method != 0 && config_.method != 1)) {
        return nullptr;
    }
    // Method 1 starts each call from the root; method 0 resumes at the cursor left by the last
    // call.
    if (config_.method == 1 || !cursor_) {
        cursor_ = root_;
    }
    ContentsNode* const start = cursor_;

    // Test the untested wanted nodes from the cursor on, in walk order, up to the
    // first one that is ready. Accepted nodes that are not ready wait in their own set.
    ContentsNode* taken = nullptr;
    // Each tested node is erased before its test, so it is not met twice in this loop. A refused
    // node becomes kFilteredOut through ChangeState and is requeued only if still wanted.
    for (auto it = untested_->lower_bound(*start); it != untested_->end();) {
        ContentsNode* node = &*it;
        it = untested_->erase(it);
        node->walkSet_ = kInNone;

        if (!MarkedOnly(config_.type)) {
            bool included = false;
            int reason = policy.ScopeRefusal(*node, &included);
            if (included) {
                node->mark_ = kMarkIncluded;
            }
            if (reason == 0 && config_.belowStartDirOnly && node->dirDistance < 0 &&
                node->mark_ != kMarkIncluded && !policy.OffsiteException(*node)) {
                reason = kReasonOutsideStartDir;
            }
            if (reason != 0) {
                ChangeState(node, kFilteredOut, node->mark_, reason);
                ++refused_;
                continue;
            }
            // The node is left in no set, so this walk does not offer it again unless its state
            // changes.
            if (!config_.belowStartDirOnly && branchMode_ && !IsInside(node, config_.branch)) {
                continue;  // outside the branch: passed over for this download
            }
        }
        if (policy.Ready(*node)) {
            taken = node;
            break;
        }
        // Ready may have changed the node and so requeued it into untested. Leaving here keeps it
        // in the waiting set only.
        LeaveWalkSet(node);  // in case the policy changed the node after all
        waiting_->insert(*node);
        node->walkSet_ = kInWaiting;
    }
    // The first accepted node met before it was the deferred one.
    const auto waitingIt = waiting_->lower_bound(*start);
    ContentsNode* deferred = waitingIt == waiting_->end() ? nullptr : &*waitingIt;
    // If the taken node comes first in walk order, nothing was passed over before it and no node
    // is deferred.
    if (deferred && taken && waiting_->key_comp()(*taken, *deferred)) {
        deferred = nullptr;
    }
    if (taken) {
        Take(taken, false);
        // For example, from cursor A: B is not ready and waits, and C is taken. B lies before C,
        // so the cursor stays at A and the next call meets B again.
        cursor_ = deferred ? start : taken;
        return taken;
    }
    if (deferred) {
        // No node was ready, so the first waiting one is taken all the same.
        Take(deferred, true);
        cursor_ = deferred;
        return deferred;
    }
    // Nothing left from the start on: the next call begins at the root.
    cursor_ = nullptr;
    return nullptr;
}

// ---------------------------------------------------------------- resets and statistics

void ContentsTree::ResetAll(int status, ContentsNode* branch) {
    ForEachIn(branch, [&](ContentsNode* n) {
        int to = status;
        // Status 0 recomputes each node: downloaded becomes outdated, any other becomes pending,
        // and attempts are reset.
        if (status == 0) {
            to = n->status_ == kDownloaded ? kOutdated : kPending;
            n->attempts_ = 0;
        }
        ChangeState(n, to, n->mark_, n->statusDetail_);
    });
}

void ContentsTree::ResetStatus(int from, int to, ContentsNode* branch) {
    ForEachIn(branch, [&](ContentsNode* n) {
        // Resetting from kDownloading also takes filtered-out nodes.
        if (n->status_ == from || (from == kDownloading && n->status_ == kFilteredOut)) {
            if (to == 0) {
                n->attempts_ = 0;
            }
            ChangeState(n, to, n->mark_, n->statusDetail_);
        }
    });
}

void ContentsTree::MarkStatus(int status, int mark, ContentsNode* branch) {
    ForEachIn(branch, [&](ContentsNode* n) {
        if (n->status_ == status) {
            // The status is kept; only the mark changes, with attempts cleared.
            n->attempts_ = 0;
            ChangeState(n, n->status_, mark, n->statusDetail_);
        }
    });
}

void ContentsTree::ResetIncomplete(int status, int mark, ContentsNode* branch) {
    ForEachIn(branch, [&](ContentsNode* n) {
        // Only errors whose detail says incomplete; the detail itself is kept.
        if (n->status_ == kError && n->StatusDetail() == kIncompleteDownload) {
            n->attempts_ = 0;
            ChangeState(n, status, mark, n->statusDetail_);
        }
    });
}

ProjectStatistics ContentsTree::Statistics(WalkPolicy* scope) const {
    ProjectStatistics s;
    if (!root_) {
        return s;
    }
    for (ContentsNode* n = root_->firstChild_; n; n = NextPreOrder(n, root_)) {
        const bool selected = n->mark_ == kMarkSelected;
        const bool error = n->status_ == kError;
        // A selected error node counts as selected only, not as an error.
        if (selected) {
            ++s.selected;
        } else if (error && n->StatusDetail() == kIncompleteDownload) {
            ++s.incomplete;
        } else if (error) {
            ++s.errors;
        }
        if (n->status_ == kDownloaded) {
            ++s.downloaded;
            s.downloadedBytes += n->size;
        }
        // Once waiting is set, the check stops running, so ScopeRefusal is called only until the
        // first node found waiting.
        if (!s.waiting && !selected && !error && n->status_ != kDownloaded &&
            n->status_ != kFilteredOut && (!scope || scope->ScopeRefusal(*n, nullptr) == 0)) {
            s.waiting = true;
        }
    }
    return s;
}

BranchStatistics ContentsTree::Statistics(const ContentsNode* branch) const {
    BranchStatistics s;
    for (const ContentsNode* n = branch; n; n = NextPreOrder(n, branch)) {
        // The branch node itself is counted unless it is the root.
        if (n == root_) {
            continue;
        }
        ++s.nodes;
        if (n->status_ == kDownloaded) {
            ++s.downloaded;
            s.downloadedBytes += n->size;
        } else if (n->status_ == kFilteredOut) {
            ++s.filteredOut;
        } else if (n->status_ == kError) {
            if (n->StatusDetail() == kIncompleteDownload) {
                ++s.incomplete;
            } else {
                ++s.errors;
            }
        }
    }
    return s;
}

}  // namespace qv
