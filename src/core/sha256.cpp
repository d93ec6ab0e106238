/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and converts bytes to and from hex
 * text. The one-call functions each build a local hasher, feed it and finish it as hex; the file
 * and descriptor forms share one read loop. Failures split in two: a digest call that OpenSSL
 * refuses aborts the process, while a failed open or read, or a cancellation, comes back as a
 * Result.
 */
#include "core/sha256.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <openssl/evp.h>

#include "core/fs.h"
#include "core/log.h"

namespace ezu {

namespace {

constexpr size_t kReadBlock = size_t{256} * 1024;

// Digest calls on memory fail only when OpenSSL itself is unusable (no
// memory, no default provider); no caller could recover from that.
[[noreturn]] void openssl_broken(const char* what) {
    log_line("", fmt::format("sha256: {} failed", what));
    std::abort();
}

} // namespace

void Sha256::CtxFree::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) openssl_broken("EVP_MD_CTX_new");
    if (EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
        openssl_broken("EVP_DigestInit_ex");
}

void Sha256::update(const void* data, size_t size) {
    // An empty view may carry a null pointer; returning here keeps it away from OpenSSL and leaves
    // the digest as it was.
    if (size == 0) return;
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) openssl_broken("EVP_DigestUpdate");
}

std::array<uint8_t, 32> Sha256::finish() {
    std::array<uint8_t, 32> out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) != 1 || len != out.size())
        openssl_broken("EVP_DigestFinal_ex");
    // A finalized context takes no more data until it is initialised again; this lets the next
    // update() begin a new message.
    if (EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
        openssl_broken("EVP_DigestInit_ex");
    return out;
}

std::string Sha256::finish_hex() {
    return hex_encode(finish());
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.finish_hex();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    Fd fd = TRY(Fd::open(path, O_RDONLY));
    Sha256 h;
    // The read loop knows only a descriptor, so the error is rebuilt here with the path. EIO
    // stands in when the error carries no errno.
    if (auto fed = sha256_update_fd(h, fd.get()); !fed)
        return std::unexpected(Error::from_errno(fmt::format("read {}", path.native()),
                                                 fed.error().sys_errno().value_or(EIO)));
    return h.finish_hex();
}

Result<uint64_t> sha256_update_fd(Sha256& hash, int fd, std::stop_token stop) {
    // A pack has thousands of small files: a fresh buffer for each would
    // cost more than hashing them.
    thread_local std::vector<char> buf(kReadBlock);
    uint64_t total = 0;
    for (;;) {
        // Tested before each block, so a stop cannot interrupt a read that is already waiting.
        // Bytes fed before it stay in `hash`.
        if (stop.stop_requested()) return fail("cancelled", ErrorKind::Cancelled);
        size_t n = TRY(read_some(fd, buf));
        if (n == 0) return total;
        hash.update(buf.data(), n);
        total += n;
    }
}

Result<std::string> sha256_fd_hex(int fd, std::stop_token stop) {
    Sha256 h;
    TRY(sha256_update_fd(h, fd, std::move(stop)));
    return h.finish_hex();
}

std::string hex_encode(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<std::vector<uint8_t>> hex_decode(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_value(hex[i]);
        int lo = hex_value(hex[i + 1]);
        // The -1 of a non-hex character must be caught before the two halves are joined: "a3"
        // gives 10 << 4 | 3 = 163, while "g3" ends the whole decoding.
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

} // namespace ezu
