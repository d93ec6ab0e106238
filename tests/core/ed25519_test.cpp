/*
 * Tests the Ed25519 signature check against signatures made directly with OpenSSL and against
 * published vectors. Helpers build a key, either random or from a seed, take its raw 32-byte
 * public half and sign a message. The tests then pass key, message and signature to
 * ed25519_verify, whole or with one part altered, shortened or swapped. A bad input must give a
 * plain false and leave nothing in the thread's OpenSSL error queue.
 */
#include "core/ed25519.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/sha256.h"

namespace ezu {
namespace {

using Bytes = std::vector<uint8_t>;

// Lets unique_ptr release a key through OpenSSL's own function, since plain delete does not fit
// these opaque objects.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Bad hex fails the running test with the text printed and yields an empty vector, so the caller
// needs no check of its own.
Bytes unhex(std::string_view hex) {
    auto b = hex_decode(hex);
    EXPECT_TRUE(b.has_value()) << hex;
    return b.value_or(Bytes{});
}

// A fresh key pair from OpenSSL, signed with by OpenSSL, so the check is
// tested against an independent signer.
Pkey generate_key() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    // Stays null when any step before key generation fails. The function then returns an empty
    // Pkey, which callers test before using it. On success, ownership passes to the returned Pkey.
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
        ADD_FAILURE() << "EVP_PKEY_keygen failed";
    return Pkey(key);
}

// For Ed25519 the raw private key is the 32-byte seed itself, and OpenSSL derives the public half
// from it.
Pkey key_from_seed(const Bytes& seed) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

Bytes public_key_of(EVP_PKEY* key) {
    Bytes pub(32);
    // Goes in as the room in the buffer and comes back as the number of bytes written, so it is
    // compared with 32 after the call.
    size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(key, pub.data(), &len) != 1 || len != 32)
        ADD_FAILURE() << "EVP_PKEY_get_raw_public_key failed";
    return pub;
}

Bytes sign(EVP_PKEY* key, const Bytes& message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Bytes sig(64);
    size_t len = sig.size();
    // An empty vector may return a null data pointer. The address of this byte is passed with
    // length zero instead, so OpenSSL gets a valid pointer and reads nothing from it.
    static const uint8_t nothing = 0;
    const uint8_t* data = message.empty() ? &nothing : message.data();
    // No digest is named, because Ed25519 does its own hashing. It also has to see the whole
    // message at once, hence the one-shot EVP_DigestSign in place of update and final calls.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, data, message.size()) != 1 || len != 64)
        ADD_FAILURE() << "EVP_DigestSign failed";
    return sig;
}

