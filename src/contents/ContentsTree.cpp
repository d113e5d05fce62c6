#include "contents/ContentsTree.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "address/Address.h"
#include "project/AsciiText.h"
#include "project/LocalPath.h"

namespace qv {

// ---------------------------------------------------------------- helpers

struct WalkOrder {
    bool byLevel = true;
    bool operator()(const ContentsNode& a, const ContentsNode& b) const {
        if (byLevel && a.depth_ != b.depth_) {
            return a.depth_ < b.depth_;
        }
        return a.label_ < b.label_;
    }
};

struct ContentsTree::FoldersHash {
    using is_transparent = void;
    std::size_t operator()(const ContentsNode::Folders& f) const {
        return (*this)(std::pair<std::string_view, std::string_view>(f.url, f.path));
    }
    std::size_t operator()(std::pair<std::string_view, std::string_view> f) const {
        const std::size_t a = std::hash<std::string_view>()(f.first);
        const std::size_t b = std::hash<std::string_view>()(f.second);
        return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }
};

struct ContentsTree::FoldersEqual {
    using is_transparent = void;
    using Pair = std::pair<std::string_view, std::string_view>;
    static Pair AsPair(const ContentsNode::Folders& f) { return {f.url, f.path}; }
    static Pair AsPair(const Pair& p) { return p; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return AsPair(a) == AsPair(b);
    }
};

// Nodes live in chunks of exactly sized slots, reused through a free list.
struct ContentsTree::NodePool {
    static constexpr std::size_t kChunk = 1024;
    struct alignas(ContentsNode) Slot {
        std::byte bytes[sizeof(ContentsNode)];
    };

    std::vector<std::unique_ptr<Slot[]>> chunks;
    std::size_t usedInLast = kChunk;
    void* freeList = nullptr;

    ContentsNode* Create() {
        void* place = nullptr;
        if (freeList) {
            place = freeList;
            std::memcpy(&freeList, place, sizeof(void*));
        } else {
            if (usedInLast == kChunk) {
                chunks.push_back(std::make_unique_for_overwrite<Slot[]>(kChunk));
                usedInLast = 0;
            }
            place = &chunks.back()[usedInLast++];
        }
        return std::construct_at(static_cast<ContentsNode*>(place));
    }

    void Destroy(ContentsNode* node) {
        std::destroy_at(node);
        void* place = node;
        std::memcpy(place, &freeList, sizeof(void*));
        freeList = place;
    }

