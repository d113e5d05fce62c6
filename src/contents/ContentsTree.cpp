// The contents tree's life, building, structure and walks.
#include "contents/ContentsTree.h"

#include <algorithm>
#include <cstring>

#include "address/Address.h"
#include "contents/ContentsTreeParts.h"
#include "project/AsciiText.h"
#include "project/LocalPath.h"

namespace qv {

// ---------------------------------------------------------------- life

ContentsTree::ContentsTree()
    : pool_(std::make_unique<NodePool>()),
      folderTable_(
          std::make_unique<std::unordered_set<ContentsNode::Folders, FoldersHash, FoldersEqual>>()),
      untested_(std::make_unique<WalkSet>(WalkOrder{})),
      waiting_(std::make_unique<WalkSet>(WalkOrder{})) {}

ContentsTree::~ContentsTree() {
    // Every node goes back to the pool here, while pool_ still exists; members are destroyed only
    // after this body.
    DeleteAll();
}

ContentsNode* ContentsTree::NewNode(int kind) {
    // The walk-set links are constructed in the node's reserved room, so a new node starts in no
    // walk set.
    ContentsNode* node = pool_->Create();
    ::new (static_cast<void*>(static_cast<WalkLinks&>(*node).room)) WalkHook();
    node->kind_ = static_cast<std::uint8_t>(kind);
    return node;
}

void ContentsTree::DestroyNode(ContentsNode* node) {
    // The cursor and the branch are cleared so they never point at freed memory.
    if (node == cursor_) {
        cursor_ = nullptr;
    }
    if (config_.branch == node) {
        config_.branch = nullptr;
    }
    // Counting each destruction lets a reader holding node pointers across lock releases detect
    // that some may be gone.
    ++removals_;
    pool_->Destroy(node);
}

void ContentsTree::DeleteAll() {
    // The walk sets are emptied first so they keep no references to nodes about to be freed.
    untested_->clear();
    waiting_->clear();
    for (ContentsNode* node = root_; node;) {
        // The successor is read before the node is freed. The nextInOrder_ chain from the root
        // reaches every linked node.
        ContentsNode* next = node->nextInOrder_;
        DestroyNode(node);
        node = next;
    }
    loadArray_.clear();
    root_ = nullptr;
    nodeCount_ = 0;
    cursor_ = nullptr;
    config_.branch = nullptr;
    pool_->Clear();
    folderTable_->clear();
    addressBuckets_.clear();
    pathBuckets_.clear();
    indexedAddresses_ = indexedPaths_ = 0;
}

// ---------------------------------------------------------------- building

ContentsNode* ContentsTree::CreateRoot(std::string_view title) {
    // The whole previous tree is discarded. An empty title becomes "New Project", and label 0
    // starts the pre-order labels.
    DeleteAll();
    root_ = NewNode(kKindRoot);
    SetTitle(root_, title.empty() ? std::string_view("New Project") : title);
    root_->label_ = 0;
    return root_;
}

void ContentsTree::LinkLastChild(ContentsNode* parent, ContentsNode* node) {
    // Only the child links and depth are set here; callers must then place the node in the label
    // order.
    node->parent_ = parent;
    node->prev_ = parent->lastChild_;
    node->next_ = nullptr;
    if (parent->lastChild_) {
        parent->lastChild_->next_ = node;
    } else {
        parent->firstChild_ = node;
    }
    parent->lastChild_ = node;
    node->depth_ = parent->depth_ + 1;
}

void ContentsTree::LinkAfter(ContentsNode* reference, ContentsNode* node) {
    ContentsNode* parent = reference->parent_;
    node->parent_ = parent;
    node->prev_ = reference;
    node->next_ = reference->next_;
    if (reference->next_) {
        reference->next_->prev_ = node;
    } else if (parent) {
        // When the reference was the last child, the new node takes that place.
        parent->lastChild_ = node;
    }
    reference->next_ = node;
    node->depth_ = reference->depth_;
}

ContentsNode* ContentsTree::AddPageNode(ContentsNode* reference, Placement placement) {
    return AddNode(kKindPage, reference, placement);
}

ContentsNode* ContentsTree::AddFileNode(ContentsNode* reference, Placement placement) {
    return AddNode(kKindFile, reference, placement);
}

ContentsNode* ContentsTree::AddNode(int kind, ContentsNode* reference, Placement placement) {
    // Returns null with no reference, no root, or 100,000,000 nodes besides the root.
    if (!reference || !root_ || nodeCount_ >= kMaxNodes) {
        return nullptr;
    }
    ContentsNode* node = NewNode(kind);
    // Under the root or under a page with kUnder, the node becomes the last child. Otherwise it
    // follows the reference, so kUnder on a file node adds a sibling after it.
    if (reference == root_ || (reference->IsPage() && placement == Placement::kUnder)) {
        LinkLastChild(reference, node);
    } else {
        LinkAfter(reference, node);
    }
    InsertInOrder(node);
    ++nodeCount_;
    // During a download the new node is offered to the walk sets right away.
    if (walking_) {
        Requeue(node);
    }
    return node;
}

// ---------------------------------------------------------------- structure

void ContentsTree::Unlink(ContentsNode* node) {
    // Null, the root, and a node with no parent or siblings (already detached) are left alone.
    if (!node || node == root_ || (!node->parent_ && !node->prev_ && !node->next_)) {
        return;
    }
    // Every node of the subtree leaves its walk set before any link is cut, because NextPreOrder
    // needs those links.
    for (ContentsNode* x = node; x; x = NextPreOrder(x, node)) {
        LeaveWalkSet(x);
        if (x == cursor_) {
            cursor_ = nullptr;
        }
    }
    // The subtree occupies the order from node to its deepest last descendant, and that whole
    // range is taken out.
    RemoveFromOrder(node, DeepestLast(node));
    ContentsNode* parent = node->parent_;
    if (node->prev_) {
        node->prev_->next_ = node->next_;
    } else if (parent) {
        parent->firstChild_ = node->next_;
    }
    if (node->next_) {
        node->next_->prev_ = node->prev_;
    } else if (parent) {
        parent->lastChild_ = node->prev_;
    }
    // With these cleared, a second Unlink of the same node returns early.
    node->parent_ = node->prev_ = node->next_ = nullptr;
}

void ContentsTree::MoveAfter(ContentsNode* node, ContentsNode* target) {
    // A target inside node's own subtree (including node itself) would link the branch under
    // itself, so nothing happens.
    if (!node || !target || node == root_ || target == root_ || IsInside(target, node)) {
        return;
    }
    Unlink(node);
    LinkAfter(target, node);
    ReorderSubtree(node);
}

void ContentsTree::Remove(ContentsNode* node, bool removeSubtree) {
    if (!node) {
        return;
    }
    // The parent is read before Unlink clears it.
    ContentsNode* parent = node->parent_;
    const bool isRoot = node == root_;
    Unlink(node);

    std::vector<ContentsNode*> walked;
    // Only the node's own outward links are cut, so the bounded walk still reaches its whole
    // subtree. Without removeSubtree, only the node itself is collected.
    for (ContentsNode* x = node; x; x = removeSubtree ? NextPreOrder(x, node) : nullptr) {
        walked.push_back(x);
    }
    if (isRoot) {
        DeleteAll();
        return;
    }
    if (!removeSubtree) {
        // The children move, in order, to the end of the former parent's child list, and each
        // moved subtree gets fresh order labels.
        while (ContentsNode* child = node->firstChild_) {
            node->firstChild_ = child->next_;
            child->parent_ = child->prev_ = child->next_ = nullptr;
            LinkLastChild(parent, child);
            ReorderSubtree(child);
        }
        node->lastChild_ = nullptr;
    }
    for (ContentsNode* x : walked) {
        // A node leaves both indexes before it is freed, so no bucket chain points at freed
        // memory.
        UnindexAddress(x);
        UnindexPath(x);
        DestroyNode(x);
    }
    nodeCount_ -= static_cast<int>(walked.size());
}

// ---------------------------------------------------------------- walks

ContentsNode* ContentsTree::NextPreOrder(const ContentsNode* x, const ContentsNode* within) {
    if (!x) {
        return nullptr;
    }
    // The successor is the first child, else the next sibling of the nearest ancestor. The climb
    // stops at within, so within's own siblings are never reached.
    if (x->firstChild_) {
        return x->firstChild_;
    }
    while (x && x != within) {
        if (x->next_) {
            return x->next_;
        }
        x = x->parent_;
    }
    return nullptr;
}

ContentsNode* ContentsTree::PrevPreOrder(const ContentsNode* x) {
    if (!x) {
        return nullptr;
    }
    // The step back goes to the previous sibling's deepest last descendant, else the parent; it
    // has no bound.
    if (x->prev_) {
        return DeepestLast(x->prev_);
    }
    return x->parent_;
}

namespace {

// The first node exactly `levels` below `top`, depth first, left to right.
ContentsNode* FirstAtDepth(ContentsNode* top, int levels) {
    // A node counts as `levels` below itself only when levels is 0.
    if (levels == 0) {
        return top;
    }
    ContentsNode* x = top->FirstChild();
    int depth = 1;
    while (x) {
        if (depth == levels) {
            return x;
        }
        // The walk descends only while above the wanted depth, so nodes deeper than `levels` are
        // never visited.
        if (x->FirstChild() && depth < levels) {
            x = x->FirstChild();
            ++depth;
            continue;
        }
        // Climbing back to top means no node at that depth remains in the subtree.
        while (x && !x->Next()) {
            x = x->Parent();
            --depth;
            if (x == top) {
                return nullptr;
            }
        }
        x = x ? x->Next() : nullptr;
    }
    return nullptr;
}

}  // namespace

ContentsNode* ContentsTree::NextByLevel(const ContentsNode* x, const ContentsNode* within) {
    if (!x || !within) {
        return nullptr;
    }
    // The walk is level order. Within is followed by its first child, and a node by its next
    // sibling.
    if (x == within) {
        return within->firstChild_;
    }
    if (x->next_) {
        return x->next_;
    }
    const ContentsNode* a = x->parent_;
    int levels = 1;
    while (a && a != within) {
        // Later branches of each ancestor are searched for the first node at x's depth, `levels`
        // below that ancestor's siblings.
        for (ContentsNode* sibling = a->next_; sibling; sibling = sibling->next_) {
            if (ContentsNode* n = FirstAtDepth(sibling, levels)) {
                return n;
            }
        }
        a = a->parent_;
        ++levels;
    }
    // Null means within is not an ancestor of x.
    if (!a) {
        return nullptr;
    }
    // With x's level used up, the walk moves one level deeper. For example, x three below within
    // gives levels 3 and looks for the first node 4 below within.
    return FirstAtDepth(const_cast<ContentsNode*>(within), levels + 1);
}

int ContentsTree::Depth(const ContentsNode* node) {
    int depth = 0;
    // The root and a child of the root both give 0; a grandchild of the root gives 1.
    for (const ContentsNode* p = node ? node->parent_ : nullptr; p && p->parent_; p = p->parent_) {
        ++depth;
    }
    return depth;
}

ContentsNode* ContentsTree::StartNode(int n) const {
    if (!root_ || n < 0) {
        return nullptr;
    }
    ContentsNode* child = root_->firstChild_;
    // n is 0-based; an n past the last top branch gives null.
    for (int i = 0; child && i < n; ++i) {
        child = child->next_;
    }
    return child;
}

int ContentsTree::TopBranchNumber(const ContentsNode* node, int count) const {
    if (!node || !root_) {
        return 0;
    }
    // The climb stops at the child of the root that holds the node; the root itself stays as it
    // is.
    while (node->parent_ && node->parent_ != root_) {
        node = node->parent_;
    }
    int position = 0;
    for (const ContentsNode* p = node->prev_; p; p = p->prev_) {
        ++position;
    }
    // Positions from count on fold to 0. With count 3, the fourth top branch gives 0.
    return position >= count ? 0 : position;
}

bool ContentsTree::IsInside(const ContentsNode* node, const ContentsNode* branch) {
    // A node counts as inside itself. The climb uses depth_, so it stops at branch's depth.
    if (!node || !branch || node->depth_ < branch->depth_) {
        return false;
    }
    while (node && node->depth_ > branch->depth_) {
        node = node->parent_;
    }
    return node == branch;
}

ContentsNode* ContentsTree::FirstLeaf(ContentsNode* from) {
    for (ContentsNode* x = from; x; x = NextByLevel(x, from)) {
        // The result is the first node in level order with neither children nor a next sibling. A
        // childless from with a next sibling gives null.
        if (!x->firstChild_ && !x->next_) {
            return x;
        }
    }
    return nullptr;
}

void ContentsTree::ForEachIn(ContentsNode* branch, const std::function<void(ContentsNode*)>& fn) {
    ContentsNode* top = branch ? branch : root_;
    // A null branch walks the whole tree, root included. Each successor is found from the links as
    // they stand after fn returns.
    for (ContentsNode* x = top; x; x = NextPreOrder(x, top)) {
        fn(x);
    }
}

bool ContentsTree::CheckInvariants() const {
    if (!root_) {
        // Without a root, the tree is valid only when the count is 0.
        return nodeCount_ == 0;
    }
    if (root_->parent_ || root_->prev_ || root_->next_) {
        return false;
    }
    std::size_t count = 0;
    std::size_t withUrl = 0;
    std::size_t withPath = 0;
    const ContentsNode* previous = nullptr;
    for (const ContentsNode* x = root_; x; x = NextPreOrder(x, root_)) {
        ++count;
        withUrl += x->HasUrl() ? 1 : 0;
        withPath += x->HasLocalPath() ? 1 : 0;
        // The nextInOrder_ chain must match the pre-order, and labels must rise strictly.
        if (previous && (previous->nextInOrder_ != x || previous->label_ >= x->label_)) {
            return false;
        }
        if (x != root_) {
            const ContentsNode* p = x->parent_;
            if (!p || x->depth_ != p->depth_ + 1) {
                return false;
            }
            if ((x->prev_ ? x->prev_->next_ != x : p->firstChild_ != x) ||
                (x->next_ ? x->next_->prev_ != x : p->lastChild_ != x)) {
                return false;
            }
        }
        previous = x;
    }
    // The chain must end at the last node. The count includes the root, and each index must hold
    // exactly the nodes that have that text.
    return previous->nextInOrder_ == nullptr && count == static_cast<std::size_t>(nodeCount_) + 1 &&
           withUrl == indexedAddresses_ && withPath == indexedPaths_;
}

}  // namespace qv
