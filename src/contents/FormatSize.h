// The size text of events, log lines and report rows.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// "500 bytes", "1.5 KB", "1.0 MB", ...; "unknown" for 0 with `unknown`; "%d%%"
// when the size is a percentage. Past GB the table goes on with TB, PB and EB.
std::string FormatSize(std::uint64_t size, bool unknown = false, bool percent = false);

}  // namespace qv
