// SHA-256 digests, streamed or in one call, and the lower-case hex form the
// launcher compares and stores them in. Hashing is OpenSSL's; files and
// descriptors are read in bounded blocks, never whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct evp_md_ctx_st;

namespace ezu {

class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256(Sha256&&) noexcept = default;
    Sha256& operator=(Sha256&&) noexcept = default;
    ~Sha256() = default;

    void update(std::string_view data) { update(data.data(), data.size()); }
    void update(const void* data, size_t size);
    // The digest of everything fed so far; the object then starts over empty.
    std::array<uint8_t, 32> finish();
    std::string finish_hex();

private:
    struct CtxFree {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
};

// 64 lower-case hex characters.
std::string sha256_hex(std::string_view data);
// The digest of a file's content, read in blocks. Errors "open {}",
// "read {}".
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Feeds what is left of an open descriptor, from its offset to its end, into
// `hash` in blocks of 256 KiB (one buffer per thread, reused); the number of
// bytes fed. A stop requested between blocks ends it with kind Cancelled
// ("cancelled"); a failed read with "read: ...".
Result<uint64_t> sha256_update_fd(Sha256& hash, int fd, std::stop_token stop = {});
// The digest of what is left of an open descriptor, as above.
Result<std::string> sha256_fd_hex(int fd, std::stop_token stop = {});

// Lower-case hex, two characters per byte.
std::string hex_encode(std::span<const uint8_t> bytes);
// Either case; nullopt for an odd length or a character that is not hex.
std::optional<std::vector<uint8_t>> hex_decode(std::string_view hex);

} // namespace ezu
