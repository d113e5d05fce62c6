// Order labels: numbers that increase along the pre-order, so that "is this node
// before that one" costs one comparison, kept up as nodes come and go.
#include "contents/ContentsTree.h"
#include "contents/ContentsTreeParts.h"

namespace qv {

namespace {

constexpr std::uint64_t kLabelSpace = std::uint64_t(1) << 62;
constexpr std::uint64_t kAppendStep = std::uint64_t(1) << 32;

}  // namespace

// ---------------------------------------------------------------- order labels

void ContentsTree::InsertInOrder(ContentsNode* node) {
    ContentsNode* before = PrevPreOrder(node);
    ContentsNode* after = before->nextInOrder_;
    node->nextInOrder_ = after;
    before->nextInOrder_ = node;
    const std::uint64_t lo = before->label_;
    const std::uint64_t hi = after ? after->label_ : kLabelSpace;
    if (hi - lo >= 2) {
        const std::uint64_t half = (hi - lo) / 2;
        node->label_ = lo + (after ? half : std::min(half, kAppendStep));
        return;
    }
    Relabel(node);
}

// Spreads the labels of the smallest enclosing label range that is sparse
// enough (density below (1/1.4)^i for a range of 2^i labels) evenly over it,
// the new node included. Amortized O(log n) relabels per insertion.
void ContentsTree::Relabel(ContentsNode* node) {
    ContentsNode* before = PrevPreOrder(node);  // labelled neighbour on the left
    const std::uint64_t anchor = before->label_;
    ContentsNode* first = before;  // leftmost node found inside the range
    ContentsNode* last = before;   // rightmost labelled node found inside the range
    std::uint64_t count = 1;       // labelled nodes in the range
    double limit = 1.0;
    for (int bits = 1; bits <= 62; ++bits) {
        limit *= 2.0 / 1.4;
        const std::uint64_t size = std::uint64_t(1) << bits;
        const std::uint64_t base = anchor & ~(size - 1);
        for (ContentsNode* p = first == root_ ? nullptr : PrevPreOrder(first);
             p && p->label_ >= base; p = p == root_ ? nullptr : PrevPreOrder(p)) {
            first = p;
            ++count;
        }
        for (ContentsNode* n = last->nextInOrder_; n; n = n->nextInOrder_) {
            if (n == node) {
                continue;
            }
            if (n->label_ >= base + size) {
                break;
            }
            last = n;
            ++count;
        }
        if (last == before) {
            last = node;  // the new node follows `before` directly
        }
        if (static_cast<double>(count + 1) <= limit && count + 2 <= size) {
            const std::uint64_t step = size / (count + 2);
            std::uint64_t label = base;
            for (ContentsNode* p = first;; p = p->nextInOrder_) {
                label += step;
                p->label_ = label;
                if (p == last) {
                    break;
                }
            }
            return;
        }
    }
}

void ContentsTree::RemoveFromOrder(ContentsNode* first, ContentsNode* last) {
    if (first == root_) {
        return;
    }
    ContentsNode* before = PrevPreOrder(first);
    before->nextInOrder_ = last->nextInOrder_;
    last->nextInOrder_ = nullptr;
}

// Gives a subtree that was linked at a new place its depths and order labels.
void ContentsTree::ReorderSubtree(ContentsNode* top) {
    for (ContentsNode* x = top; x; x = NextPreOrder(x, top)) {
        x->depth_ = x->parent_ ? x->parent_->depth_ + 1 : 0;
        InsertInOrder(x);
        if (walking_) {
            Requeue(x);
        }
    }
}

}  // namespace qv
