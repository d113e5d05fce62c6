// Range placeholders in start addresses: pic{:1-3}.jpg stands for pic1.jpg,
// pic2.jpg and pic3.jpg.
#pragma once

#include <string>
#include <vector>

namespace qv {

// Expands the first placeholder of `address` (and, for each value, the next
// one). With `addFirst`, every value's address goes to `list`; without it, only
// the values after the first. Either way `address` becomes the first value's
// address. True when the address held a placeholder with a "-"; a series
// stops at kMaxRangeAddresses addresses in the list.
bool ExpandRange(std::string& address, std::vector<std::string>& list, bool addFirst);

constexpr std::size_t kMaxRangeAddresses = 1'000'000;

}  // namespace qv
