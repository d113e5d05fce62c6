// Pages in UTF-16 or UTF-32 (named by their byte-order mark) are scanned as
// UTF-8 and written back in their own encoding; every other page is scanned
// as the bytes it was sent in.
#pragma once

#include <string>
#include <string_view>

namespace qv {

enum class WideEncoding { kNone, kUtf16Le, kUtf16Be, kUtf32Le, kUtf32Be };

// The encoding the byte-order mark at the start of `bytes` names; kNone without one.
WideEncoding WideEncodingOf(std::string_view bytes);

// The text as UTF-8, its byte-order mark included (as U+FEFF). A lone UTF-16
// surrogate keeps its value in the three-byte form, so that the way back gives
// the same bytes; a UTF-32 value beyond U+10FFFF becomes U+FFFD. Bytes after
// the last whole code unit are left out.
std::string WideToUtf8(std::string_view bytes, WideEncoding encoding);
// The way back; a byte that starts no UTF-8 sequence becomes U+FFFD.
std::string Utf8ToWide(std::string_view text, WideEncoding encoding);
// The size of one code unit: 2 or 4 (1 for kNone).
std::size_t UnitSize(WideEncoding encoding);

}  // namespace qv
