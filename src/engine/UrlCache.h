// The program's own cache of fetched addresses, a folder of files under the
// user's cache folder. The transfer layer looks addresses up in it; exports write to it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct UrlCacheEntry {
    std::string file;  // native path of the cached copy
    std::uint32_t size = 0;
    std::time_t lastModified = 0;  // 0 unknown
};

class UrlCache {
  public:
    // An empty folder is a cache that holds nothing.
    explicit UrlCache(std::string folder) : folder_(std::move(folder)) {}

    // The entry of an address that matches: its time apart from lastModified (when
    // given) by at most one day, no hours and one minute, and its size equal to
    // `size` (when not 0).
    std::optional<UrlCacheEntry> Lookup(std::string_view address, std::time_t lastModified,
                                        std::uint32_t size) const;
    // Stores a copy of `file` for `address`, replacing an earlier entry only
    // when the copy is whole. False with `error` set.
    bool Store(std::string_view address, const std::string& file, std::time_t lastModified,
               std::string& error);
    bool Store(std::string_view address, const std::string& file, std::time_t lastModified) {
        std::string error;
        return Store(address, file, lastModified, error);
    }
    // Whether an entry is stored for `address`, and taking it out.
    bool Contains(std::string_view address) const;
    void Remove(std::string_view address);

  private:
    std::string EntryBase(std::string_view address) const;
    std::string folder_;
};

}  // namespace qv
