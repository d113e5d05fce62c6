/*
 * Converts pages whose byte-order mark names UTF-16 or UTF-32 into UTF-8 for scanning, and
 * converts them back into the same code units. ReadUnit and WriteUnit move one code unit between
 * bytes and a number: they work most significant byte first and reverse the byte index for
 * little-endian. WideToUtf8 joins UTF-16 surrogate pairs into one code point, and Utf8ToWide
 * splits code points above U+FFFF back into pairs, so a pair survives the round trip.
 */
#include "parse/WideText.h"

#include <cstdint>

#include "project/AsciiText.h"

namespace qv {

namespace {

bool Is32(WideEncoding e) {
    return e == WideEncoding::kUtf32Le || e == WideEncoding::kUtf32Be;
}
bool IsLittle(WideEncoding e) {
    return e == WideEncoding::kUtf16Le || e == WideEncoding::kUtf32Le;
}

std::uint32_t ReadUnit(std::string_view bytes, std::size_t at, WideEncoding e) {
    const std::size_t size = UnitSize(e);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // For little-endian, the bytes are read from the last byte of the unit to the first, so
        // the shift-and-or always builds the value most significant byte first. For example,
        // UTF-16LE bytes 41 00 give 0x0041.
        const auto b = static_cast<unsigned char>(bytes[at + (IsLittle(e) ? size - 1 - i : i)]);
        value = (value << 8) | b;
    }
    return value;
}

void WriteUnit(std::string& out, std::uint32_t value, WideEncoding e) {
    const std::size_t size = UnitSize(e);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t shift = 8 * (IsLittle(e) ? i : size - 1 - i);
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// The code point starting at text[at] and its length; U+FFFD and 1 for a byte
// that starts no sequence (surrogate values in three bytes are taken).
std::uint32_t ReadUtf8(std::string_view text, std::size_t at, std::size_t& length) {
    const auto b = static_cast<unsigned char>(text[at]);
    length = 1;
    if (b < 0x80) {
        return b;
    }
    std::size_t extra = 0;
    std::uint32_t c = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        c = b & 0x07;
    } else {
        // A continuation byte (10xxxxxx), or any byte from 0xF8 up, starts no sequence.
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text gives U+FFFD with length 1.
    if (at + extra >= text.size()) {
        return 0xFFFD;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto t = static_cast<unsigned char>(text[at + i]);
        if ((t & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        c = (c << 6) | (t & 0x3F);
    }
    // Rejects overlong forms and values past U+10FFFF. For example, C0 80 decodes to 0, which is
    // below kMin[1] = 0x80, so it gives U+FFFD with length 1. The 80 byte is then read on its own
    // and also gives U+FFFD.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || c > 0x10FFFF) {
        return 0xFFFD;
    }
    length = extra + 1;
    return c;
}

}  // namespace

std::size_t UnitSize(WideEncoding encoding) {
    return encoding == WideEncoding::kNone ? 1 : (Is32(encoding) ? 4 : 2);
}

WideEncoding WideEncodingOf(std::string_view bytes) {
    const auto starts = [&](std::string_view mark) { return bytes.starts_with(mark); };
    using namespace std::string_view_literals;
    // The UTF-32LE mark begins with the UTF-16LE mark (FF FE), so it must be tested first.
    if (starts("\xFF\xFE\0\0"sv)) {
        return WideEncoding::kUtf32Le;
    }
    if (starts("\0\0\xFE\xFF"sv)) {
        return WideEncoding::kUtf32Be;
    }
    if (starts("\xFF\xFE"sv)) {
        return WideEncoding::kUtf16Le;
    }
    if (starts("\xFE\xFF"sv)) {
        return WideEncoding::kUtf16Be;
    }
    return WideEncoding::kNone;
}

std::string WideToUtf8(std::string_view bytes, WideEncoding encoding) {
    if (encoding == WideEncoding::kNone) {
        return std::string(bytes);
    }
    const std::size_t unit = UnitSize(encoding);
    // Drops a trailing partial unit: 7 bytes of UTF-16 leave 6 to convert.
    const std::size_t whole = bytes.size() - bytes.size() % unit;
    std::string out;
    out.reserve(whole);
    for (std::size_t at = 0; at < whole; at += unit) {
        std::uint32_t c = ReadUnit(bytes, at, encoding);
        if (Is32(encoding)) {
            AppendUtf8(out, c > 0x10FFFF ? 0xFFFD : c);
            continue;
        }
        // A high surrogate joins the next unit only if that unit exists within `whole` and is a
        // low surrogate. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600,
        // and `at` skips the low unit. Otherwise the surrogate's own value is written.
        if (c >= 0xD800 && c < 0xDC00 && at + 2 * unit <= whole) {
            const std::uint32_t low = ReadUnit(bytes, at + unit, encoding);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                at += unit;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string Utf8ToWide(std::string_view text, WideEncoding encoding) {
    if (encoding == WideEncoding::kNone) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() * UnitSize(encoding));
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        const std::uint32_t c = ReadUtf8(text, at, length);
        at += length;
        // Below U+10000, or in UTF-32, a code point is one unit. Above that in UTF-16, U+1F600
        // becomes D83D then DE00 again.
        if (Is32(encoding) || c < 0x10000) {
            WriteUnit(out, c, encoding);
        } else {
            WriteUnit(out, 0xD800 + ((c - 0x10000) >> 10), encoding);
            WriteUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), encoding);
        }
    }
    return out;
}

}  // namespace qv
