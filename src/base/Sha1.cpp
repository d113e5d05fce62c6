/*
 * Wraps an OpenSSL EVP context for SHA-1: the constructor starts it, Update feeds pieces, Final
 * yields the 20 bytes and frees it, and HexText spells a digest in hex. Without a context Update
 * does nothing and Final returns zeros, as does a second Final.
 */
#include "base/Sha1.h"

#include <openssl/evp.h>

namespace qv {

void Sha1::ContextFree::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha1::Sha1() : context_(EVP_MD_CTX_new()) {
    // Without a context (no memory) the digest comes out as zeros.
    if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr) != 1) {
        context_.reset();
    }
}

void Sha1::Update(std::string_view data) {
    if (context_ && !data.empty()) {
        EVP_DigestUpdate(context_.get(), data.data(), data.size());
    }
}

Sha1::Digest Sha1::Final() {
    Digest out{};
    if (context_) {
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), out.data(), &length);
        context_.reset();
    }
    return out;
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
