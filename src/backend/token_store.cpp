#include "backend/token_store.h"

#include <condition_variable>
#include <deque>
#include <thread>
#include <variant>

#include <system_error>

#include "backend/http.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/overloaded.h"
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

// What the fallback file holds.
struct TokenFile {
    // None: missing, unreadable, not UTF-8 or only white space.
    std::optional<std::string> token;
    // Something other than a token is in it.
    bool damaged = false;
    // It is there but could not be read.
    bool unread = false;
};

TokenFile read_token_file(const fs::path& data) {
    auto text = read_file_capped(token_file_path(data), kTokenFileCap);
    if (!text) {
        if (text.error().kind() == ErrorKind::NotFound) return {};
        log_line(kTag,
                 fmt::format("session.secret could not be read: {}", text.error().to_string()));
        return {.token = std::nullopt, .damaged = false, .unread = true};
    }
    if (!is_valid_utf8(*text)) return {};
    std::string_view token = trim_unicode(*text);
    if (token.empty()) return {};
    if (!http::is_token_text(token)) return {std::nullopt, true};
    return {std::string(token), false};
}

} // namespace

fs::path token_file_path(const fs::path& data) {
    return data / "session.secret";
}

namespace {

// The fallback files of the other data folders: only where the folder
// exists (a folder is never made for them).
template <class Fn> void for_each_other(const std::vector<fs::path>& also, Fn&& fn) {
    for (const fs::path& folder : also) {
        std::error_code ec;
        if (fs::is_directory(folder, ec)) fn(folder);
    }
}

} // namespace

Result<void> token_store_save(const fs::path& data, std::string_view token,
                              const std::vector<fs::path>& also) {
    if (token.empty()) {
        token_store_delete(data, also);
        return {};
    }
    auto stored = credential_write(kTokenService, kTokenUser, token);
    if (stored) {
        // The store now holds the newest token; a fallback file left would
        // win over it at the next load. A missing file is the usual case.
        (void)remove_file(token_file_path(data));
        for_each_other(also,
                       [](const fs::path& folder) { (void)remove_file(token_file_path(folder)); });
        return {};
    }
    log_line(kTag, fmt::format("keyring unavailable ({}); fallback to 0600 file",
                               stored.error().to_string()));
    return token_store_save_file_only(data, token, also);
}

Result<void> token_store_save_file_only(const fs::path& data, std::string_view token,
                                        const std::vector<fs::path>& also) {
    if (token.empty()) {
        (void)remove_file(token_file_path(data));
        for_each_other(also,
                       [](const fs::path& folder) { (void)remove_file(token_file_path(folder)); });
        return {};
    }
    bool kept_elsewhere = false;
    for_each_other(also, [&](const fs::path& folder) {
        if (write_owner_only_file(token_file_path(folder), temp_file_path(folder), token)) {
            kept_elsewhere = true;
        } else {
            // The older token there would come back when that folder is read.
            (void)remove_file(token_file_path(folder));
        }
    });
    // While other folders are reached, this one may be the old place of a
    // moved root: it is not made again just for the token.
    if (also.empty()) (void)create_private_dirs(token_file_path(data).parent_path());
    // A failed fallback write is not logged; the result tells the caller.
    auto written = write_owner_only_file(token_file_path(data), temp_file_path(data), token);
    if (!written && kept_elsewhere) return {};
    return written;
}

TokenLoad token_store_read(const fs::path& data) {
    TokenLoad out;
    auto stored = credential_read(kTokenService, kTokenUser);
    if (!stored && stored.error().kind() != ErrorKind::NotFound) {
        // Not "none": the keyring may hold a session nobody can see now.
        out.keyring_unread = true;
        log_line(kTag, fmt::format("keyring read failed ({}); trying fallback file",
                                   stored.error().to_string()));
    }
    // A token goes into a request header as it is: anything else found in
    // either place is a damaged session, which restores nothing.
    if (stored && !stored->empty() && !http::is_token_text(*stored)) {
        log_line(kTag, "the keyring's entry is no token; ignored");
        stored->clear();
    }
    // The fallback file exists only while its token is newer than the
    // store's: a save that reached the store removed it. A damaged one is
    // still the newer word, so the store's older token does not come back.
    TokenFile file = read_token_file(data);
    out.file_unread = file.unread;
    if (file.damaged) {
        log_line(kTag, "session.secret holds no token; ignored");
        return out;
    }
    out.token = std::move(file.token);
    if (!out.token && stored && !stored->empty()) out.token = std::move(*stored);
    if (out.token) remove_legacy_token_file(data);
    return out;
}

std::optional<std::string> token_store_load(const fs::path& data) {
    return token_store_read(data).token;
}

void token_store_delete(const fs::path& data, const std::vector<fs::path>& also) {
    if (auto removed = credential_delete(kTokenService, kTokenUser);
        !removed && removed.error().kind() != ErrorKind::NotFound) {
        log_line(kTag, fmt::format("keyring delete failed: {}", removed.error().to_string()));
    }
    (void)remove_file(token_file_path(data));
    for_each_other(also, [](const fs::path& folder) {
        (void)remove_file(token_file_path(folder));
        remove_legacy_token_file(folder);
    });
}

void remove_legacy_token_file(const fs::path& data) {
    (void)remove_file(data / "session.token");
}

