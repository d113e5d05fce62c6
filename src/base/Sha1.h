// SHA-1, fed in pieces: the digests of web archives and the fingerprints of
// downloaded files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class Sha1 {
  public:
    using Digest = std::array<unsigned char, 20>;

    void Update(std::string_view data);
    // The digest of everything fed; the object is spent afterwards.
    Digest Final();

  private:
    void Compress(const unsigned char* block);

    std::array<std::uint32_t, 5> h_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::array<unsigned char, 64> block_{};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

// The digest as 40 lower-case hexadecimal digits.
std::string HexText(const Sha1::Digest& digest);

}  // namespace qv
