// The three stored blocks of the contents tree and the relative forms of the
// paths and addresses they hold.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "address/Address.h"
#include "contents/ContentsTree.h"
#include "project/AsciiText.h"
#include "project/ByteStream.h"

namespace qv {

namespace {

// The stored count includes the root, hence the node limit plus one.
constexpr std::int32_t kMaxStoredNodes = ContentsTree::kMaxNodes + 1;  // with the root
// The keep limits passed to LengthString: 127 for titles, 1039 for paths and addresses.
constexpr std::size_t kTitleKeep = 127;
constexpr std::size_t kTextKeep = 1039;
constexpr std::uint64_t kMinRecordBytes = 28;  // kind, empty title, five indexes

// The "X:" part of a path, or empty when the path has no drive.
std::string_view Drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string_view();
}

// Appends `sep` unless the folder is empty or already ends with it; an empty folder stays empty.
std::string WithTrailing(std::string_view folder, char sep) {
    std::string out(folder);
    if (!out.empty() && out.back() != sep) {
        out += sep;
    }
    return out;
}

std::size_t CommonPrefixNoCase(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && LowerAscii(a[n]) == LowerAscii(b[n])) {
        ++n;
    }
    return n;
}

// The five link fields that end each node record, as read, before they are mapped to positions.
struct StoredLinks {
    std::int32_t index, prev, next, parent, firstChild;
};

}  // namespace

// ---------------------------------------------------------------- relative forms

std::string ContentsTree::RelativeLocalPath(std::string_view path, std::string_view projectFolder) {
    // Paths containing "..", paths on another drive (ignoring case), and paths with no project
    // folder are kept absolute. Two paths without drives count as the same drive.
    if (path.find("..") != std::string_view::npos || projectFolder.empty() ||
        !EqualsNoCase(Drive(path), Drive(projectFolder))) {
        return std::string(path);
    }
    const std::string folder = WithTrailing(projectFolder, '\\');
    const std::size_t common = CommonPrefixNoCase(path, folder);
    // Cutting at the last backslash of the common prefix shares only whole folder names. For
    // example, path "C:\p\img\a.png" with folder "C:\p\site" cuts after "C:\p\", adds one "..\"
    // for "site\", and gives "..\img\a.png".
    const std::size_t cut = std::string_view(path).substr(0, common).rfind('\\');
    if (cut == std::string_view::npos) {
        return std::string(path);
    }
    std::string out;
    for (std::size_t i = cut + 1; i < folder.size(); ++i) {
        if (folder[i] == '\\') {
            out += "..\\";
        }
    }
    out += path.substr(cut + 1);
    // The relative form is kept only if it reads back as exactly `path`, compared with case.
    return AbsoluteLocalPath(out, projectFolder) == path ? out : std::string(path);
}

std::string ContentsTree::AbsoluteLocalPath(std::string_view stored,
                                            std::string_view projectFolder) {
    // A path with a drive, or no project folder, is returned as it is. A leading backslash takes
    // the project folder's drive.
    if (!Drive(stored).empty() || projectFolder.empty()) {
        return std::string(stored);
    }
    if (!stored.empty() && stored.front() == '\\') {
        return std::string(Drive(projectFolder)) + std::string(stored);
    }
    std::string folder(projectFolder);
    if (!folder.empty() && folder.back() == '\\') {
        folder.pop_back();
    }
    // Each leading "..\" climbs one folder, and climbing stops at the top. For example,
    // "..\img\a.png" against "C:\p\site" gives "C:\p\img\a.png".
    while (stored.starts_with("..\\")) {
        stored.remove_prefix(3);
        const std::size_t up = folder.rfind('\\');
        if (up != std::string::npos) {
            folder.erase(up);
        }
    }
    return folder + "\\" + std::string(stored);
}

