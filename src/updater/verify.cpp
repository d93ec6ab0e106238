#include "updater/verify.h"

#include "core/ed25519.h"
#include "core/fs.h"
#include "core/sha256.h"
#include "core/text.h"
#include "updater/bin_dir.h"

namespace ezu::updater {

Result<void> verify_release_bytes(std::string_view bytes, std::string_view sha256_hex,
                                  std::string_view sig_hex, std::string_view pubkey_hex) {
    const std::string got = updater_sha256_hex(bytes);
    const std::string_view want = trim_unicode(sha256_hex);
    if (got.size() != want.size() || !iequals_ascii(got, want)) {
        return failf("sha256 mismatch (got {}, want {})", got, sha256_hex);
    }
    const std::string_view sig_text = trim_unicode(sig_hex);
    if (sig_text.size() != 2 * kEd25519SignatureSize) {
        return failf("sig: expected 128 hex chars, got {}", sig_text.size());
    }
    auto sig = hex_decode(sig_text);
    if (!sig) return std::unexpected(Error("not hex").context("decode sig hex"));
    auto key = hex_decode(pubkey_hex);
    if (!key || key->size() != kEd25519PublicKeySize)
        return fail("invalid embedded updater pubkey");
    if (!ed25519_verify(
            *key, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), *sig)) {
        return fail("Ed25519 verification FAILED: signature does not match");
    }
    return {};
}

Result<void> verify_staged_build(const std::filesystem::path& core_exe,
                                 std::string_view pubkey_hex) {
    const auto dir = core_exe.parent_path();
    auto side = read_trimmed_file(dir, kCoreShaName);
    if (!side || side->empty()) return fail("staged build has no sha side file");
    auto sig = read_trimmed_file(dir, kCoreSigName);
    if (!sig) return fail("staged build has no signature side file");
    auto bytes = TRY_CTX(read_file_capped(core_exe, kMaxBuildSize), "read {}", core_exe.native());
    const std::string hash = updater_sha256_hex(bytes);
    if (hash != *side) return fail("sha staged не сходится с сайдкаром");
    return verify_release_bytes(bytes, hash, *sig, pubkey_hex);
}

} // namespace ezu::updater
