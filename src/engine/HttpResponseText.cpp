#include "engine/HttpResponseText.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>

#include "address/Address.h"
#include "project/AsciiText.h"
#include "project/LocalPath.h"

namespace qv {

namespace {

std::string ResumeInfoPath(const std::string& localPath) {
    return NativePath(localPath) + ".qvresume";
}

}  // namespace

std::optional<std::uint64_t> ParseLength(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
        std::from_chars(text.data(), end, value).ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<ContentRange> ParseContentRange(std::string_view text) {
    if (!StartsWithNoCase(text, "bytes ")) {
        return std::nullopt;
    }
    text.remove_prefix(6);
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const auto first = ParseLength(text.substr(0, dash));
    const auto last = ParseLength(text.substr(dash + 1, slash - dash - 1));
    const std::string_view total = text.substr(slash + 1);
    const auto totalValue = total == "*" ? std::optional<std::uint64_t>(0) : ParseLength(total);
    if (!first || !last || !totalValue || *last < *first) {
        return std::nullopt;
    }
    return ContentRange{*first, *last, *totalValue};
}

ResumeInfo ReadResumeInfo(const std::string& localPath) {
    ResumeInfo info;
    std::ifstream in(ResumeInfoPath(localPath));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("validator ")) {
            info.validator = line.substr(10);
        } else if (line.starts_with("total ")) {
            info.total = ParseLength(line.substr(6)).value_or(0);
        }
    }
    return info;
}

void RemoveResumeInfo(const std::string& localPath) {
    ::unlink(ResumeInfoPath(localPath).c_str());
}

void WriteResumeInfo(const std::string& localPath, const ResumeInfo& info) {
    if (info.validator.empty() && info.total == 0) {
        RemoveResumeInfo(localPath);
        return;
    }
    std::ofstream out(ResumeInfoPath(localPath), std::ios::trunc);
    if (!info.validator.empty()) {
        out << "validator " << info.validator << "\n";
    }
    if (info.total != 0) {
        out << "total " << info.total << "\n";
    }
}

std::optional<long long> RetryAfterSeconds(const std::string& value) {
    if (value.empty()) {
        return std::nullopt;
    }
    if (const auto seconds = ParseLength(value)) {
        return static_cast<long long>(std::min<std::uint64_t>(*seconds, 1u << 30));
    }
    const std::time_t when = curl_getdate(value.c_str(), nullptr);
    if (when <= 0) {
        return std::nullopt;
    }
    return std::max<long long>(0, static_cast<long long>(when - std::time(nullptr)));
}

std::string CleanReferrer(std::string_view referrer, bool& secret) {
    std::string out = DropUserInfo(referrer);
    secret = out.size() != referrer.size();
    for (const char* marker : kFormMarkers) {
        if (const std::size_t at = out.find(marker); at != std::string::npos) {
            out.erase(at);
            secret = true;
        }
    }
    return out;
}

std::string HostKey(std::string_view address) {
    const std::string bare = DropUserInfo(address);
    const auto host = HostOf(bare);
    return host ? ToLowerAscii(host->substr(0, host->find_first_of("?#"))) : std::string();
}

}  // namespace qv
