// Operations on address texts. An address is plain text: nothing here decodes
// percent escapes or parses ports and user names, and both '/' and '\' count as
// path separators. Scheme tests ignore ASCII case and, unless said otherwise,
// look anywhere in the text.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Protocol flags; a project's `protocols` and the URL filter rules use the same bits.
enum Protocol : int {
    kProtoNone = 0,
    kProtoHttp = 1,
    kProtoHttps = 2,
    kProtoFtp = 4,
    kProtoFile = 8,
    kProtoAll = 15,
};

constexpr bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The earlier of the first '/' and the first '\'; npos when none.
std::size_t FirstSeparator(std::string_view text, std::size_t from = 0);
// The later of the last '/' and the last '\'; npos when none.
std::size_t LastSeparator(std::string_view text);

// The first of "http://", "https://", "ftp://", "file://" found anywhere, as a flag; 0 when none.
int ProtocolOf(std::string_view address);
bool HasScheme(std::string_view address);
// The scheme a text begins with, any scheme ("javascript" of "javascript:x"):
// a letter, then letters, digits, '+', '-' or '.', then a colon. Empty when
// the text begins with none.
std::string_view LeadingScheme(std::string_view text);
// "http://" in front of an address without scheme, or "file://" with the drive
// letter's ':' turned into '|'.
std::string AddScheme(std::string_view address);
// The scheme the address starts with, as written there; empty when none.
std::string_view SchemePrefix(std::string_view address);
// The address without the user name and password its host part may carry
// ("http://bob:pw@h/x" -> "http://h/x"); unchanged without a scheme in front.
std::string DropUserInfo(std::string_view address);
// The address without the length of the first scheme found anywhere in it.
std::string_view StripScheme(std::string_view address);
// "http:page.htm" -> "page.htm", and so for the other schemes.
std::string_view DropBareScheme(std::string_view address);
// Index of the host end, the first separator after the scheme; -1 for a relative
// text without separator.
std::ptrdiff_t PathStart(std::string_view address);
// The host, or nullopt for a text without scheme and without separator. A view into `address`.
std::optional<std::string_view> HostOf(std::string_view address);
// Whether the name ends in one of the image extensions (gif, jpg, png, svg, ...).
bool HasImageExtension(std::string_view address);
// Scheme and host, or nullopt when no separator follows the host. A view into `address`.
std::optional<std::string_view> SiteRootOf(std::string_view address);
// The directory an address lives in, always ending with a separator.
std::string BaseDirectory(std::string_view address);
// The file name of an address; empty when its last segment has no extension.
std::string_view FileNameOf(std::string_view address);

// Resolves a link found on a page against the page's base address. A root-relative
// link sets *rootRelative; when the caller passes none, *linksChanged is set instead.
std::string Resolve(std::string_view link, std::string_view base, std::string_view page,
                    bool* rootRelative = nullptr, std::atomic<bool>* linksChanged = nullptr);

// Key under which addresses compare: cut at '#', lower case and, unless exact,
// without one final separator.
std::string NormalizeAddress(std::string_view address, bool exact);
// Equal ignoring case; unless exact, also when one is the other plus one final separator.
bool AddressMatch(std::string_view a, std::string_view b, bool exact);

std::string ToForwardSlashes(std::string_view address);
// '/' becomes '\', and a blank just before a '\' becomes '_'.
std::string ToLocalSeparators(std::string_view path);
void ToLocalSeparatorsInPlace(std::string& path);
// The local path of a "file://" address, or nullopt when it holds none.
std::optional<std::string> LocalPathOf(std::string_view address);
// Without leading and trailing blanks, tabs, CR, LF, VT and FF.
std::string_view TrimAddress(std::string_view text);

}  // namespace qv