    void Clear() {
        chunks.clear();
        usedInLast = kChunk;
        freeList = nullptr;
    }
};

namespace {

constexpr std::uint64_t kLabelSpace = std::uint64_t(1) << 62;
constexpr std::uint64_t kAppendStep = std::uint64_t(1) << 32;
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

enum WalkSetId : std::uint8_t { kInNone = 0, kInUntested = 1, kInWaiting = 2 };

std::uint64_t HashLower(std::uint64_t h, std::string_view text) {
    for (char c : text) {
        h = (h ^ static_cast<unsigned char>(LowerAscii(c))) * kFnvPrime;
    }
    return h;
}

std::string_view WithoutFinalSeparator(std::string_view s) {
    if (!s.empty() && IsSeparator(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Key of the address index: the address in lower case without one final separator.
std::uint64_t AddressKeyHash(std::string_view folder, std::string_view rest) {
    if (!rest.empty()) {
        rest = WithoutFinalSeparator(rest);
    } else {
        folder = WithoutFinalSeparator(folder);
    }
    return HashLower(HashLower(kFnvOffset, folder), rest);
}

std::uint64_t TextHash(std::string_view text) {
    return HashLower(kFnvOffset, text);
}

ContentsNode* DeepestLast(ContentsNode* node) {
    while (node->LastChild()) {
        node = node->LastChild();
    }
    return node;
}

// Splits an address into its folder (up to the last separator before any query) and the rest.
std::size_t UrlSplit(std::string_view url) {
    const std::string_view head = url.substr(0, url.find('?'));
    const std::size_t sep = LastSeparator(head);
    return sep == std::string_view::npos ? 0 : sep + 1;
}

std::size_t PathSplit(std::string_view path) {
    const std::size_t sep = path.rfind('\\');
    return sep == std::string_view::npos ? 0 : sep + 1;
}

bool WholeWordAt(std::string_view field, std::size_t at, std::size_t len) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (at > 0 && isLetter(field[at - 1])) {
        return false;
    }
    return at + len >= field.size() || !isLetter(field[at + len]);
}

bool FieldContains(std::string_view field, std::string_view text, int fields) {
    std::string upper;
    if (!(fields & kFindMatchCase)) {
        upper.assign(field);
        std::transform(upper.begin(), upper.end(), upper.begin(), UpperAscii);
        field = upper;
    }
    for (std::size_t at = field.find(text); at != std::string_view::npos;
         at = field.find(text, at + 1)) {
        if (!(fields & kFindWholeWord) || WholeWordAt(field, at, text.size())) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- life

ContentsTree::ContentsTree()
    : pool_(std::make_unique<NodePool>()),
      folderTable_(
          std::make_unique<std::unordered_set<ContentsNode::Folders, FoldersHash, FoldersEqual>>()),
      untested_(std::make_unique<WalkSet>(WalkOrder{})),
      waiting_(std::make_unique<WalkSet>(WalkOrder{})) {}

ContentsTree::~ContentsTree() {
    DeleteAll();
}

ContentsNode* ContentsTree::NewNode(int kind) {
    ContentsNode* node = pool_->Create();
    node->kind_ = static_cast<std::uint8_t>(kind);
    return node;
}

void ContentsTree::DestroyNode(ContentsNode* node) {
    if (node == cursor_) {
        cursor_ = nullptr;
    }
    if (config_.branch == node) {
        config_.branch = nullptr;
    }
    viewItems_.erase(node);
    pool_->Destroy(node);
}

void ContentsTree::DeleteAll() {
    untested_->clear();
    waiting_->clear();
    for (ContentsNode* node = root_; node;) {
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
    viewItems_.clear();
}

// ---------------------------------------------------------------- texts

const ContentsNode::Folders* ContentsTree::InternFolders(std::string_view url,
                                                         std::string_view path) {
    if (url.empty() && path.empty()) {
        return nullptr;
    }
    const auto key = std::pair<std::string_view, std::string_view>(url, path);
    auto it = folderTable_->find(key);
    if (it == folderTable_->end()) {
        it = folderTable_->insert(ContentsNode::Folders{std::string(url), std::string(path)}).first;
    }
    return &*it;
}

void ContentsTree::StoreTexts(ContentsNode* node, std::string_view urlRest,
                              std::string_view pathRest, std::string_view title) {
    const std::size_t total = urlRest.size() + pathRest.size() + title.size();
    if (total == 0) {
        node->text_.reset();
        return;
    }
    const bool small = urlRest.size() < 256 && pathRest.size() < 256 && title.size() < 256;
    const std::size_t header = small ? 4 : 13;
    auto block = std::make_unique_for_overwrite<char[]>(header + total);
    const std::string_view parts[3] = {urlRest, pathRest, title};
    block[0] = small ? 0 : 1;
    for (int i = 0; i < 3; ++i) {
        if (small) {
            block[1 + i] = static_cast<char>(parts[i].size());
        } else {
            const auto n = static_cast<std::uint32_t>(parts[i].size());
            std::memcpy(&block[1 + 4 * i], &n, 4);
        }
    }
    std::size_t at = header;
    for (const std::string_view part : parts) {
        if (!part.empty()) {
            std::memcpy(&block[at], part.data(), part.size());
        }
        at += part.size();
    }
    node->text_ = std::move(block);
}

void ContentsTree::SetTitle(ContentsNode* node, std::string_view title) {
    const std::string urlRest(node->UrlRest());
    const std::string pathRest(node->PathRest());
    StoreTexts(node, urlRest, pathRest, title);
}

void ContentsTree::SetUrl(ContentsNode* node, std::string_view url) {
    url = url.substr(0, url.find('#'));
    UnindexAddress(node);
    const std::size_t split = UrlSplit(url);
    const std::string pathFolder(node->PathFolder());
    const std::string pathRest(node->PathRest());
    const std::string title(node->TitleView());
    node->folders_ = InternFolders(url.substr(0, split), pathFolder);
    StoreTexts(node, url.substr(split), pathRest, title);
    IndexAddress(node);
    if (walking_) {
        Requeue(node);  // scope and readiness follow the address
    }
}

void ContentsTree::SetLocalPath(ContentsNode* node, std::string_view path) {
    UnindexPath(node);
    const std::size_t split = PathSplit(path);
    const std::string urlFolder(node->UrlFolder());
    const std::string urlRest(node->UrlRest());
    const std::string title(node->TitleView());
    node->folders_ = InternFolders(urlFolder, path.substr(0, split));
    StoreTexts(node, urlRest, path.substr(split), title);
    IndexPath(node);
}

void ContentsTree::SetTexts(ContentsNode* node, std::string_view url, std::string_view path,
                            std::string_view title) {
    url = url.substr(0, url.find('#'));
    UnindexAddress(node);
    UnindexPath(node);
    const std::size_t urlSplit = UrlSplit(url);
    const std::size_t pathSplit = PathSplit(path);
    node->folders_ = InternFolders(url.substr(0, urlSplit), path.substr(0, pathSplit));
    StoreTexts(node, url.substr(urlSplit), path.substr(pathSplit), title);
    IndexAddress(node);
    IndexPath(node);
    if (walking_) {
        Requeue(node);
    }
}

void ContentsTree::SetStatus(ContentsNode* node, int status) {
    ChangeState(node, status, node->mark_, node->statusDetail_);
}

void ContentsTree::SetMark(ContentsNode* node, int mark) {
    ChangeState(node, node->status_, mark, node->statusDetail_);
}

void ContentsTree::SetStatusDetail(ContentsNode* node, int detail) {
    ChangeState(node, node->status_, node->mark_, detail);
}

void ContentsTree::ChangeState(ContentsNode* node, int status, int mark, int detail) {
    node->status_ = static_cast<std::uint8_t>(status);
    node->mark_ = static_cast<std::uint16_t>(mark);
    node->statusDetail_ = static_cast<std::uint16_t>(detail & 0xFFFF);
    if (walking_) {
        Requeue(node);
    }
}

// ---------------------------------------------------------------- building

ContentsNode* ContentsTree::CreateRoot(std::string_view title) {
    DeleteAll();
    root_ = NewNode(kKindRoot);
    SetTitle(root_, title.empty() ? std::string_view("New Project") : title);
    root_->label_ = 0;
    return root_;
}

void ContentsTree::LinkLastChild(ContentsNode* parent, ContentsNode* node) {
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
        parent->lastChild_ = node;
    }
    reference->next_ = node;
    node->depth_ = reference->depth_;
}

ContentsNode* ContentsTree::AddPageNode(ContentsNode* reference, int flag) {
    return AddNode(kKindPage, reference, flag);
}

ContentsNode* ContentsTree::AddFileNode(ContentsNode* reference, int flag,
                                        std::string_view localPath) {
    ContentsNode* node = AddNode(kKindFile, reference, flag);
    if (node && !localPath.empty()) {
        SetLocalPath(node, localPath);
    }
    return node;
}

ContentsNode* ContentsTree::AddNode(int kind, ContentsNode* reference, int flag) {
    if (!reference || !root_ || nodeCount_ >= kMaxNodes) {
        return nullptr;
    }
    ContentsNode* node = NewNode(kind);
    if (reference == root_ || (reference->IsPage() && flag == 1)) {
        LinkLastChild(reference, node);
    } else {
        LinkAfter(reference, node);
    }
    InsertInOrder(node);
    ++nodeCount_;
    if (walking_) {
        Requeue(node);
    }
    return node;
}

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

// ---------------------------------------------------------------- indexes

void ContentsTree::GrowIndexes(std::size_t expected) {
    const auto rebuild = [expected](std::vector<ContentsNode*>& buckets,
                                    ContentsNode* ContentsNode::*chain, std::size_t count,
                                    auto hashOf) {
        count = std::max(count, expected);
        // Two entries per bucket on average keep the index at four bytes a node.
        if (count <= buckets.size() * 2 && !buckets.empty()) {
            return;
        }
        std::size_t size = std::max<std::size_t>(buckets.size() * 2, 1024);
        while (count > size * 2) {
            size *= 2;
        }
        std::vector<ContentsNode*> grown(size, nullptr);
        for (ContentsNode* head : buckets) {
            while (head) {
                ContentsNode* next = head->*chain;
                const std::size_t b = hashOf(head) & (size - 1);
                head->*chain = grown[b];
                grown[b] = head;
                head = next;
            }
        }
        buckets.swap(grown);
    };
    rebuild(addressBuckets_, &ContentsNode::addressChain_, indexedAddresses_,
            [](const ContentsNode* n) { return AddressKeyHash(n->UrlFolder(), n->UrlRest()); });
    rebuild(pathBuckets_, &ContentsNode::pathChain_, indexedPaths_, [](const ContentsNode* n) {
        return HashLower(HashLower(kFnvOffset, n->PathFolder()), n->PathRest());
    });
}

void ContentsTree::IndexAddress(ContentsNode* node) {
    if (!node->HasUrl()) {
        return;
    }
    ++indexedAddresses_;
    GrowIndexes();
    const std::size_t b =
        AddressKeyHash(node->UrlFolder(), node->UrlRest()) & (addressBuckets_.size() - 1);
    node->addressChain_ = addressBuckets_[b];
    addressBuckets_[b] = node;
}

void ContentsTree::UnindexAddress(ContentsNode* node) {
    if (!node->HasUrl() || addressBuckets_.empty()) {
        return;
    }
    const std::size_t b =
        AddressKeyHash(node->UrlFolder(), node->UrlRest()) & (addressBuckets_.size() - 1);
    for (ContentsNode** link = &addressBuckets_[b]; *link; link = &(*link)->addressChain_) {
        if (*link == node) {
            *link = node->addressChain_;
            node->addressChain_ = nullptr;
            --indexedAddresses_;
            return;
        }
    }
}

void ContentsTree::IndexPath(ContentsNode* node) {
    if (!node->HasLocalPath()) {
        return;
    }
    ++indexedPaths_;
    GrowIndexes();
    const std::size_t b = HashLower(HashLower(kFnvOffset, node->PathFolder()), node->PathRest()) &
                          (pathBuckets_.size() - 1);
    node->pathChain_ = pathBuckets_[b];
    pathBuckets_[b] = node;
}

void ContentsTree::UnindexPath(ContentsNode* node) {
    if (!node->HasLocalPath() || pathBuckets_.empty()) {
        return;
    }
    const std::size_t b = HashLower(HashLower(kFnvOffset, node->PathFolder()), node->PathRest()) &
                          (pathBuckets_.size() - 1);
    for (ContentsNode** link = &pathBuckets_[b]; *link; link = &(*link)->pathChain_) {
        if (*link == node) {
            *link = node->pathChain_;
            node->pathChain_ = nullptr;
            --indexedPaths_;
            return;
        }
    }
}

template <typename Match>
ContentsNode* ContentsTree::FirstInBuckets(const std::vector<ContentsNode*>& buckets,
                                           bool pathChain, const std::vector<std::uint64_t>& hashes,
                                           Match match) const {
    if (buckets.empty()) {
        return nullptr;
    }
    ContentsNode* best = nullptr;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        const std::size_t b = hashes[i] & (buckets.size() - 1);
        if (std::find_if(hashes.begin(), hashes.begin() + i, [&](std::uint64_t h) {
                return (h & (buckets.size() - 1)) == b;
            }) != hashes.begin() + i) {
            continue;  // bucket already searched
        }
        for (ContentsNode* n = buckets[b]; n; n = pathChain ? n->pathChain_ : n->addressChain_) {
            if ((!best || n->label_ < best->label_) && match(n)) {
                best = n;
            }
        }
    }
    return best;
}

// ---------------------------------------------------------------- structure

void ContentsTree::Unlink(ContentsNode* node) {
    if (!node || node == root_ || (!node->parent_ && !node->prev_ && !node->next_)) {
        return;
    }
    for (ContentsNode* x = node; x; x = NextPreOrder(x, node)) {
        LeaveWalkSet(x);
        if (x == cursor_) {
            cursor_ = nullptr;
        }
    }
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
    node->parent_ = node->prev_ = node->next_ = nullptr;
}

void ContentsTree::MoveAfter(ContentsNode* node, ContentsNode* target) {
    if (!node || !target || node == root_ || target == root_ || IsInside(target, node)) {
        return;
    }
    Unlink(node);
    LinkAfter(target, node);
    ReorderSubtree(node);
}

void ContentsTree::Remove(ContentsNode* node, bool removeSubtree, bool deleteFiles) {
    if (!node) {
        return;
    }
    ContentsNode* parent = node->parent_;
    const bool isRoot = node == root_;
    Unlink(node);

    std::vector<ContentsNode*> walked;
    for (ContentsNode* x = node; x; x = removeSubtree ? NextPreOrder(x, node) : nullptr) {
        walked.push_back(x);
    }
    for (ContentsNode* x : walked) {
        if (!x->HasLocalPath()) {
            continue;
        }
        const std::filesystem::path file(NativePath(x->LocalPath()));
        std::error_code ec;
        if (deleteFiles) {
            std::filesystem::remove(file, ec);
            const auto folder = file.parent_path();
            if (std::filesystem::is_directory(folder, ec) &&
                std::filesystem::is_empty(folder, ec)) {
                std::filesystem::remove(folder, ec);
            }
        } else if (x->fileType_ == 1 || x->fileType_ == 32) {
            const auto time = std::filesystem::last_write_time(file, ec);
            if (!ec) {
                std::filesystem::last_write_time(file, time - std::chrono::minutes(1), ec);
            }
        }
    }
    if (isRoot) {
        DeleteAll();
        return;
    }
    if (!removeSubtree) {
        while (ContentsNode* child = node->firstChild_) {
            node->firstChild_ = child->next_;
            child->parent_ = child->prev_ = child->next_ = nullptr;
            LinkLastChild(parent, child);
            ReorderSubtree(child);
        }
        node->lastChild_ = nullptr;
    }
    for (ContentsNode* x : walked) {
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
    if (x->prev_) {
        return DeepestLast(x->prev_);
    }
    return x->parent_;
}

namespace {

// The first node exactly `levels` below `top`, depth first, left to right.
ContentsNode* FirstAtDepth(ContentsNode* top, int levels) {
    if (levels == 0) {
        return top;
    }
    ContentsNode* x = top->FirstChild();
    int depth = 1;
    while (x) {
        if (depth == levels) {
            return x;
        }
        if (x->FirstChild() && depth < levels) {
            x = x->FirstChild();
            ++depth;
            continue;
        }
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
    if (x == within) {
        return within->firstChild_;
    }
    if (x->next_) {
        return x->next_;
    }
    const ContentsNode* a = x->parent_;
    int levels = 1;
    while (a && a != within) {
        for (ContentsNode* sibling = a->next_; sibling; sibling = sibling->next_) {
            if (ContentsNode* n = FirstAtDepth(sibling, levels)) {
                return n;
            }
        }
        a = a->parent_;
        ++levels;
    }
    if (!a) {
        return nullptr;
    }
    return FirstAtDepth(const_cast<ContentsNode*>(within), levels + 1);
}

int ContentsTree::Depth(const ContentsNode* node) {
    int depth = 0;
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
    for (int i = 0; child && i < n; ++i) {
        child = child->next_;
    }
    return child;
}

int ContentsTree::TopBranchNumber(const ContentsNode* node, int count) const {
    if (!node || !root_) {
        return 0;
    }
    while (node->parent_ && node->parent_ != root_) {
        node = node->parent_;
    }
    int position = 0;
    for (const ContentsNode* p = node->prev_; p; p = p->prev_) {
        ++position;
    }
    return position >= count ? 0 : position;
}

bool ContentsTree::IsInside(const ContentsNode* node, const ContentsNode* branch) {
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
        if (!x->firstChild_ && !x->next_) {
            return x;
        }
    }
    return nullptr;
}

void ContentsTree::ForEachIn(ContentsNode* branch, const std::function<void(ContentsNode*)>& fn) {
    ContentsNode* top = branch ? branch : root_;
    std::size_t visited = 0;
    for (ContentsNode* x = top; x; x = NextPreOrder(x, top)) {
        Progress(++visited);
        fn(x);
    }
}

void ContentsTree::Progress(std::size_t visited) const {
    if (progress_ && (visited == 1 || visited % 1000 == 0)) {
        progress_();
    }
}

// ---------------------------------------------------------------- searches

ContentsNode* ContentsTree::FindByAddress(std::string_view text, bool exact) const {
    text = text.substr(0, text.find('#'));
    if (text.empty()) {
        return nullptr;
    }
    // The address keys an equal address or one differing by a final separator can have.
    std::vector<std::uint64_t> hashes = {TextHash(WithoutFinalSeparator(text))};
    if (!exact && !text.empty() && IsSeparator(text.back())) {
        hashes.push_back(TextHash(text));
        hashes.push_back(TextHash(WithoutFinalSeparator(WithoutFinalSeparator(text))));
    }
    std::string url;
    return FirstInBuckets(addressBuckets_, false, hashes, [&](const ContentsNode* n) {
        url.assign(n->UrlFolder()).append(n->UrlRest());
        return AddressMatch(text, url, exact);
    });
}

ContentsNode* ContentsTree::FindNormalized(std::string_view address) const {
    const std::string wanted = NormalizeAddress(address, false);
    if (wanted.empty()) {
        return nullptr;
    }
    const std::vector<std::uint64_t> hashes = {TextHash(wanted),
                                               TextHash(WithoutFinalSeparator(wanted)),
                                               TextHash(wanted + "/"), TextHash(wanted + "\\")};
    std::string url;
    return FirstInBuckets(addressBuckets_, false, hashes, [&](const ContentsNode* n) {
        url.assign(n->UrlFolder()).append(n->UrlRest());
        return AddressMatch(wanted, NormalizeAddress(url, false), false);
    });
}

ContentsNode* ContentsTree::FindByFile(std::string_view localPath, std::string_view address) const {
    ContentsNode* byPath = nullptr;
    if (!localPath.empty()) {
        std::string path;
        byPath =
            FirstInBuckets(pathBuckets_, true, {TextHash(localPath)}, [&](const ContentsNode* n) {
                path.assign(n->PathFolder()).append(n->PathRest());
                return EqualsNoCase(path, localPath);
            });
    }
    ContentsNode* byAddress = address.empty() ? nullptr : FindNormalized(address);
    if (!byPath || (byAddress && byAddress->label_ < byPath->label_)) {
        return byAddress;
    }
    return byPath;
}

ContentsNode* ContentsTree::FindByViewItem(std::uintptr_t item) const {
    ContentsNode* best = nullptr;
    for (const auto& [node, handle] : viewItems_) {
        if (handle == item && (!best || node->label_ < best->label_)) {
            best = const_cast<ContentsNode*>(node);
        }
    }
    return best;
}

void ContentsTree::SetViewItem(ContentsNode* node, std::uintptr_t item) {
    if (item == 0) {
        viewItems_.erase(node);
    } else {
        viewItems_[node] = item;
    }
}

std::uintptr_t ContentsTree::ViewItem(const ContentsNode* node) const {
    const auto it = viewItems_.find(node);
    return it == viewItems_.end() ? 0 : it->second;
}

ContentsNode* ContentsTree::FindText(ContentsNode* start, std::string_view text, int fields,
                                     bool forward, ContentsNode* current) const {
    if (!start || text.empty()) {
        return nullptr;
    }
    const auto matches = [&](const ContentsNode* n) {
        if ((fields & kFindTitles) && FieldContains(n->TitleView(), text, fields)) {
            return true;
        }
        if ((fields & kFindUrls) && FieldContains(n->Url(), text, fields)) {
            return true;
        }
        return (fields & kFindFileNames) && FieldContains(n->PathRest(), text, fields);
    };
    bool passed = current == nullptr;
    std::size_t visited = 0;
    ContentsNode* x = forward ? start : DeepestLast(start);
    while (x) {
        Progress(++visited);
        if (x == current) {
            if (passed) {
                return nullptr;
            }
            passed = true;
        } else if (passed && matches(x)) {
            return x;
        }
        if (forward) {
            x = NextPreOrder(x, start);
        } else {
            x = x == start ? nullptr : PrevPreOrder(x);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- the download's walk

bool ContentsTree::Wanted(const ContentsNode* node) const {
    if (node == root_ || node->kind_ == kKindRoot) {
        return false;
    }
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
    return false;
}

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
    const WalkOrder order{config.method == 0};
    untested_ = std::make_unique<WalkSet>(order);
    waiting_ = std::make_unique<WalkSet>(order);
    walking_ = true;
    generation_ = ~std::uint64_t(0);
    cursor_ = nullptr;
    if (!root_) {
        return;
    }
    for (ContentsNode* x = root_->firstChild_; x; x = NextPreOrder(x, root_)) {
        Requeue(x);
    }
}

void ContentsTree::EndWalk() {
    for (WalkSet* set : {untested_.get(), waiting_.get()}) {
        set->clear_and_dispose([](ContentsNode* n) { n->walkSet_ = kInNone; });
    }
    walking_ = false;
}

void ContentsTree::Take(ContentsNode* node, bool deferred) {
    int mark = node->mark_;
    if (MarkedOnly(config_.type)) {
        mark = kMarkNone;
    } else if ((deferred || config_.belowStartDirOnly || branchMode_) && mark == kMarkIncluded) {
        mark = kMarkNone;
    }
    ChangeState(node, kDownloading, mark, node->statusDetail_);
}

ContentsNode* ContentsTree::NextToDownload(WalkPolicy& policy) {
    if (!walking_ || !root_ || (config_.method != 0 && config_.method != 1)) {
        return nullptr;
    }
    if (policy.Generation() != generation_) {
        // The scope may have changed: every accepted node is tested again.
        while (!waiting_->empty()) {
            ContentsNode& n = *waiting_->begin();
            waiting_->erase(waiting_->begin());
            untested_->insert(n);
            n.walkSet_ = kInUntested;
        }
        generation_ = policy.Generation();
    }
    if (config_.method == 1 || !cursor_) {
        cursor_ = root_;
    }
    ContentsNode* const start = cursor_;

    // Test the untested wanted nodes from the cursor on, in walk order, up to the
    // first one that is ready. Accepted nodes that are not ready wait in their own set.
    ContentsNode* taken = nullptr;
    std::size_t visited = 0;
    for (auto it = untested_->lower_bound(*start); it != untested_->end();) {
        ContentsNode* node = &*it;
        it = untested_->erase(it);
        node->walkSet_ = kInNone;
        Progress(++visited);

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
            if (!config_.belowStartDirOnly && branchMode_ && !IsInside(node, config_.branch)) {
                continue;  // outside the branch: passed over for this download
            }
        }
        if (policy.Ready(*node)) {
            taken = node;
            break;
        }
        LeaveWalkSet(node);  // in case the policy changed the node after all
        waiting_->insert(*node);
        node->walkSet_ = kInWaiting;
    }
    // The first accepted node met before it was the deferred one.
    const auto waitingIt = waiting_->lower_bound(*start);
    ContentsNode* deferred = waitingIt == waiting_->end() ? nullptr : &*waitingIt;
    if (deferred && taken && waiting_->key_comp()(*taken, *deferred)) {
        deferred = nullptr;
    }
    if (taken) {
        Take(taken, false);
        cursor_ = deferred ? start : taken;
        return taken;
    }
    if (deferred) {
        Take(deferred, true);
        cursor_ = deferred;
        return deferred;
    }
    cursor_ = nullptr;
    return nullptr;
}

// ---------------------------------------------------------------- resets and statistics

void ContentsTree::ResetAll(int status, ContentsNode* branch) {
    ForEachIn(branch, [&](ContentsNode* n) {
        int to = status;
        if (status == 0) {
            to = n->status_ == kDownloaded ? kOutdated : kPending;
            n->attempts_ = 0;
        }
        ChangeState(n, to, n->mark_, n->statusDetail_);
    });
}

void ContentsTree::ResetStatus(int from, int to, ContentsNode* branch) {
    ForEachIn(branch, [&](ContentsNode* n) {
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
            n->attempts_ = 0;
            ChangeState(n, n->status_, mark, n->statusDetail_);
        }
    });
}

void ContentsTree::ResetIncomplete(int status, int mark, ContentsNode* branch) {
    ForEachIn(branch, [&](ContentsNode* n) {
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
    std::size_t visited = 0;
    for (ContentsNode* n = root_->firstChild_; n; n = NextPreOrder(n, root_)) {
        Progress(++visited);
        const bool selected = n->mark_ == kMarkSelected;
        const bool error = n->status_ == kError;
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

namespace qv {

bool ContentsTree::CheckInvariants() const {
    if (!root_) {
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
    return previous->nextInOrder_ == nullptr && count == static_cast<std::size_t>(nodeCount_) + 1 &&
           withUrl == indexedAddresses_ && withPath == indexedPaths_;
}

}  // namespace qv
