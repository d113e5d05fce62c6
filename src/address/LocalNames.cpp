/*
 * Gives each owner address its own local file name, comparing names with ASCII case folded.
 * Reserve tries three things in order: the requested name, then a counter this owner was given
 * earlier for it (given_), then counters counted up from next_. Lookup takes the same path but
 * only reads. Hold records names from a loaded project and seeds given_ from names already in
 * counter form. Release frees a name. Every map is read and written under mutex_.
 */
#include "address/LocalNames.h"

#include <optional>

#include "address/Address.h"
#include "project/AsciiText.h"

namespace qv {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Where the counter goes: before the last '.' of the file name, or at its end.
std::size_t CounterPlace(std::string_view path) {
    const std::size_t sep = path.rfind('\\');
    const std::size_t nameStart = sep == npos ? 0 : sep + 1;
    // Only a dot inside the file name counts. For "a.b\c" the dot at 1 lies before the name start
    // at 4, so the counter goes at the end: "a.b\c_2".
    const std::size_t dot = path.rfind('.');
    return dot != npos && dot >= nameStart ? dot : path.size();
}

// The counter of a name in counter form ("x_y_2.htm" -> 2, base "x_y.htm"); 0 when none.
std::uint32_t CounterOf(std::string_view path, std::string& base) {
    const std::size_t place = CounterPlace(path);
    std::size_t digits = place;
    // At most nine digits are read, so the counter stays below 1,000,000,000 and fits a uint32_t.
    while (digits > 0 && path[digits - 1] >= '0' && path[digits - 1] <= '9' && place - digits < 9) {
        --digits;
    }
    // A name is not in counter form when it has no digits, digits from its very start, no '_'
    // before them, or a leading zero. WithCounter never writes a leading zero, so "x_02.htm"
    // counts as a plain name.
    if (digits == place || digits == 0 || path[digits - 1] != '_' || path[digits] == '0') {
        return 0;
    }
    std::uint32_t counter = 0;
    for (std::size_t i = digits; i < place; ++i) {
        counter = counter * 10 + static_cast<std::uint32_t>(path[i] - '0');
    }
    // Reserve starts counting at 2, so "x_1.htm" is taken as a plain name.
    if (counter < 2) {
        return 0;
    }
    // Trace for "x_y_2.htm": place is 5 (the dot) and digits is 4. path[3] is '_', so base becomes
    // "x_y" plus ".htm".
    base.assign(path.substr(0, digits - 1)).append(path.substr(place));
    return counter;
}

}  // namespace

LocalNames::Digest LocalNames::OwnerDigest(std::string_view owner) {
    return NameDigest(NormalizeAddress(owner, false));  // the address as the tree compares it
}

