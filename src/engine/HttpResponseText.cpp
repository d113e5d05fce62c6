// Reading and writing the texts of HTTP exchanges (HttpResponseText.h).
#include "engine/HttpResponseText.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "address/Address.h"
#include "project/AsciiText.h"
#include "project/LocalPath.h"

namespace qv {

namespace {

// The unit of a Content-Range, and the keys of the resume record's lines.
constexpr std::string_view kBytesUnit = "bytes ";
// The record's lines are a key, a space, then the value; ReadResumeInfo matches these prefixes
// space included, so the value starts right after them.
constexpr std::string_view kValidatorKey = "validator ";
constexpr std::string_view kTotalKey = "total ";
// The longest Retry-After delay read; larger ones count as this.
constexpr std::uint64_t kMaxRetryDelay = 1u << 30;

// Read, Write and Remove all derive the record's path here, so they agree on one file next to the
// native form of the local path.
std::string ResumeInfoPath(const std::string& localPath) {
    return NativePath(localPath) + ".qvresume";
}

}  // namespace

// Searching from the back makes the last header of that name win. ReadHeaderLine empties the list
// at each status line, so only the final answer's headers are searched.
std::string HeaderValue(const HeaderList& headers, std::string_view name) {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (EqualsNoCase(it->first, name)) {
            return it->second;
        }
    }
    return {};
}

std::string TrimmedText(std::string_view s) {
    return std::string(TrimBlanks(s));
}

// "HTTP/1.1 404 Not Found" gives atoi("404") = 404. A status line without a space gives 0, as do
// non-digits. Clearing drops the headers of an earlier answer in the same exchange, such as a
// challenge the library answered itself.
void ReadHeaderLine(std::string_view line, HeaderList& headers, int& status) {
    if (line.starts_with("HTTP/")) {
        headers.clear();
        const std::size_t space = line.find(' ');
        status = space == std::string_view::npos
                     ? 0
                     : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        // Lines without a colon, such as the blank line ending the headers, add nothing.
        headers.emplace_back(TrimmedText(line.substr(0, colon)),
                             TrimmedText(line.substr(colon + 1)));
    }
}

// The digit check refuses an empty text, a sign or a blank, such as "+5" or " 5", before
// from_chars runs.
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
    if (!StartsWithNoCase(text, kBytesUnit)) {
        return std::nullopt;
    }
    text.remove_prefix(kBytesUnit.size());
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

ResumeInfo ResumeInfoOf(const HeaderList& headers, int status, std::uint64_t lengthOfWhole) {
    ResumeInfo info;
    const std::string etag = TrimmedText(HeaderValue(headers, "ETag"));
    // A weak ETag (W/...) or none falls back to the Last-Modified text, which may itself be empty.
    info.validator = !etag.empty() && !etag.starts_with("W/")
                         ? etag
                         : TrimmedText(HeaderValue(headers, "Last-Modified"));
    if (status == 206) {
        // An unreadable Content-Range leaves total at 0, meaning unknown.
        info.total = ParseContentRange(TrimmedText(HeaderValue(headers, "Content-Range")))
                         .value_or(ContentRange{})
                         .total;
    } else {
        info.total = lengthOfWhole;
    }
    return info;
}

bool RangeContinuesFile(const HeaderList& headers, std::uint64_t offset, const ResumeInfo& kept) {
    const auto range = ParseContentRange(TrimmedText(HeaderValue(headers, "Content-Range")));
    // Offset 500 with kept.total 1000: "bytes 500-999/1000" and Content-Length 500 pass every
    // check below.
    if (!range || offset == 0 || range->first != offset) {
        return false;
    }
    // The rest of the whole, as long as the first answer said it was.
    if (range->total != 0 &&
        (range->last + 1 != range->total || (kept.total != 0 && range->total != kept.total))) {
        return false;
    }
    const std::string length = TrimmedText(HeaderValue(headers, "Content-Length"));
    if (!length.empty() && ParseLength(length) != range->last - range->first + 1) {
        return false;
    }
    // A server that ignored If-Range may send the rest of another version.
    const std::string etag = TrimmedText(HeaderValue(headers, "ETag"));
    const std::string modified = TrimmedText(HeaderValue(headers, "Last-Modified"));
    // A validator in quotes is an ETag and is compared to the ETag, any other to Last-Modified. An
    // answer lacking that header is not refused here.
    if (kept.validator.starts_with('"') ? !etag.empty() && etag != kept.validator
                                        : !modified.empty() && modified != kept.validator) {
        return false;
    }
    // Bytes of another coding do not continue the saved ones.
    const std::string coding = TrimmedText(HeaderValue(headers, "Content-Encoding"));
    return coding.empty() || EqualsNoCase(coding, "identity");
}

ResumeInfo ReadResumeInfo(const std::string& localPath) {
    ResumeInfo info;
    // A missing or unreadable record yields an empty validator and total 0, and FetchHttp sends no
    // Range without a validator.
    std::ifstream in(ResumeInfoPath(localPath));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(kValidatorKey)) {
            info.validator = line.substr(kValidatorKey.size());
        } else if (line.starts_with(kTotalKey)) {
            info.total = ParseLength(line.substr(kTotalKey.size())).value_or(0);
        }
    }
    return info;
}

void RemoveResumeInfo(const std::string& localPath) {
    ::unlink(ResumeInfoPath(localPath).c_str());
}

void WriteResumeInfo(const std::string& localPath, const ResumeInfo& info) {
    // With nothing to record, the old record is removed rather than left stale or empty.
    if (info.validator.empty() && info.total == 0) {
        RemoveResumeInfo(localPath);
        return;
    }
    std::ofstream out(ResumeInfoPath(localPath), std::ios::trunc);
    if (!info.validator.empty()) {
        out << kValidatorKey << info.validator << "\n";
    }
    if (info.total != 0) {
        out << kTotalKey << info.total << "\n";
    }
}

std::optional<long long> RetryAfterSeconds(const std::string& value) {
    if (value.empty()) {
        return std::nullopt;
    }
    // "120" gives 120 and a huge number gives 2^30. A non-number is then read as an HTTP date.
    if (const auto seconds = ParseLength(value)) {
        return static_cast<long long>(std::min<std::uint64_t>(*seconds, kMaxRetryDelay));
    }
    const std::time_t when = curl_getdate(value.c_str(), nullptr);
    // curl_getdate answers -1 for a text it cannot read as a date.
    if (when <= 0) {
        return std::nullopt;
    }
    // A date already past counts as 0 seconds.
    return std::max<long long>(0, static_cast<long long>(when - std::time(nullptr)));
}

std::string CleanReferrer(std::string_view referrer, bool& secret) {
    std::string out = DropUserInfo(referrer);
    // DropUserInfo shortening the text means a user part was there.
    secret = out.size() != referrer.size();
    for (const char* marker : kFormMarkers) {
        if (const std::size_t at = out.find(marker); at != std::string::npos) {
            // Everything from the marker on goes, so the address before the form stays.
            out.erase(at);
            secret = true;
        }
    }
    return out;
}

std::string HostKey(std::string_view address) {
    const std::string bare = DropUserInfo(address);
    const auto host = HostOf(bare);
    // An address where HostOf finds no host gives an empty key.
    return host ? ToLowerAscii(host->substr(0, host->find_first_of("?#"))) : std::string();
}

}  // namespace qv
