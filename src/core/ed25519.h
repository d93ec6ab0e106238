// Ed25519 signature checks (manifests, releases) on OpenSSL. Answers only
// yes or no: a malformed key or signature is simply "not valid"; nothing
// throws and nothing is left on OpenSSL's error queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ezu {

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

// True only for a 32-byte public key and a 64-byte signature that is valid
// for exactly this message.
bool ed25519_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> signature);

} // namespace ezu