LocalNames::Digest LocalNames::NameDigest(std::string_view folded) {
    // 64-bit FNV-1a.
    Digest h = 0xcbf29ce484222325ull;
    for (const char c : folded) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string LocalNames::Fold(std::string_view path) {
    return ToLowerAscii(path);
}

std::string LocalNames::GivenKey(const std::string& folded, Digest owner) {
    // The key joins the folded name and the raw bytes of the owner digest, with '\n' between them.
    // given_ uses it to remember one counter per name and owner.
    std::string key = folded;
    key += '\n';
    key.append(reinterpret_cast<const char*>(&owner), sizeof owner);
    return key;
}

std::string LocalNames::WithCounter(std::string_view path, std::uint32_t counter) {
    const std::size_t place = CounterPlace(path);
    // "x_y.htm" with counter 3 gives "x_y_3.htm"; "x_y" with counter 3 gives "x_y_3".
    std::string out(path.substr(0, place));
    out += '_';
    out += std::to_string(counter);
    out.append(path.substr(place));
    return out;
}

std::string LocalNames::HeldName(const std::string& folded, const Holder& holder) {
    return holder.exact.empty() ? folded : holder.exact;
}

LocalNames::Holder LocalNames::MakeHolder(Digest owner, std::string_view path,
                                          const std::string& folded) {
    // The exact text is stored only when it differs from its folded form, so a lower-case name is
    // not stored twice.
    return {owner, path == folded ? std::string() : std::string(path)};
}

std::string LocalNames::Reserve(std::string_view path, std::string_view owner, bool* counted) {
    const Digest digest = OwnerDigest(owner);
    std::string folded = Fold(path);
    std::lock_guard lock(mutex_);
    // The owner's own name is given as it holds it (the file system tells case apart).
    const auto take = [&](const std::string& key,
                          std::string_view name) -> std::optional<std::string> {
        // try_emplace adds a holder only for a digest not seen yet, and then the name goes out as
        // asked. A slot this owner already holds returns the spelling it first held, so a request
        // that differs only in case gets the earlier file.
        const auto [slot, fresh] =
            holders_.try_emplace(NameDigest(key), MakeHolder(digest, name, key));
        if (fresh) {
            return std::string(name);
        }
        if (slot->second.owner == digest) {
            return HeldName(key, slot->second);
        }
        return std::nullopt;
    };
    if (auto name = take(folded, path)) {
        return *name;
    }
    if (counted) {
        *counted = true;
    }
    const std::string given = GivenKey(folded, digest);
    // A counter this owner got before for this name is reused only while the owner still holds
    // that counter form. This way repeated Reserve calls by one owner give the same file.
    if (const auto it = given_.find(given); it != given_.end()) {
        const std::string name = WithCounter(path, it->second);
        const std::string key = Fold(name);
        if (const auto own = holders_.find(NameDigest(key));
            own != holders_.end() && own->second.owner == digest) {
            return HeldName(key, own->second);
        }
    }
    // next_ is shared by every owner of the folded name and starts at 2. The reference moves past
    // each counter tried, so later owners do not test taken counters again.
    std::uint32_t& next = next_.try_emplace(std::move(folded), 2).first->second;
    for (;; ++next) {
        const std::string name = WithCounter(path, next);
        if (auto taken = take(Fold(name), name)) {
            // The counter is recorded for this owner, and next moves past it.
            given_[given] = next++;
            return *taken;
        }
    }
}

std::string LocalNames::Lookup(std::string_view path, std::string_view owner) const {
    const Digest digest = OwnerDigest(owner);
    const std::string folded = Fold(path);
    std::lock_guard lock(mutex_);
    // The name as the owner holds it, or `name` itself when it is free (and `orFree`).
    const auto ownedBy = [&](const std::string& name, bool orFree) -> std::optional<std::string> {
        const std::string key = Fold(name);
        const auto it = holders_.find(NameDigest(key));
        if (it == holders_.end()) {
            return orFree ? std::optional<std::string>(name) : std::nullopt;
        }
        return it->second.owner == digest ? std::optional<std::string>(HeldName(key, it->second))
                                          : std::nullopt;
    };
    // Read-only form of Reserve's three steps: the name itself, then the recorded counter (only
    // while still held by this owner), then counters from next_, or from 2, up to the first one
    // that is free or owned.
    if (auto name = ownedBy(std::string(path), true)) {
        return *name;
    }
    if (const auto it = given_.find(GivenKey(folded, digest)); it != given_.end()) {
        if (auto name = ownedBy(WithCounter(path, it->second), false)) {
            return *name;
        }
    }
    const auto next = next_.find(folded);
    for (std::uint32_t k = next == next_.end() ? 2 : next->second;; ++k) {
        if (auto name = ownedBy(WithCounter(path, k), true)) {
            return *name;
        }
    }
}

void LocalNames::Hold(std::string_view path, std::string_view owner) {
    if (path.empty()) {
        return;
    }
    const Digest digest = OwnerDigest(owner);
    std::lock_guard lock(mutex_);
    const std::string folded = Fold(path);
    // If the digest is already held by any owner, nothing changes: the first holder keeps the name
    // and no counter is recorded.
    if (!holders_.try_emplace(NameDigest(folded), MakeHolder(digest, path, folded)).second) {
        return;
    }
    // A name in counter form was most likely given by Reserve: the owner keeps
    // that counter when it asks for the plain name again.
    std::string base;
    if (const std::uint32_t counter = CounterOf(path, base)) {
        // try_emplace keeps a counter recorded earlier for the same base and owner.
        given_.try_emplace(GivenKey(Fold(base), digest), counter);
    }
}

bool LocalNames::Release(std::string_view path, std::string_view owner) {
    const Digest digest = OwnerDigest(owner);
    std::lock_guard lock(mutex_);
    const auto it = holders_.find(NameDigest(Fold(path)));
    if (it == holders_.end() || it->second.owner != digest) {
        return false;
    }
    // Only the holder entry is removed. given_ and next_ keep their counters, so next_ never moves
    // back.
    holders_.erase(it);
    return true;
}

void LocalNames::Clear() {
    std::lock_guard lock(mutex_);
    holders_.clear();
    next_.clear();
    given_.clear();
}

std::size_t LocalNames::Size() const {
    std::lock_guard lock(mutex_);
    return holders_.size();
}

}  // namespace qv