std::string ContentsTree::RelativeAddress(std::string_view url, std::string_view startDir) {
    // Addresses are made relative only when they contain no "..", a start folder is given, and
    // both hosts are known and equal, ignoring case.
    if (url.find("..") != std::string_view::npos || startDir.empty()) {
        return std::string(url);
    }
    const auto host = HostOf(url);
    const auto startHost = HostOf(startDir);
    if (!host || !startHost || !EqualsNoCase(*host, *startHost)) {
        return std::string(url);
    }
    const std::string dir = WithTrailing(startDir, '/');
    const std::size_t common = CommonPrefixNoCase(url, dir);
    const std::size_t sep = LastSeparator(url.substr(0, common));
    if (sep == std::string_view::npos) {
        return std::string(url);
    }
    const std::string_view rest = url.substr(sep + 1);
    std::string out;
    // Adds one "../" for each folder of the start folder past the shared part.
    for (std::size_t i = sep + 1; i < dir.size(); ++i) {
        if (dir[i] == '/') {
            out += "../";
        }
    }
    // With no "../", a rest whose first dot comes before its first '/' (or that has a dot but no
    // '/') gets a "./" prefix.
    if (out.empty()) {
        const std::size_t dot = rest.find('.');
        if (dot != std::string_view::npos && dot < rest.find('/')) {
            out = "./";
        }
    }
    out += rest;
    if (out.empty()) {
        out = "./";  // the start folder itself; an empty text is no address
    }
    // Only a form that reads back as the same address is worth storing.
    return AbsoluteAddress(out, startDir) == url ? out : std::string(url);
}

std::string ContentsTree::AbsoluteAddress(std::string_view stored, std::string_view startDir) {
    // Text with a scheme is already absolute; anything else is resolved against the start folder
    // with a trailing '/'.
    if (startDir.empty() || !SchemePrefix(stored).empty()) {
        return std::string(stored);
    }
    return Resolve(stored, WithTrailing(startDir, '/'), {});
}

// ---------------------------------------------------------------- writing

void ContentsTree::WriteTreeBlock(BinaryWriter& out, const TreeStoreContext& context) {
    // Writes the count, then one record per node in pre-order along `nextInOrder_`. Links are
    // pre-order positions: the node's own position, previous sibling, next sibling, parent and
    // first child, with -1 for none. An empty tree writes only a count of 0.
    if (!root_) {
        out.Int32(0);
        return;
    }
    // Subtree sizes by pre-order position give the next-sibling indexes.
    std::vector<std::int32_t> sizes;
    sizes.reserve(static_cast<std::size_t>(nodeCount_) + 1);
    {
        // A stack of open ancestors. When the top is not the new node's parent, that ancestor's
        // subtree ends at this position. For example, with root 0, child A at 1 with child C at 2,
        // and child B at 3, reaching B closes C with size 1 and A with size 2, so A's next sibling
        // is 1 + 2 = 3.
        std::vector<std::pair<const ContentsNode*, std::int32_t>> open;
        std::int32_t position = 0;
        for (const ContentsNode* x = root_; x; x = x->nextInOrder_, ++position) {
            while (!open.empty() && open.back().first != x->parent_) {
                sizes[open.back().second] = position - open.back().second;
                open.pop_back();
            }
            sizes.push_back(0);
            open.emplace_back(x, position);
        }
        // Subtrees still open at the end close at the total count.
        while (!open.empty()) {
            sizes[open.back().second] = position - open.back().second;
            open.pop_back();
        }
    }
    out.Int32(static_cast<std::int32_t>(sizes.size()));

    struct Open {
        const ContentsNode* node;
        std::int32_t index;
        std::int32_t lastChild;
    };
    std::vector<Open> open;
    std::int32_t position = 0;
    for (const ContentsNode* x = root_; x; x = x->nextInOrder_, ++position) {
        while (!open.empty() && open.back().node != x->parent_) {
            open.pop_back();
        }
        const std::int32_t parent = open.empty() ? -1 : open.back().index;
        // The previous sibling is the last child recorded under the same parent; a first child,
        // which has no `prev_`, gets -1.
        const std::int32_t prev = (open.empty() || !x->prev_) ? -1 : open.back().lastChild;
        if (!open.empty()) {
            open.back().lastChild = position;
        }
        out.Int32(x->kind_);
        out.LengthString(x->TitleView());
        if (x->kind_ != kKindRoot) {
            out.LengthString(RelativeLocalPath(x->LocalPath(), context.projectFolder));
            out.LengthString(RelativeAddress(x->Url(), context.startDir));
            // Handling goes in the high 16 bits and file type in the low 16; ReadTreeBlock unpacks
            // them the same way.
            out.Int32(
                static_cast<std::int32_t>((std::uint32_t(x->typeHandling_) << 16) | x->fileType_));
            out.Int32(x->status_);
        }
        out.Int32(position);
        out.Int32(prev);
        out.Int32(x->next_ ? position + sizes[position] : -1);
        out.Int32(parent);
        out.Int32(x->firstChild_ ? position + 1 : -1);
        open.push_back({x, position, -1});
    }
}

