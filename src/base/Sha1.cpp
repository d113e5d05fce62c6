#include "base/Sha1.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

std::uint32_t Rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

}  // namespace

void Sha1::Update(std::string_view data) {
    length_ += data.size();
    auto bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t left = data.size();
    if (used_ > 0) {
        const std::size_t take = std::min(left, 64 - used_);
        std::memcpy(block_.data() + used_, bytes, take);
        used_ += take;
        bytes += take;
        left -= take;
        if (used_ < 64) {
            return;
        }
        Compress(block_.data());
        used_ = 0;
    }
    // Whole blocks straight from the input.
    for (; left >= 64; bytes += 64, left -= 64) {
        Compress(bytes);
    }
    std::memcpy(block_.data(), bytes, left);
    used_ = left;
}

Sha1::Digest Sha1::Final() {
    const std::uint64_t bits = length_ * 8;
    block_[used_++] = 0x80;
    if (used_ > 56) {
        std::fill(block_.begin() + static_cast<std::ptrdiff_t>(used_), block_.end(), 0);
        Compress(block_.data());
        used_ = 0;
    }
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(used_), block_.begin() + 56, 0);
    for (int i = 0; i < 8; ++i) {
        block_[static_cast<std::size_t>(63 - i)] = static_cast<unsigned char>(bits >> (8 * i));
    }
    Compress(block_.data());
    Digest out{};
    for (std::size_t i = 0; i < 20; ++i) {
        out[i] = static_cast<unsigned char>(h_[i / 4] >> (24 - 8 * (i % 4)));
    }
    return out;
}

void Sha1::Compress(const unsigned char* block) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

std::string HexText(const Sha1::Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(40);
    for (unsigned char c : digest) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace qv
