// The texts of HTTP exchanges the transfer reads or writes: lengths, ranges,
// Retry-After, the referrer as it may be sent, and the record a resume of a
// file cut short keeps beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The markers of form addresses: what follows them is the form's values.
inline constexpr const char* kFormMarkers[] = {"?qvpost.", "?qvlogin."};

// A length header: decimal digits only, within 64 bits.
std::optional<std::uint64_t> ParseLength(std::string_view text);

// "bytes first-last/total" of a 206; total 0 when the server gives "*".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};
std::optional<ContentRange> ParseContentRange(std::string_view text);

// A Retry-After value in seconds from now: delay seconds or an HTTP date.
std::optional<long long> RetryAfterSeconds(const std::string& value);

// A referrer as it may be sent: without a user name and password before the host and
// without the values of a form address. `secret` tells whether it carried either.
std::string CleanReferrer(std::string_view referrer, bool& secret);

// Host and port of an address, without a user part, lower case.
std::string HostKey(std::string_view address);

// What a resume needs from the first answer, kept beside the partial file for as
// long as the file is incomplete (FILE.qvresume): the validator for If-Range (a
// strong ETag, else the Last-Modified text) and the whole length.
struct ResumeInfo {
    std::string validator;
    std::uint64_t total = 0;
};
ResumeInfo ReadResumeInfo(const std::string& localPath);
void WriteResumeInfo(const std::string& localPath, const ResumeInfo& info);
void RemoveResumeInfo(const std::string& localPath);

}  // namespace qv