namespace {

class SystemTokenStore final : public TokenStore {
public:
    explicit SystemTokenStore(fs::path data) : data_(std::move(data)) {}
    std::optional<std::string> load() override { return token_store_load(data_); }
    TokenLoad load_checked() override { return token_store_read(data_); }
    Result<void> save(std::string_view token) override {
        auto kept = token_store_save(data_, token, also());
        remove_legacy_token_file(data_);
        return kept;
    }
    Result<void> save_file_only(std::string_view token) override {
        return token_store_save_file_only(data_, token, also());
    }
    void remove() override {
        token_store_delete(data_, also());
        remove_legacy_token_file(data_);
    }
    void reach_also(std::vector<fs::path> folders) override {
        std::lock_guard lock(mutex_);
        also_ = std::move(folders);
    }

private:
    std::vector<fs::path> also() const {
        std::lock_guard lock(mutex_);
        return also_;
    }

    fs::path data_;
    mutable std::mutex mutex_;
    std::vector<fs::path> also_;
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

namespace ezu {

struct TokenQueue::Op {
    struct Write {
        std::string token;
        TokenQueue::Places places;
    };
    struct Load {
        std::shared_ptr<TokenLoad> out;
    };
    struct Reach {
        std::vector<fs::path> folders;
    };
    struct Adopt {
        std::string token;
        std::shared_ptr<TokenQueue::Adopted> out;
    };
    std::variant<Write, Load, Reach, Adopt> what;
};

struct TokenQueue::State {
    std::shared_ptr<TokenStore> store;
    // Held while the queue runs: one runner at a time, in order.
    std::mutex run_mutex;
    std::mutex mutex;
    std::condition_variable settled;
    std::deque<Op> ops;
    bool running = false;
    // The last write asked for, made again when the folders change.
    std::optional<Op::Write> last_write;

    // Runs what the queue holds until it is empty.
    void run() {
        std::lock_guard run_lock(run_mutex);
        for (;;) {
            Op op;
            {
                std::lock_guard lock(mutex);
                if (ops.empty()) {
                    running = false;
                    settled.notify_all();
                    return;
                }
                op = std::move(ops.front());
                ops.pop_front();
                running = true;
            }
            std::visit(Overloaded{
                           [&](Op::Write& w) {
                               auto kept = w.places == TokenQueue::Places::FileOnly
                                               ? store->save_file_only(w.token)
                                               : store->save(w.token);
                               if (!kept) {
                                   log_line(kTag,
                                            fmt::format("token not kept for the next start: {}",
                                                        kept.error().to_string()));
                               }
                           },
                           [&](Op::Load& l) { *l.out = store->load_checked(); },
                           [&](Op::Reach& r) { store->reach_also(std::move(r.folders)); },
                           [&](Op::Adopt& a) { *a.out = adopt(a.token); },
                       },
                       op.what);
        }
    }

    TokenQueue::Adopted adopt(std::string_view token) {
        const TokenLoad found = store->load_checked();
        if (found.token) return TokenQueue::Adopted::StoreHeld;
        if (!found.none_kept()) {
            log_line(kTag, "the old configuration's token is not handed over: the store "
                           "could not be read");
            return TokenQueue::Adopted::StoreUnread;
        }
        if (auto kept = store->save(token); !kept) {
            log_line(kTag, fmt::format("the old configuration's token not kept: {}",
                                       kept.error().to_string()));
            return TokenQueue::Adopted::NotKept;
        }
        return TokenQueue::Adopted::Kept;
    }

    void push(Op op) {
        std::lock_guard lock(mutex);
        if (auto* w = std::get_if<Op::Write>(&op.what)) {
            last_write = *w;
            // Only the newest word on the token counts; a load between
            // the two keeps the older one, which the load must see.
            if (!ops.empty()) {
                if (auto* waiting = std::get_if<Op::Write>(&ops.back().what)) {
                    *waiting = *w;
                    return;
                }
            }
        }
        ops.push_back(std::move(op));
    }
};

TokenQueue::TokenQueue(std::shared_ptr<TokenStore> store) : state_(std::make_shared<State>()) {
    state_->store = std::move(store);
}

std::function<Result<void>(std::stop_token)> TokenQueue::write(std::string token, Places places) {
    state_->push(Op{Op::Write{std::move(token), places}});
    return [state = state_](std::stop_token) {
        // Not stopped by the stop token: a log-out asked for as the program
        // ends must still land.
        state->run();
        return Result<void>();
    };
}

std::function<Result<TokenLoad>(std::stop_token)> TokenQueue::load() {
    auto out = std::make_shared<TokenLoad>();
    state_->push(Op{Op::Load{out}});
    return [state = state_, out](std::stop_token) {
        state->run();
        return Result<TokenLoad>(*out);
    };
}

std::function<Result<TokenQueue::Adopted>(std::stop_token)> TokenQueue::adopt(std::string old) {
    auto out = std::make_shared<Adopted>(Adopted::NotKept);
    state_->push(Op{Op::Adopt{std::move(old), out}});
    return [state = state_, out](std::stop_token) {
        state->run();
        return Result<Adopted>(*out);
    };
}

std::function<Result<void>(std::stop_token)> TokenQueue::reach_also(std::vector<fs::path> folders) {
    state_->push(Op{Op::Reach{std::move(folders)}});
    std::optional<Op::Write> again;
    {
        std::lock_guard lock(state_->mutex);
        again = state_->last_write;
    }
    if (again) state_->push(Op{std::move(*again)});
    return [state = state_](std::stop_token) {
        state->run();
        return Result<void>();
    };
}

bool TokenQueue::wait_settled(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->settled.wait_for(lock, limit,
                                    [&] { return state_->ops.empty() && !state_->running; });
}

} // namespace ezu
