// Errors as values. An `Error` carries a chain of context texts, outermost
// first, and the facts a caller decides by: a kind, the HTTP status as a
// number and errno. Those facts travel with the error through channels, so a
// receiver never has to read them back out of the text. `Result<T>` is the
// expected-or-error every fallible function returns; it is `[[nodiscard]]`,
// so an error is either handled or dropped on purpose (and then logged where
// it is dropped). `TRY` unwraps or passes the error up; `TRY_CTX` adds what
// the caller was doing on the way out.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace ezu {

// Only the cases some caller has to tell apart; everything else is Other.
enum class ErrorKind {
    Other,
    Io,
    NotFound,
    // A transport failure that is neither a time-out nor a failed connect.
    Network,
    // The service answered with a failing status that is not a refusal.
    Http,
    Parse,
    Cancelled,
    Unavailable,
    // A limit ran out: connect, answer head or a body read.
    Timeout,
    // No connection could be made: name lookup, TCP or TLS.
    Connect,
    // The service refused the credentials: HTTP 401 or 403, or its
    // invalid-token answer.
    Rejected,
    // A program that cannot be run: missing, not executable, wrong format.
    ProgramUnusable,
};

// The kind's name as written in the code ("Timeout"), for logs and tests.
std::string_view kind_name(ErrorKind kind);

// The kind a failing answer with this status has unless the caller knows
// better: Rejected for 401 and 403, else Http.
ErrorKind kind_for_status(int status);

class Error {
public:
    Error() = default;
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Other) : kind_(kind) {
        chain_.push_back(std::move(message));
    }

    // The one way an error of a failed system call is made: "{what}:
    // {strerror(err)}" (the system's text alone when `what` is empty), errno
    // kept, kind NotFound for ENOENT and Io otherwise.
    static Error from_errno(std::string_view what, int err);

    // Adds an outer context text ("open {}", "GET {}").
    Error& context(std::string text) & {
        chain_.insert(chain_.begin(), std::move(text));
        return *this;
    }
    Error&& context(std::string text) && {
        chain_.insert(chain_.begin(), std::move(text));
        return std::move(*this);
    }

    // The outermost text alone.
    const std::string& message() const;
    // Every text, outermost first, joined by ": ".
    std::string to_string() const;
    const std::vector<std::string>& chain() const { return chain_; }

    ErrorKind kind() const { return kind_; }
    Error& set_kind(ErrorKind k) {
        kind_ = k;
        return *this;
    }
    // The status of a failing answer, kept as a number whatever the kind.
    std::optional<int> http_status() const { return http_status_; }
    // Keeps the status and takes the kind the status gives
    // (`kind_for_status`); a later `set_kind` may refine it.
    Error& set_http_status(int status) {
        http_status_ = status;
        kind_ = kind_for_status(status);
        return *this;
    }
    std::optional<int> sys_errno() const { return errno_; }
    Error& set_errno(int e) {
        errno_ = e;
        return *this;
    }

private:
    std::vector<std::string> chain_;
    ErrorKind kind_ = ErrorKind::Other;
    std::optional<int> http_status_;
    std::optional<int> errno_;
};

template <class T> class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using Base = std::expected<T, Error>;
    using Base::Base;
    using Base::operator=;

    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Other) {
    return std::unexpected(Error(std::move(message), kind));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

} // namespace ezu

// Unwraps a Result or returns its error from the enclosing function.
#define TRY(expr)                                                                                  \
    ({                                                                                             \
        auto&& ezu_try_r_ = (expr);                                                                \
        if (!ezu_try_r_) [[unlikely]]                                                              \
            return std::unexpected(std::move(ezu_try_r_).error());                                 \
        std::move(ezu_try_r_).value();                                                             \
    })

// As TRY, adding an outer context text formatted with fmt.
#define TRY_CTX(expr, ...)                                                                         \
    ({                                                                                             \
        auto&& ezu_try_r_ = (expr);                                                                \
        if (!ezu_try_r_) [[unlikely]]                                                              \
            return std::unexpected(                                                                \
                std::move(ezu_try_r_).error().context(fmt::format(__VA_ARGS__)));                  \
        std::move(ezu_try_r_).value();                                                             \
    })
