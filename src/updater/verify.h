// Proof that a build is the one the network released: its SHA-256 and an
// Ed25519 signature over the whole executable, checked when it is fetched
// and again, from the files beside it, when it is applied.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace ezu::updater {

// The largest build the updater handles at all.
inline constexpr size_t kMaxBuildSize = size_t(512) << 20;

// Errors, in this order: "sha256 mismatch (got {}, want {})",
// "sig: expected 128 hex chars, got {}", "decode sig hex",
// "invalid embedded updater pubkey", "Ed25519 verification FAILED: {}".
Result<void> verify_release_bytes(std::string_view bytes, std::string_view sha256_hex,
                                  std::string_view sig_hex, std::string_view pubkey_hex);

// A build on disk: its side files ("launcher-core.sha256" must equal the
// file's digest byte for byte, "launcher-core.sig"), its signature and the
// version it carries, which must be `version` (see version_mark.h).
Result<void> verify_staged_build(const std::filesystem::path& core_exe, std::string_view pubkey_hex,
                                 std::string_view version);

} // namespace ezu::updater
