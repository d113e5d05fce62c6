// The address and local-path indexes and the searches over the tree.
#include "contents/ContentsTree.h"

#include <algorithm>
#include <array>

#include "address/Address.h"
#include "contents/ContentsTreeParts.h"
#include "project/AsciiText.h"

namespace qv {

namespace {

// Start value and multiplier of the 64-bit FNV-1a hash; both indexes and every lookup use it, so a
// key built at lookup must fold its text exactly as at indexing.
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Folds the text into `h` byte by byte after ASCII lower-casing, so keys ignore ASCII case.
// Hashing folder and then rest in two calls gives the same value as hashing their concatenation,
// which lets a lookup hash a whole address in one piece.
std::uint64_t HashLower(std::uint64_t h, std::string_view text) {
    for (char c : text) {
        h = (h ^ static_cast<unsigned char>(LowerAscii(c))) * kFnvPrime;
    }
    return h;
}

// Drops at most one separator, so "a//" becomes "a/".
std::string_view WithoutFinalSeparator(std::string_view s) {
    if (!s.empty() && IsSeparator(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Key of the address index: the address in lower case without one final separator.
std::uint64_t AddressKeyHash(std::string_view folder, std::string_view rest) {
    // The final separator lies at the end of `rest`, or at the end of `folder` when `rest` is
    // empty. Trimming only the last part therefore gives the same value as
    // TextHash(WithoutFinalSeparator(folder + rest)), which FindByAddress relies on.
    if (!rest.empty()) {
        rest = WithoutFinalSeparator(rest);
    } else {
        folder = WithoutFinalSeparator(folder);
    }
    return HashLower(HashLower(kFnvOffset, folder), rest);
}

// Equals AddressKeyHash of a node whose folder plus rest is this text with no final separator, and
// equals the path key of a node whose folder plus rest is this text.
std::uint64_t TextHash(std::string_view text) {
    return HashLower(kFnvOffset, text);
}

// A match of `len` characters at `at` counts only when no ASCII letter touches it on either side;
// digits and punctuation are boundaries. For example "cat" matches in "a cat." but not in "cats".
bool WholeWordAt(std::string_view field, std::size_t at, std::size_t len) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (at > 0 && isLetter(field[at - 1])) {
        return false;
    }
    return at + len >= field.size() || !isLetter(field[at + len]);
}

// Without kFindMatchCase only the field is upper-cased, so `text` is compared as given and must
// already be in upper case for a match.
bool FieldContains(std::string_view field, std::string_view text, int fields) {
    std::string upper;
    if (!(fields & kFindMatchCase)) {
        upper.assign(field);
        std::transform(upper.begin(), upper.end(), upper.begin(), UpperAscii);
        field = upper;
    }
    // Steps one character past each occurrence, so overlapping occurrences are also tried until
    // one passes the whole-word test.
    for (std::size_t at = field.find(text); at != std::string_view::npos;
         at = field.find(text, at + 1)) {
        if (!(fields & kFindWholeWord) || WholeWordAt(field, at, text.size())) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- indexes

void ContentsTree::GrowIndexes(std::size_t expected) {
    const auto rebuild = [expected](std::vector<ContentsNode*>& buckets,
                                    ContentsNode* ContentsNode::*chain, std::size_t count,
                                    auto hashOf) {
        // `expected` lets a loader size both tables for all its nodes before it indexes the first
        // one.
        count = std::max(count, expected);
        // Two entries per bucket on average keep the index at four bytes a node.
        if (count <= buckets.size() * 2 && !buckets.empty()) {
            return;
        }
        // The size stays a power of two, at least double the old size and at least 1024, so `&
        // (size - 1)` picks a bucket. For example, 3000 entries in an empty index give 2048
        // buckets, because 3000 is more than 2×1024 but not more than 2×2048.
        std::size_t size = std::max<std::size_t>(buckets.size() * 2, 1024);
        while (count > size * 2) {
            size *= 2;
        }
        std::vector<ContentsNode*> grown(size, nullptr);
        // Moves every chained node into the new table by pushing it at a bucket head, which
        // reverses chain order; this is harmless because searches choose by label, not by chain
        // position.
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

// Only nodes with an address are indexed. The count rises before GrowIndexes so the table is sized
// for this entry. The key's high 32 bits are kept as a tag, letting searches skip other addresses
// in the same bucket without comparing text.
void ContentsTree::IndexAddress(ContentsNode* node) {
    if (!node->HasUrl()) {
        return;
    }
    ++indexedAddresses_;
    GrowIndexes();
    const std::uint64_t key = AddressKeyHash(node->UrlFolder(), node->UrlRest());
    node->addressTag_ = static_cast<std::uint32_t>(key >> 32);
    const std::size_t b = key & (addressBuckets_.size() - 1);
    node->addressChain_ = addressBuckets_[b];
    addressBuckets_[b] = node;
}

// The bucket is found by rehashing the node's current address, so this must run before that
// address changes. A node missing from its chain leaves the count as it was.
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

// Works like IndexAddress, but the key keeps a final separator and no tag is stored.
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

// The path must still be the one the node was indexed under.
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

// Scans the bucket of each candidate key, skipping a bucket that an earlier key already led to.
// Returns the matching node with the lowest order label, which is the earliest in pre-order, not
// the first met in a chain. With `tagged`, only nodes whose tag equals the high half of some
// candidate key are tested.
template <typename Match>
ContentsNode* ContentsTree::FirstInBuckets(const std::vector<ContentsNode*>& buckets,
                                           bool pathChain, std::span<const std::uint64_t> hashes,
                                           Match match, bool tagged) const {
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
            if (tagged && std::none_of(hashes.begin(), hashes.end(), [n](std::uint64_t h) {
                    return n->addressTag_ == static_cast<std::uint32_t>(h >> 32);
                })) {
                continue;  // another address
            }
            // The label test comes first, so `match` runs only on nodes that could beat the
            // current best.
            if ((!best || n->label_ < best->label_) && match(n)) {
                best = n;
            }
        }
    }
    return best;
}

// ---------------------------------------------------------------- searches

ContentsNode* ContentsTree::FindByAddress(std::string_view text, bool exact) const {
    // The fragment is cut off, so a text that begins with '#' finds nothing.
    text = text.substr(0, text.find('#'));
    if (text.empty()) {
        return nullptr;
    }
    // The address keys an equal address or one differing by a final separator can have.
    std::array<std::uint64_t, 3> hashes = {TextHash(WithoutFinalSeparator(text))};
    std::size_t count = 1;
    // For example, with text "h/a/" the first key covers nodes "h/a" and "h/a/", and the second
    // covers "h/a//".
    if (!exact && !text.empty() && IsSeparator(text.back())) {
        hashes[count++] = TextHash(text);
        hashes[count++] = TextHash(WithoutFinalSeparator(WithoutFinalSeparator(text)));
    }
    // Reused by every `match` call to build a candidate's full address.
    std::string url;
    return FirstInBuckets(
        addressBuckets_, false, std::span(hashes.data(), count),
        [&](const ContentsNode* n) {
            const std::string_view folder = n->UrlFolder();
            const std::string_view rest = n->UrlRest();
            const std::size_t size = folder.size() + rest.size();
            // When the lengths agree, the two parts are compared against the text separately,
            // ignoring case, without joining them.
            if (size == text.size()) {  // equal, or no match
                return EqualsNoCase(text.substr(0, folder.size()), folder) &&
                       EqualsNoCase(text.substr(folder.size()), rest);
            }
            // Lengths more than one apart cannot differ by a single final separator, and `exact`
            // accepts only equal lengths. The remaining near-equal cases go to AddressMatch with
            // the joined address.
            if (exact || size + 1 < text.size() || size > text.size() + 1) {
                return false;  // not one final separator apart
            }
            url.assign(folder).append(rest);
            return AddressMatch(text, url, exact);
        },
        true);
}

// Normalizes both the query and each candidate with NormalizeAddress. Buckets come from the keys
// of the normalized text as it is, without a final separator, and with '/' or '\\' added, so a
// node is reached only when its stored address hashes like one of those four forms.
ContentsNode* ContentsTree::FindNormalized(std::string_view address) const {
    const std::string wanted = NormalizeAddress(address, false);
    if (wanted.empty()) {
        return nullptr;
    }
    const std::array<std::uint64_t, 4> hashes = {TextHash(wanted),
                                                 TextHash(WithoutFinalSeparator(wanted)),
                                                 TextHash(wanted + "/"), TextHash(wanted + "\\")};
    std::string url;
    return FirstInBuckets(addressBuckets_, false, hashes, [&](const ContentsNode* n) {
        url.assign(n->UrlFolder()).append(n->UrlRest());
        return AddressMatch(wanted, NormalizeAddress(url, false), false);
    });
}

// Compares the whole local path ignoring case, then looks up the normalized address. Returns
// whichever found node is earlier in pre-order; either lookup may be skipped for empty input or
// may find nothing.
ContentsNode* ContentsTree::FindByFile(std::string_view localPath, std::string_view address) const {
    ContentsNode* byPath = nullptr;
    if (!localPath.empty()) {
        std::string path;
        const std::array<std::uint64_t, 1> hash = {TextHash(localPath)};
        byPath = FirstInBuckets(pathBuckets_, true, hash, [&](const ContentsNode* n) {
            path.assign(n->PathFolder()).append(n->PathRest());
            return EqualsNoCase(path, localPath);
        });
    }
    ContentsNode* byAddress = address.empty() ? nullptr : FindNormalized(address);
    // If both are found and the address node has the smaller label, it wins; if no path node is
    // found, the address result is returned, which may be null.
    if (!byPath || (byAddress && byAddress->label_ < byPath->label_)) {
        return byAddress;
    }
    return byPath;
}

// Searches only the subtree of `start`: forward in pre-order, or backward from DeepestLast(start)
// up to `start`. When `current` is given, nodes up to and including it are not tested, so a search
// resumes after it. If `current` lies outside the subtree, nothing is found.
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
    ContentsNode* x = forward ? start : DeepestLast(start);
    while (x) {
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

}  // namespace qv
