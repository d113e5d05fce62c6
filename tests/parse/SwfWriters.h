// Flash movies written byte by byte for the tests: numbers, tags, actions,
// sprites, buttons and text fields, the movie around them, compressed or not.
#pragma once

#include <zlib.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace qv::test {

inline std::string U16(unsigned value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

inline std::string U32(std::size_t value) {
    return U16(static_cast<unsigned>(value & 0xFFFF)) +
           U16(static_cast<unsigned>((value >> 16) & 0xFFFF));
}

inline std::string Z(std::string_view text) {
    return std::string(text) + '\0';
}

inline std::string Tag(unsigned code, const std::string& body, bool longHeader = false) {
    if (longHeader || body.size() >= 63) {
        return U16((code << 6) | 63) + U32(body.size()) + body;
    }
    return U16((code << 6) | static_cast<unsigned>(body.size())) + body;
}

inline std::string Action(unsigned code, const std::string& payload = {}) {
    std::string out(1, static_cast<char>(code));
    return code < 0x80 ? out : out + U16(static_cast<unsigned>(payload.size())) + payload;
}

inline std::string GetUrl(std::string_view url, std::string_view target) {
    return Action(0x83, Z(url) + Z(target));
}

inline std::string Push(std::initializer_list<std::string_view> strings) {
    std::string payload;
    for (const std::string_view s : strings) {
        payload += '\0' + Z(s);
    }
    return Action(0x96, payload);
}

inline std::string ConstantPool(std::initializer_list<std::string_view> strings) {
    std::string payload = U16(static_cast<unsigned>(strings.size()));
    for (const std::string_view s : strings) {
        payload += Z(s);
    }
    return Action(0x88, payload);
}

inline std::string Jump(int offset) {
    return Action(0x99, U16(static_cast<unsigned>(offset) & 0xFFFF));
}

inline constexpr char kStop = 0x07;
inline constexpr char kPlay = 0x06;

inline std::string DoAction(const std::string& actions) {
    return Tag(12, actions + '\0');
}

inline std::string Sprite(const std::string& tags) {
    return Tag(39, U16(7) + U16(1) + tags + Tag(0, ""));
}

// A button whose one condition action runs `actions`.
inline std::string Button2(const std::string& actions) {
    const std::string record = U16(0) + U16(0x0800) + actions + '\0';  // size 0: the last one
    return Tag(34, U16(3) + '\0' + U16(3) + '\x00' + record);
}

inline std::string EditText(std::string_view text) {
    return Tag(37, U16(4) + '\0' + std::string("\x80\x08", 2) + Z("") + Z(text));
}

// A movie around the tags: header with the true length (or `claimed`), an
// empty frame rectangle, frame rate and count, the tags and the end tag.
inline std::string Movie(const std::string& tags, long claimed = -1) {
    const std::string rest = std::string(1, '\0') + U16(12 << 8) + U16(1) + tags + Tag(0, "");
    const std::size_t length = claimed >= 0 ? static_cast<std::size_t>(claimed) : 8 + rest.size();
    return "FWS" + std::string(1, '\x08') + U32(length) + rest;
}

inline std::string Compressed(const std::string& movie) {
    uLongf size = compressBound(static_cast<uLong>(movie.size() - 8));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(movie.data() + 8), movie.size() - 8, 9);
    packed.resize(size);
    return "CWS" + movie.substr(3, 5) + packed;
}

}  // namespace qv::test
