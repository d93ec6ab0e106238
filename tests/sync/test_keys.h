// An Ed25519 key pair made at test time, for signing manifests in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace ezu::testing_support {

// Generates a fresh Ed25519 key in the constructor and stores the raw 32-byte public half beside
// the OpenSSL handle, so what sign() returns verifies against public_key() of the same object. The
// object owns the handle and frees it in the destructor; a copy would free it twice, hence the
// deleted copy operations.
class TestSigner {
public:
    TestSigner() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
        public_key_.resize(32);
        size_t len = 32;
        EVP_PKEY_get_raw_public_key(key_, public_key_.data(), &len);
    }
    ~TestSigner() { EVP_PKEY_free(key_); }
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    const std::vector<uint8_t>& public_key() const { return public_key_; }

    std::vector<uint8_t> sign(const std::string& message) const {
        std::vector<uint8_t> sig(64);
        size_t len = sig.size();
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        // Ed25519 hashes internally, so the digest argument stays null, and the whole message goes
        // through one EVP_DigestSign call.
        EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(md, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        EVP_MD_CTX_free(md);
        return sig;
    }

private:
    EVP_PKEY* key_ = nullptr;
    std::vector<uint8_t> public_key_;
};

} // namespace ezu::testing_support
