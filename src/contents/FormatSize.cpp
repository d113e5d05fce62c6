#include "contents/FormatSize.h"

#include <array>
#include <cstdio>

#include "base/StringTable.h"

namespace qv {

std::string FormatSize(std::uint64_t size, bool unknown, bool percent) {
    if (unknown && size == 0) {
        return LoadString(55494, "unknown");
    }
    char text[64];
    if (percent) {
        std::snprintf(text, sizeof text, "%d%%", static_cast<int>(size));
        return text;
    }
    static constexpr std::array<const char*, 7> kUnits = {"bytes", "KB", "MB", "GB",
                                                          "TB",    "PB", "EB"};
    double f = static_cast<double>(size) / 1024.0;
    std::size_t i = 0;
    while (f >= 1.0 && i + 1 < kUnits.size()) {
        f /= 1024.0;
        ++i;
    }
    const double g = f * 1024.0;
    if (i == 0) {
        std::snprintf(text, sizeof text, "%d %s", static_cast<int>(g), kUnits[i]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", g, kUnits[i]);
    }
    return text;
}

}  // namespace qv