void ContentsTree::WriteLevelBlock(BinaryWriter& out) const {
    // Records are in the same pre-order as the tree block, so readers match them by record number.
    // Sizes are clamped to the range 0 to kSizeInLevelBlock.
    out.Int32(root_ ? nodeCount_ + 1 : 0);
    std::int32_t position = 0;
    for (const ContentsNode* x = root_; x; x = x->nextInOrder_, ++position) {
        out.Int32(position);
        out.Int32(x->level);
        out.Int32(
            static_cast<std::int32_t>(std::clamp<std::int64_t>(x->size, 0, kSizeInLevelBlock)));
    }
}

// The level block holds sizes as int32. A size past 0x7FFFFFFF is stored there
// as 0x7FFFFFFF and, in full, in the size block, written after the last
// settings block (where a reader that does not know it stops reading):
//   int32 tag kSizeBlockTag ("SZ64"), int32 count K,
//   K records of three int32: load-array position, low 32 bits, high 32 bits.
// The block is written only when some size needs it, so that other projects'
// files keep the layout they always had.
void ContentsTree::WriteSizeBlock(BinaryWriter& out) const {
    // A first pass counts the sizes that need the block, so the count can be written before the
    // records and an empty block is not written at all.
    std::int32_t count = 0;
    for (const ContentsNode* x = root_; x; x = x->nextInOrder_) {
        count += x->size > kSizeInLevelBlock ? 1 : 0;
    }
    if (count == 0) {
        return;
    }
    out.Int32(kSizeBlockTag);
    out.Int32(count);
    std::int32_t position = 0;
    for (const ContentsNode* x = root_; x; x = x->nextInOrder_, ++position) {
        if (x->size > kSizeInLevelBlock) {
            // The 64-bit size is split into low and high 32-bit words, and ReadSizeBlock joins
            // them back.
            const auto bits = static_cast<std::uint64_t>(x->size);
            out.Int32(position);
            out.Int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
            out.Int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)));
        }
    }
}

bool ContentsTree::ReadSizeBlock(BinaryReader& in) {
    std::int32_t tag = 0;
    // A missing block, or a different tag, is not an error. Reading the tag still consumes its
    // four bytes.
    if (in.Remaining() == 0 || !in.Int32(tag) || tag != kSizeBlockTag) {
        return true;  // none (an older file), or a block this version does not know
    }
    std::int32_t count = 0;
    if (!in.Int32(count) || count < 0) {
        return false;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t position = 0, low = 0, high = 0;
        if (!in.Int32(position) || !in.Int32(low) || !in.Int32(high)) {
            return false;
        }
        const std::uint64_t bits = (std::uint64_t(std::uint32_t(high)) << 32) | std::uint32_t(low);
        // Records with a position outside the load array, or with a value above the int64 maximum,
        // are skipped without failing the load.
        if (position < 0 || static_cast<std::size_t>(position) >= loadArray_.size() ||
            bits > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            continue;
        }
        // Only where the level block marks the size as stored here: a file
        // rewritten by a program that does not know the block keeps its own.
        ContentsNode* node = loadArray_[static_cast<std::size_t>(position)];
        if (node && node->size == kSizeInLevelBlock) {
            node->size = static_cast<std::int64_t>(bits);
        }
    }
    return true;
}

// Written in pre-order like the level block. The mark goes in the high 16 bits and the status
// detail in the low 16.
void ContentsTree::WriteMarkBlock(BinaryWriter& out) const {
    out.Int32(root_ ? nodeCount_ + 1 : 0);
    std::int32_t position = 0;
    for (const ContentsNode* x = root_; x; x = x->nextInOrder_, ++position) {
        out.Int32(position);
        out.Int32(x->dirDistance);
        out.Int32(static_cast<std::int32_t>((std::uint32_t(x->mark_) << 16) | x->statusDetail_));
    }
}

