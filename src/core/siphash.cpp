/*
 * Hashes bytes with SipHash-1-3 through OpenSSL's EVP_MAC interface and turns the hash of a text
 * into a fixed-width hex name. The algorithm object is fetched once and shared, while each call
 * makes its own context, so calls share no hashing state.
 */
#include "core/siphash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "core/log.h"

namespace ezu {

uint64_t siphash13_zero_key(std::string_view bytes) {
    struct MacDeleter {
        void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    };
    struct CtxDeleter {
        void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
    };
    // Fetched on the first call; C++ makes this initialisation thread-safe. A failed fetch leaves
    // it null, which leads to a null ctx and the abort below.
    static const std::unique_ptr<EVP_MAC, MacDeleter> mac(
        EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
    std::unique_ptr<EVP_MAC_CTX, CtxDeleter> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    unsigned char key[16] = {};
    // params holds pointers to these variables, so they must stay alive until EVP_MAC_init has
    // read them.
    unsigned int size = 8, c_rounds = 1, d_rounds = 3;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    unsigned char out[8] = {};
    size_t out_len = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key, sizeof key, params) != 1 ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out, &out_len, sizeof out) != 1 || out_len != 8) {
        // Only a broken OpenSSL gets here; a name from it would collide.
        log_line("", "siphash: OpenSSL refused SipHash-1-3");
        std::abort();
    }
    // Reads the bytes as little-endian, out[7] becoming the highest: 01 02 followed by six zero
    // bytes gives 0x0201 = 513.
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | out[i];
    return v;
}

std::string text_name_hash(std::string_view text) {
    std::string bytes(text);
    bytes.push_back(char(0xFF));
    return fmt::format("{:016x}", siphash13_zero_key(bytes));
}

} // namespace ezu
