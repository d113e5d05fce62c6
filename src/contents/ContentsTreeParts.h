// The contents tree's own parts shared by its source files: the node pool,
// the walk order and the work list's ordered sets. Not for other subsystems.
#pragma once

#include <boost/intrusive/set.hpp>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "contents/ContentsTree.h"

namespace qv {

// Orders the work list: shallower nodes first, then by label; with byLevel off, label alone. The
// set keeps unique keys, so two nodes that compare equal under this order cannot both be in one
// WalkSet.
struct WalkOrder {
    bool byLevel = true;
    bool operator()(const ContentsNode& a, const ContentsNode& b) const {
        if (byLevel && a.depth_ != b.depth_) {
            return a.depth_ < b.depth_;
        }
        return a.label_ < b.label_;
    }
};

// The work list's links live in the room each node keeps for them (WalkLinks),
// so that the node's header needs no Boost.
using WalkHook =
    boost::intrusive::set_member_hook<boost::intrusive::optimize_size<true>,
                                      boost::intrusive::link_mode<boost::intrusive::normal_link>>;
// The hook is built inside each node's byte room, so it must fit there and need no stricter
// alignment than WalkLinks.
static_assert(sizeof(WalkHook) <= sizeof(WalkLinks::room) &&
              alignof(WalkHook) <= alignof(WalkLinks));

// Lets the set reach a node's hook, and a hook's node, with no Boost member in ContentsNode;
// launder gives a pointer to the hook object living in the room's bytes rather than to the bytes.
struct WalkHookAccess {
    using hook_type = WalkHook;
    using hook_ptr = WalkHook*;
    using const_hook_ptr = const WalkHook*;
    using value_type = ContentsNode;
    using pointer = ContentsNode*;
    using const_pointer = const ContentsNode*;

    static hook_ptr to_hook_ptr(value_type& node) {
        return std::launder(reinterpret_cast<WalkHook*>(static_cast<WalkLinks&>(node).room));
    }
    static const_hook_ptr to_hook_ptr(const value_type& node) {
        return std::launder(
            reinterpret_cast<const WalkHook*>(static_cast<const WalkLinks&>(node).room));
    }
    // Reads the hook's address as the WalkLinks base itself, so the room must start WalkLinks;
    // static_cast then steps down to the ContentsNode that derives from it.
    static pointer to_value_ptr(hook_ptr hook) {
        return static_cast<ContentsNode*>(reinterpret_cast<WalkLinks*>(hook));
    }
    static const_pointer to_value_ptr(const_hook_ptr hook) {
        return static_cast<const ContentsNode*>(reinterpret_cast<const WalkLinks*>(hook));
    }
};

// constant_time_size<false> keeps no element count, so size() walks the whole set.
struct ContentsTree::WalkSet
    : boost::intrusive::set<ContentsNode, boost::intrusive::function_hook<WalkHookAccess>,
                            boost::intrusive::compare<WalkOrder>,
                            boost::intrusive::constant_time_size<false>> {
    using set::set;
};

// Transparent, so a lookup can pass a pair of views without building a Folders; both forms hash
// the same pair, and swapping url and path gives a different hash.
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

// Any mix of Folders and pairs is equal when url and path match, the same fields FoldersHash uses.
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
    // Starts full, so the first Create allocates a chunk.
    std::size_t usedInLast = kChunk;
    // A freed slot's first bytes hold the next free slot, so the list needs no memory of its own.
    void* freeList = nullptr;

    // Reuses the last freed slot, else the next unused one, adding a chunk of 1024 when the newest
    // is full; chunk memory starts uninitialized and construct_at value-initializes the node.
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

    // The node must come from this pool; once destroyed, its slot's bytes hold the free-list link.
    void Destroy(ContentsNode* node) {
        std::destroy_at(node);
        void* place = node;
        std::memcpy(place, &freeList, sizeof(void*));
        freeList = place;
    }

    // Frees every chunk without running any node's destructor; every pointer Create returned then
    // dangles.
    void Clear() {
        chunks.clear();
        usedInLast = kChunk;
        freeList = nullptr;
    }
};

// Following last children down reaches the node that comes last in pre-order within node's
// subtree; a leaf returns itself.
inline ContentsNode* DeepestLast(ContentsNode* node) {
    while (node->LastChild()) {
        node = node->LastChild();
    }
    return node;
}

}  // namespace qv