// ---------------------------------------------------------------- reading

bool ContentsTree::ReadTreeBlock(BinaryReader& in, const TreeStoreContext& context) {
    // The tree is emptied first. A count of 0 leaves an empty tree with no root, and records past
    // the node limit are read and then dropped.
    DeleteAll();
    std::int32_t stored = 0;
    if (!in.Int32(stored) || stored < 0) {
        return false;
    }
    if (stored == 0) {
        return true;
    }
    const std::int32_t count = std::min(stored, kMaxStoredNodes);
    // Never trust the count for memory: reserve only what the data can hold.
    const auto fits = static_cast<std::size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(count), in.Remaining() / kMinRecordBytes));
    std::vector<ContentsNode*> nodes;
    std::vector<StoredLinks> links;
    nodes.reserve(fits);
    links.reserve(fits);
    GrowIndexes(fits);
    // Every node created so far is destroyed through `nodes`, even those already linked, so
    // `root_` is cleared before DeleteAll runs.
    const auto fail = [&] {
        // The nodes read so far are in no tree yet.
        for (ContentsNode* n : nodes) {
            DestroyNode(n);
        }
        root_ = nullptr;
        DeleteAll();
        return false;
    };

    // These buffers are reused for every record.
    std::string title, path, url;
    for (std::int32_t i = 0; i < stored; ++i) {
        std::int32_t kind = 0, typeWord = 0, status = 0;
        StoredLinks l{};
        if (!in.Int32(kind) || !in.LengthString(title, kTitleKeep)) {
            return fail();
        }
        // Root records hold only kind, title and links.
        if (kind != kKindRoot) {
            if (!in.LengthString(path, kTextKeep) || !in.LengthString(url, kTextKeep) ||
                !in.Int32(typeWord) || !in.Int32(status)) {
                return fail();
            }
        }
        if (!in.Int32(l.index) || !in.Int32(l.prev) || !in.Int32(l.next) || !in.Int32(l.parent) ||
            !in.Int32(l.firstChild)) {
            return fail();
        }
        if (i >= count) {
            continue;  // past the node limit: read and dropped
        }
        ContentsNode* node = NewNode(kind);
        nodes.push_back(node);
        links.push_back(l);
        if (kind != kKindRoot) {
            node->fileType_ = static_cast<std::uint16_t>(typeWord & 0xFFFF);
            node->typeHandling_ =
                static_cast<std::uint16_t>((std::uint32_t(typeWord) >> 16) & 0xFFFF);
            node->status_ = static_cast<std::uint8_t>(status);
            // Empty texts stay empty: resolving them would give, for example, the project folder
            // plus a backslash.
            SetTexts(node, url.empty() ? url : AbsoluteAddress(url, context.startDir),
                     path.empty() ? path : AbsoluteLocalPath(path, context.projectFolder), title);
        } else {
            SetTitle(node, title);
        }
    }

    // Stored index -> position; files written here number the nodes by position.
    const auto n = static_cast<std::int32_t>(nodes.size());
    // When every stored index equals its position, lookups use the position directly and no map is
    // built.
    bool direct = true;
    for (std::int32_t i = 0; i < n && direct; ++i) {
        direct = links[i].index == i;
    }
    std::unordered_map<std::int32_t, std::int32_t> byIndex;
    if (!direct) {
        byIndex.reserve(nodes.size());
        for (std::int32_t i = 0; i < n; ++i) {
            byIndex.emplace(links[i].index, i);
        }
    }
    // A negative or unknown index gives -1, which ends a child list.
    const auto find = [&](std::int32_t index) -> std::int32_t {
        if (index < 0) {
            return -1;
        }
        if (direct) {
            return index < n ? index : -1;
        }
        const auto it = byIndex.find(index);
        return it == byIndex.end() ? -1 : it->second;
    };

    // Rebuild from the child lists, in pre-order. A node met twice (cycles,
    // shared children) makes the block damaged; nodes never met are dropped.
    std::vector<char> met(nodes.size(), 0);
    // The first record becomes the root, and its label 0 starts the order labels.
    root_ = nodes[0];
    root_->depth_ = 0;
    root_->label_ = 0;
    met[0] = 1;
    ContentsNode* tail = root_;
    // Labels are spread evenly over 2^62 in link order. For example, 3 nodes give a step of 2^60,
    // so the labels are 0, 2^60 and 2^61.
    const std::uint64_t step =
        std::max<std::uint64_t>(1, (std::uint64_t(1) << 62) / (nodes.size() + 1));
    std::int32_t linked = 1;
    // Each entry holds a parent and the position of its next child to link. Depth-first linking
    // builds the `nextInOrder_` chain and the labels in pre-order.
    std::vector<std::pair<ContentsNode*, std::int32_t>> open = {{root_, find(links[0].firstChild)}};
    while (!open.empty()) {
        auto& [parent, childPos] = open.back();
        if (childPos < 0) {
            open.pop_back();
            continue;
        }
        const std::int32_t at = childPos;
        if (met[at]) {
            return fail();
        }
        met[at] = 1;
        // The next sibling is stored before emplace_back, which may reallocate `open` and
        // invalidate this reference.
        childPos = find(links[at].next);
        ContentsNode* node = nodes[at];
        LinkLastChild(parent, node);
        tail->nextInOrder_ = node;
        node->label_ = step * static_cast<std::uint64_t>(linked);
        tail = node;
        ++linked;
        open.emplace_back(node, find(links[at].firstChild));
    }
    // Nodes never reached are removed from both indexes and destroyed. Their load-array slots
    // become null, so their level and mark records are read and ignored.
    for (std::int32_t i = 0; i < n; ++i) {
        if (!met[i]) {
            UnindexAddress(nodes[i]);
            UnindexPath(nodes[i]);
            DestroyNode(nodes[i]);
            nodes[i] = nullptr;
        }
    }
    // The node count excludes the root.
    nodeCount_ = linked - 1;
    // Maps record positions to nodes for the level, mark and size blocks until FinishLoad.
    loadArray_ = std::move(nodes);
    return true;
}

