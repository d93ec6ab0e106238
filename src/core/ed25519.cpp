#include "core/ed25519.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace ezu {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool verify(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
            std::span<const uint8_t> signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    // Ed25519 hashes internally, so no digest is named.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // An empty span may carry a null pointer, which OpenSSL need not accept.
    static constexpr uint8_t kNothing = 0;
    const uint8_t* data = message.empty() ? &kNothing : message.data();
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, message.size()) ==
           1;
}

} // namespace

bool ed25519_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> signature) {
    if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize)
        return false;
    bool ok = verify(public_key, message, signature);
    // A failed check leaves entries on this thread's error queue; a later,
    // unrelated OpenSSL call must not find them.
    if (!ok) ERR_clear_error();
    return ok;
}

} // namespace ezu
