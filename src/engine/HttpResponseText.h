// The texts of HTTP exchanges the transfer reads or writes: lengths, ranges,
// Retry-After, the referrer as it may be sent, and the record a resume of a
// file cut short keeps beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// HTTP status codes the transfer tells apart.
enum HttpStatusCode : int {
    kHttpOk = 200,
    kHttpPartial = 206,
    kHttpMovedPermanently = 301,
    kHttpFound = 302,
    kHttpSeeOther = 303,
    kHttpTemporaryRedirect = 307,
    kHttpPermanentRedirect = 308,
    kHttpUnauthorized = 401,
    kHttpNotFound = 404,
    kHttpProxyAuthRequired = 407,
    kHttpRangeNotSatisfiable = 416,
    kHttpTooManyRequests = 429,
    kHttpUnavailable = 503,
};

constexpr bool IsSuccessStatus(int status) {
    return status >= 200 && status < 300;
}
constexpr bool IsRedirectStatus(int status) {
    return status >= 300 && status < 400;
}

// The header lines of one answer as they came: name and value, blanks trimmed.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the last header of that name (case-insensitive), empty when none.
std::string HeaderValue(const HeaderList& headers, std::string_view name);

// A header text without the blanks and line ends around it.
std::string TrimmedText(std::string_view text);

// Reads one header line into `headers`: a status line starts a new answer (the
// last one counts when the library answers a challenge itself) and gives its status.
void ReadHeaderLine(std::string_view line, HeaderList& headers, int& status);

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
// What a resume of an answer cut short asks with, from that answer: the
// validator and, when known, the length of the whole file. `lengthOfWhole` is
// the answer's Content-Length when it is the file's own (not of a coding).
ResumeInfo ResumeInfoOf(const HeaderList& headers, int status, std::uint64_t lengthOfWhole);
// A 206 continues a saved file: its Content-Range starts at `offset` and runs to
// the end of the whole that `kept` recorded, in the same version and coding.
bool RangeContinuesFile(const HeaderList& headers, std::uint64_t offset, const ResumeInfo& kept);

ResumeInfo ReadResumeInfo(const std::string& localPath);
void WriteResumeInfo(const std::string& localPath, const ResumeInfo& info);
void RemoveResumeInfo(const std::string& localPath);

}  // namespace qv