TEST(Ed25519, AcceptsGoodSignaturesAndRefusesAnyFlippedBit) {
    struct Case {
        std::string_view name;
        Bytes message;
    };
    const Case cases[] = {
        {"empty message", {}},
        {"short text", bytes_of("manifest v1")},
        {"64 KiB", Bytes(64 * 1024, 0x5a)},
    };
    Pkey key = generate_key();
    ASSERT_TRUE(key);
    const Bytes pub = public_key_of(key.get());
    for (const Case& c : cases) {
        const Bytes sig = sign(key.get(), c.message);
        EXPECT_TRUE(ed25519_verify(pub, c.message, sig)) << c.name;

        // A signature is two 32-byte halves, and these bits are at the edges of both: 0, 7 and 255
        // in the first, 256 and 511 in the second. Bit 255 is byte 31 with mask 0x80.
        for (size_t bit : {size_t(0), size_t(7), size_t(255), size_t(256), size_t(511)}) {
            Bytes bad_sig = sig;
            bad_sig[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(ed25519_verify(pub, c.message, bad_sig))
                << c.name << ": signature bit " << bit;
        }
        // The empty message has no byte to change, and size() - 1 would wrap round. For the
        // 11-byte text the bytes changed are 0, 5 and 10.
        if (!c.message.empty()) {
            for (size_t byte : {size_t(0), c.message.size() / 2, c.message.size() - 1}) {
                Bytes bad_msg = c.message;
                bad_msg[byte] ^= 0x01;
                EXPECT_FALSE(ed25519_verify(pub, bad_msg, sig))
                    << c.name << ": message byte " << byte;
            }
        }
        // The added byte is zero, so the length alone must make a difference. The empty message
        // becomes a single zero byte.
        Bytes longer = c.message;
        longer.push_back(0);
        EXPECT_FALSE(ed25519_verify(pub, longer, sig)) << c.name << ": one byte appended";
        Bytes bad_pub = pub;
        bad_pub[3] ^= 0x10;
        EXPECT_FALSE(ed25519_verify(bad_pub, c.message, sig)) << c.name << ": altered key";
    }
}

TEST(Ed25519, AnotherKeysSignatureIsRefused) {
    Pkey a = generate_key();
    Pkey b = generate_key();
    ASSERT_TRUE(a && b);
    const Bytes msg = bytes_of("release 0.1.92");
    // The signature is a good one for this message under key b, so only the wrong public key can
    // be the reason to refuse it.
    EXPECT_FALSE(ed25519_verify(public_key_of(a.get()), msg, sign(b.get(), msg)));
}

TEST(Ed25519, WrongSizesAreNotValidAndLeaveNoOpenSslError) {
    Pkey key = generate_key();
    ASSERT_TRUE(key);
    const Bytes pub = public_key_of(key.get());
    const Bytes msg = bytes_of("payload");
    const Bytes sig = sign(key.get(), msg);
    struct Case {
        std::string_view name;
        Bytes pub;
        Bytes sig;
    };
    // Each row spoils one input and keeps the other good. The lambdas run on the spot to build a
    // value one byte too long. The last two rows have the right length, so a size check alone does
    // not refuse them.
    const Case cases[] = {
        {"key 31 bytes", Bytes(pub.begin(), pub.end() - 1), sig},
        {"key 33 bytes",
         [&] {
             Bytes k = pub;
             k.push_back(0);
             return k;
         }(),
         sig},
        {"empty key", {}, sig},
        {"signature 63 bytes", pub, Bytes(sig.begin(), sig.end() - 1)},
        {"signature 65 bytes", pub,
         [&] {
             Bytes s = sig;
             s.push_back(0);
             return s;
         }()},
        {"empty signature", pub, {}},
        {"all-zero signature", pub, Bytes(64, 0)},
        {"all-ones signature", pub, Bytes(64, 0xff)},
    };
    // Starts with an empty queue, so an error left by key generation or signing is not blamed on
    // the verifier.
    ERR_clear_error();
    for (const Case& c : cases) {
        EXPECT_FALSE(ed25519_verify(c.pub, msg, c.sig)) << c.name;
        // Peeking does not remove the entry, so an error left by one case shows up in later ones
        // too. The first name reported is the one to look at.
        EXPECT_EQ(ERR_peek_error(), 0ul) << c.name << ": error queue left dirty";
    }
}

// RFC 8032 section 7.1, tests 1 to 3: the published key, message and
// signature, cross-checked by signing with the published seed.
TEST(Ed25519, PublishedTestVectors) {
    struct Case {
        std::string_view name;
        std::string_view seed;
        std::string_view pub;
        std::string_view message;
        std::string_view signature;
    };
    const Case cases[] = {
        {"test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
         "701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f36"
         "13d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"test 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f7"
         "60984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const Case& c : cases) {
        const Bytes pub = unhex(c.pub);
        const Bytes msg = unhex(c.message);
        const Bytes sig = unhex(c.signature);
        Pkey key = key_from_seed(unhex(c.seed));
        ASSERT_TRUE(key) << c.name;
        // The seed must lead to the published public key. This checks the decoded vector and the
        // helpers before the verifier is judged by them.
        EXPECT_EQ(public_key_of(key.get()), pub) << c.name;
        // Ed25519 signing is deterministic, so the same seed and message give the same 64 bytes
        // and can be compared directly.
        EXPECT_EQ(sign(key.get(), msg), sig) << c.name;
        EXPECT_TRUE(ed25519_verify(pub, msg, sig)) << c.name;
    }
}

} // namespace
} // namespace ezu
