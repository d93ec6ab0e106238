/*
 * Checks a build by its digest, its Ed25519 signature and the version embedded in its bytes. The
 * check of a staged build reads the executable and its side files, then hands the bytes to the
 * release check and the version check. The signature covers the embedded version too, so the
 * version is compared only after the signature holds. The first check that fails ends the run with
 * its error.
 */
#include "updater/verify.h"

#include "core/ed25519.h"
#include "core/fs.h"
#include "core/sha256.h"
#include "core/text.h"
#include "updater/bin_dir.h"
#include "updater/version_mark.h"

namespace ezu::updater {

namespace {

// The magic unmasked at run time: the mask is read through a volatile so
// that the compiler cannot fold the unmasked bytes into a constant of this
// program, which would then carry the magic twice.
std::string version_mark_magic() {
    static volatile char mask = kVersionMarkMask;
    std::string magic(kVersionMarkMagicSize, '\0');
    for (size_t i = 0; i < kVersionMarkMagicSize; ++i)
        magic[i] = static_cast<char>(kVersionMarkMaskedMagic[i] ^ static_cast<unsigned char>(mask));
    return magic;
}

} // namespace

std::string version_mark_bytes(std::string_view version) {
    std::string mark = version_mark_magic();
    // The text goes in unchecked; carried_version later refuses a mark whose version is not a safe
    // one.
    mark.append(version);
    mark.push_back('\0');
    return mark;
}

Result<std::string> carried_version(std::string_view bytes) {
    const std::string magic = version_mark_magic();
    const size_t at = bytes.find(magic);
    if (at == std::string_view::npos) return fail("build carries no version");
    // Searching from at + 1, not from the end of the first mark, finds a second one wherever it
    // starts. Two marks would leave open which version counts.
    if (bytes.find(magic, at + 1) != std::string_view::npos)
        return fail("build carries more than one version");
    const std::string_view rest = bytes.substr(at + magic.size());
    const size_t end = rest.find('\0');
    // A mark cut off before its NUL is refused like an unsafe text.
    if (end == std::string_view::npos || !is_safe_version(rest.substr(0, end)))
        return fail("build carries a broken version");
    return std::string(rest.substr(0, end));
}

Result<void> check_carried_version(std::string_view bytes, std::string_view version) {
    const std::string carried = TRY(carried_version(bytes));
    if (carried != version)
        return failf("build carries version {} where {} was expected", carried, version);
    return {};
}

Result<void> verify_release_bytes(std::string_view bytes, std::string_view sha256_hex,
                                  std::string_view sig_hex, std::string_view pubkey_hex) {
    const std::string got = updater_sha256_hex(bytes);
    const std::string_view want = trim_unicode(sha256_hex);
    // Surrounding whitespace and the case of the hex digits do not count here.
    if (got.size() != want.size() || !iequals_ascii(got, want)) {
        return failf("sha256 mismatch (got {}, want {})", got, sha256_hex);
    }
    const std::string_view sig_text = trim_unicode(sig_hex);
    // Two hex digits per byte: a 64-byte signature takes 128. Checked before decoding, so what
    // decodes has the full size.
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

Result<void> verify_staged_build(const std::filesystem::path& core_exe, std::string_view pubkey_hex,
                                 std::string_view version) {
    const auto dir = core_exe.parent_path();
    auto side = read_trimmed_file(dir, kCoreShaName);
    if (!side || side->empty()) return fail("staged build has no sha side file");
    auto sig = read_trimmed_file(dir, kCoreSigName);
    if (!sig) return fail("staged build has no signature side file");
    // Digest, signature and version are all taken from this one buffer, so they speak of the same
    // bytes even if the file changes meanwhile.
    auto bytes = TRY_CTX(read_file_capped(core_exe, kMaxBuildSize), "read {}", core_exe.native());
    const std::string hash = updater_sha256_hex(bytes);
    if (hash != *side) return fail("sha staged не сходится с сайдкаром");
    // The digest passed in was computed from these same bytes, so what this call adds is the
    // signature check.
    TRY(verify_release_bytes(bytes, hash, *sig, pubkey_hex));
    return check_carried_version(bytes, version);
}

} // namespace ezu::updater
