#include "backend/token_store.h"

#include <thread>

#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/credential_store.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "[ token_store ] ";

// A token is a few hundred bytes; the cap only keeps a damaged or foreign
// file from being read whole.
constexpr size_t kTokenFileCap = size_t{1} << 20;

fs::path temp_file_path(const fs::path& data) {
    fs::path p = token_file_path(data);
    p.replace_extension("secret.tmp");
    return p;
}

// The fallback file's token: none when the file is missing, unreadable, not
// UTF-8 or only white space.
std::optional<std::string> read_token_file(const fs::path& data) {
    auto text = read_file_capped(token_file_path(data), kTokenFileCap);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    std::string_view token = trim_unicode(*text);
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

} // namespace

fs::path token_file_path(const fs::path& data) {
    return data / "session.secret";
}

Result<void> token_store_save(const fs::path& data, std::string_view token) {
    if (token.empty()) {
        token_store_delete(data);
        return {};
    }
    auto stored = credential_write(kTokenService, kTokenUser, token);
    if (stored) {
        // The store now holds the newest token; a fallback file left would
        // win over it at the next load. A missing file is the usual case.
        (void)remove_file(token_file_path(data));
        return {};
    }
    log_line(kTag, fmt::format("keyring unavailable ({}); fallback to 0600 file",
                               stored.error().to_string()));
    (void)create_private_dirs(token_file_path(data).parent_path()); // the write reports it
    // A failed fallback write is not logged; the result tells the caller.
    return write_owner_only_file(token_file_path(data), temp_file_path(data), token);
}

std::optional<std::string> token_store_load(const fs::path& data) {
    auto stored = credential_read(kTokenService, kTokenUser);
    if (!stored && stored.error().kind() != ErrorKind::NotFound) {
        log_line(kTag, fmt::format("keyring read failed ({}); trying fallback file",
                                   stored.error().to_string()));
    }
    // The fallback file exists only while its token is newer than the
    // store's: a save that reached the store removed it.
    std::optional<std::string> token = read_token_file(data);
    if (!token && stored && !stored->empty()) token = std::move(*stored);
    if (token) remove_legacy_token_file(data);
    return token;
}

void token_store_delete(const fs::path& data) {
    if (auto removed = credential_delete(kTokenService, kTokenUser);
        !removed && removed.error().kind() != ErrorKind::NotFound) {
        log_line(kTag, fmt::format("keyring delete failed: {}", removed.error().to_string()));
    }
    (void)remove_file(token_file_path(data));
}

void remove_legacy_token_file(const fs::path& data) {
    (void)remove_file(data / "session.token");
}

namespace {

class SystemTokenStore final : public TokenStore {
public:
    explicit SystemTokenStore(fs::path data) : data_(std::move(data)) {}
    std::optional<std::string> load() override { return token_store_load(data_); }
    Result<void> save(std::string_view token) override {
        auto kept = token_store_save(data_, token);
        remove_legacy_token_file(data_);
        return kept;
    }
    void remove() override {
        token_store_delete(data_);
        remove_legacy_token_file(data_);
    }

private:
    fs::path data_;
};

} // namespace

std::shared_ptr<TokenStore> system_token_store(const fs::path& data) {
    return std::make_shared<SystemTokenStore>(data);
}

void MemoryTokenStore::wait() const {
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
}

std::optional<std::string> MemoryTokenStore::load() {
    wait();
    std::lock_guard lock(mutex_);
    return token_;
}

Result<void> MemoryTokenStore::save(std::string_view token) {
    wait();
    std::lock_guard lock(mutex_);
    if (token.empty()) {
        token_.reset();
    } else {
        token_ = std::string(token);
    }
    return {};
}

void MemoryTokenStore::remove() {
    wait();
    std::lock_guard lock(mutex_);
    token_.reset();
}

std::optional<std::string> MemoryTokenStore::peek() const {
    std::lock_guard lock(mutex_);
    return token_;
}

} // namespace ezu
