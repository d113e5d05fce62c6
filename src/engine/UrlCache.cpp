// The program's cache of fetched addresses: entries looked up by address, time
// and size, and stored by exports.
#include "engine/UrlCache.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "address/Address.h"
#include "contents/DownloadLog.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kSecondsPerMinute = 60;
constexpr std::time_t kSecondsPerHour = 60 * kSecondsPerMinute;
constexpr std::time_t kSecondsPerDay = 24 * kSecondsPerHour;

}  // namespace

// An entry is two files named by checksums of the normalized address: the
// data, and "<name>.entry" with the address, its time and its size. A
// login's password is no part of the address here: it stays out of the cache.
std::string UrlCache::EntryBase(std::string_view address) const {
    const std::string key = NormalizeAddress(WithoutCredentials(address), true);
    const auto crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(key.data()),
                           static_cast<uInt>(key.size()));
    const auto adler = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(key.data()),
                               static_cast<uInt>(key.size()));
    char name[32];
    std::snprintf(name, sizeof name, "%08lx%08lx", static_cast<unsigned long>(crc),
                  static_cast<unsigned long>(adler));
    return (fs::path(folder_) / name).string();
}

std::optional<UrlCacheEntry> UrlCache::Lookup(std::string_view address, std::time_t lastModified,
                                              std::uint32_t size) const {
    if (folder_.empty()) {
        return std::nullopt;
    }
    const std::string base = EntryBase(address);
    std::ifstream meta(base + ".entry");
    std::string storedAddress;
    std::time_t storedTime = 0;
    std::uint64_t storedSize = 0;
    if (!std::getline(meta, storedAddress) || !(meta >> storedTime >> storedSize) ||
        NormalizeAddress(storedAddress, true) !=
            NormalizeAddress(WithoutCredentials(address), true)) {
        return std::nullopt;
    }
    std::error_code ec;
    const auto actual = fs::file_size(base, ec);
    if (ec || actual != storedSize) {
        return std::nullopt;
    }
    if (lastModified != 0 && storedTime != 0) {
        // Split into days, hours and minutes: at most one day, no hour, at most one minute.
        const auto diff =
            lastModified > storedTime ? lastModified - storedTime : storedTime - lastModified;
        const auto days = diff / kSecondsPerDay;
        const auto hours = (diff % kSecondsPerDay) / kSecondsPerHour;
        const auto minutes = (diff % kSecondsPerHour) / kSecondsPerMinute;
        if (days > 1 || hours != 0 || minutes > 1) {
            return std::nullopt;
        }
    }
    if (size != 0 && size != storedSize) {
        return std::nullopt;
    }
    return UrlCacheEntry{base, static_cast<std::uint32_t>(storedSize), storedTime};
}

bool UrlCache::Store(std::string_view address, const std::string& file, std::time_t lastModified,
                     std::string& error) {
    if (folder_.empty()) {
        error = "there is no cache folder";
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const std::string base = EntryBase(address);
    // Both files are written beside their places and moved in when whole; the
    // entry file goes last, so a lookup never finds a half-written copy.
    const std::string data = base + ".part";
    const std::string meta = base + ".entry.part";
    // Whatever lies under those names (a link would be written through) goes first.
    fs::remove(data, ec);
    fs::remove(meta, ec);
    if (!fs::copy_file(file, data, fs::copy_options::overwrite_existing, ec)) {
        error = "\"" + file + "\" cannot be stored in the cache: " + ec.message();
        fs::remove(data, ec);
        return false;
    }
    const auto size = fs::file_size(data, ec);
    {
        std::ofstream out(meta, std::ios::trunc);
        out << WithoutCredentials(address) << '\n'
            << lastModified << ' ' << (ec ? 0 : size) << '\n';
        out.close();
        if (!out) {
            error = "the cache folder \"" + folder_ + "\" cannot be written";
        }
    }
    if (error.empty()) {
        fs::rename(data, base, ec);
        if (!ec) {
            fs::rename(meta, base + ".entry", ec);
        }
        if (ec) {
            error = "the cache folder \"" + folder_ + "\": " + ec.message();
        }
    }
    if (!error.empty()) {
        fs::remove(data, ec);
        fs::remove(meta, ec);
        return false;
    }
    return true;
}

bool UrlCache::Contains(std::string_view address) const {
    std::error_code ec;
    return !folder_.empty() && fs::exists(EntryBase(address) + ".entry", ec);
}

void UrlCache::Remove(std::string_view address) {
    if (folder_.empty()) {
        return;
    }
    const std::string base = EntryBase(address);
    std::error_code ec;
    fs::remove(base + ".entry", ec);
    fs::remove(base, ec);
}

}  // namespace qv
