// SHA-1, fed in pieces: the digests of web archives and the fingerprints of
// downloaded files. OpenSSL's, which uses the processor's SHA instructions.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace qv {

class Sha1 {
  public:
    using Digest = std::array<unsigned char, 20>;

    Sha1();
    Sha1(Sha1&&) noexcept = default;
    Sha1& operator=(Sha1&&) noexcept = default;

    void Update(std::string_view data);
    // The digest of everything fed; the object is spent afterwards.
    Digest Final();

  private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

// The digest as 40 lower-case hexadecimal digits.
std::string HexText(const Sha1::Digest& digest);

}  // namespace qv