// Records are matched by order and the stored index is ignored. More records than loaded positions
// makes the block damaged. A size equal to kSizeInLevelBlock stays as a marker for ReadSizeBlock,
// so that block must be read after this one.
bool ContentsTree::ReadLevelBlock(BinaryReader& in) {
    std::int32_t stored = 0;
    if (!in.Int32(stored) || stored < 0) {
        return false;
    }
    for (std::int32_t i = 0; i < stored; ++i) {
        std::int32_t index = 0, level = 0, size = 0;
        if (!in.Int32(index) || !in.Int32(level) || !in.Int32(size) ||
            static_cast<std::size_t>(i) >= loadArray_.size()) {
            return false;
        }
        if (ContentsNode* node = loadArray_[i]) {
            node->level = level;
            node->size = size;
        }
    }
    return true;
}

// Same layout rules as ReadLevelBlock; each word is split into mark and status detail.
bool ContentsTree::ReadMarkBlock(BinaryReader& in) {
    std::int32_t stored = 0;
    if (!in.Int32(stored) || stored < 0) {
        return false;
    }
    for (std::int32_t i = 0; i < stored; ++i) {
        std::int32_t index = 0, distance = 0, word = 0;
        if (!in.Int32(index) || !in.Int32(distance) || !in.Int32(word) ||
            static_cast<std::size_t>(i) >= loadArray_.size()) {
            return false;
        }
        if (ContentsNode* node = loadArray_[i]) {
            node->dirDistance = distance;
            node->mark_ = static_cast<std::uint16_t>((std::uint32_t(word) >> 16) & 0xFFFF);
            node->statusDetail_ = static_cast<std::uint16_t>(word & 0xFFFF);
        }
    }
    return true;
}

// After this, the level, mark and size blocks can no longer be matched to nodes.
void ContentsTree::FinishLoad() {
    loadArray_.clear();
    loadArray_.shrink_to_fit();
}

}  // namespace qv
