#include "backend/user_errors.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

namespace ezu {

namespace {

constexpr std::string_view kTag = "[error-ux] ";

constexpr std::string_view kTextTimeout =
    "Превышено время ожидания. Проверьте интернет и попробуйте ещё раз.";
constexpr std::string_view kTextDns =
    "Не удалось определить адрес сервера. Похоже на проблему с DNS у провайдера.";
constexpr std::string_view kTextCertificate =
    "Ошибка TLS-сертификата. Проверьте, что время на компьютере правильное.";
constexpr std::string_view kTextConnection =
    "Не удалось подключиться к серверу. Возможно, нет интернета или соединение блокируется.";
constexpr std::string_view kTextSession = "Сессия истекла — войдите снова";
constexpr std::string_view kTextNetwork =
    "Сетевая ошибка. Проверьте интернет и попробуйте ещё раз.";
constexpr std::string_view kTextEmpty = "Что-то пошло не так. Попробуйте ещё раз.";
constexpr std::string_view kTextUnexpected = kUnexpectedAnswerText;
constexpr std::string_view kTextCancelled = "Отменено";
constexpr std::string_view kTextProgramUnusable =
    "Не удалось запустить программу. Проверьте, что она установлена и доступна.";

constexpr std::string_view kTextNoSpace = "Недостаточно места на диске";
constexpr std::string_view kTextReadOnly = "Папка данных доступна только для чтения";
constexpr std::string_view kTextNoRights = "Нет прав на запись в папку данных";
constexpr std::string_view kTextTooLarge = "Файл слишком велик для этого диска";
constexpr std::string_view kTextCorrupt =
    "Файл пака приходит повреждённым (не совпадает контрольная сумма). Попробуйте позже.";
constexpr std::string_view kTextChanged =
    "Сборка обновилась во время загрузки. Нажмите «Играть» ещё раз.";
constexpr std::string_view kTextTooMuch = "Сервер прислал слишком большой ответ. Попробуйте позже.";
constexpr std::string_view kTextBadManifest =
    "Список файлов пака на сервере составлен с ошибкой — загрузка отменена. Попробуйте позже.";
constexpr std::string_view kTextNameTooLong =
    "В паке есть файл с именем длиннее, чем разрешает этот диск. Сообщите администрации сервера.";
constexpr std::string_view kTextJavaCorrupt = "Архив Java приходит повреждённым. Попробуйте позже.";

constexpr std::array<std::string_view, 27> kFixedTexts{
    "Проверьте введённые данные",
    kTextSession,
    "Недостаточно прав для этого действия",
    "Не найдено",
    "Конфликт: запись уже существует",
    "Сервер не принял данные — проверьте поля",
    "Слишком много попыток — подождите минуту",
    "Сервис временно недоступен",
    kTextUnexpected,
    kTextTimeout,
    kTextDns,
    kTextCertificate,
    kTextConnection,
    kTextNetwork,
    kTextEmpty,
    kTextCancelled,
    kTextProgramUnusable,
    kTextNoSpace,
    kTextReadOnly,
    kTextNoRights,
    kTextTooLarge,
    kTextCorrupt,
    kTextChanged,
    kTextTooMuch,
    kTextBadManifest,
    kTextNameTooLong,
    kTextJavaCorrupt,
};

struct KeywordGroup {
    std::string_view text;
    std::array<std::string_view, 3> needles;
};

constexpr std::array<KeywordGroup, 6> kKeywordGroups{{
    // The cap's own words, kept through callers that pass the text on
    // without the error's kind.
    {kTextTooMuch, {"response body larger than", "body: larger than", ""}},
    {kTextTimeout, {"timeout", "timed out", "превышено время"}},
    {kTextDns, {"dns", "name resolution", "resolve"}},
    {kTextCertificate, {"certificate", "tls", "ssl"}},
    {kTextConnection, {"refused", "connect", "connection"}},
    {kTextSession, {"invalid token", "unauthorized", ""}},
}};

// Texts that come from libraries, crashes or code rather than from a person.
// "curl" and "openssl" are how the HTTP client and the TLS engine beneath it
// name themselves in their error texts; "bad optional access" is the text of
// a forced unwrap of an empty value.
constexpr std::array<std::string_view, 16> kTechnicalMarkers{
    "http://",  "https://",  "://",      "error sending request", "os error", "curl", "openssl",
    "panicked", "backtrace", "thread '", "bad optional access",   "errno",    "src/", "src\\",
    "→ ",       "caused by",
};

// Extensions of files this program reads, writes or downloads; a word
// ending in one of them names a file, not a host.
constexpr std::array<std::string_view, 44> kFileExtensions{
    "json", "jsonl", "txt", "log",  "jar", "exe",  "dll",  "so",   "dat",   "zip",    "gz",
    "tar",  "zst",   "xz",  "png",  "jpg", "jpeg", "gif",  "webp", "bin",   "ezbg",   "secret",
    "lnk",  "toml",  "cfg", "conf", "ini", "yml",  "yaml", "xml",  "class", "mcmeta", "nbt",
    "tmp",  "old",   "bak", "pem",  "der", "sig",  "lock", "part", "sh",    "md",     "csv",
};

bool contains(std::string_view hay, std::string_view needle) {
    return !needle.empty() && hay.find(needle) != std::string_view::npos;
}

// One character of UTF-8 text: its code point (U+FFFD for a byte that does
// not start a valid sequence) and its length in bytes.
struct Char {
    char32_t cp;
    size_t len;
};

Char next_char(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (need == 0 || i + need > s.size()) return {0xFFFD, 1};
    char32_t cp = need == 2 ? c & 0x1F : need == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < need; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    bool overlong = (need == 3 && cp < 0x800) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, need};
}

// The byte offsets at which each character starts.
std::vector<size_t> char_starts(std::string_view s) {
    std::vector<size_t> out;
    for (size_t i = 0; i < s.size(); i += next_char(s, i).len)
        out.push_back(i);
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_tidy_punctuation(char c) {
    switch (c) {
    case '!':
    case '"':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case '[':
    case ']':
        return true;
    default:
        return false;
    }
}

bool is_host_name(std::string_view core) {
    std::string lower = to_lower_ascii(core);
    if (lower.find('.') == std::string::npos || lower.find('/') != std::string::npos) return false;
    for (char c : lower) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    std::string_view last = std::string_view(lower).substr(lower.rfind('.') + 1);
    if (last.size() < 2 || last.size() > 6) return false;
    for (char c : last)
        if (c < 'a' || c > 'z') return false;
    for (std::string_view ext : kFileExtensions)
        if (last == ext) return false;
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The status in "HTTP 404" or "HTTP/1.1 404": three digits, 100..599, not
// part of a longer run, right after "HTTP" and a space (or a version and a
// space); the first one found counts.
std::optional<int> status_in_text(std::string_view s) {
    for (size_t at = 0; at + 4 <= s.size(); ++at) {
        if (!iequals_ascii(s.substr(at, 4), "http")) continue;
        if (at > 0) {
            char before = s[at - 1];
            bool word = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                        is_digit(before);
            if (word) continue;
        }
        size_t i = at + 4;
        if (i < s.size() && s[i] == '/') {
            ++i;
            size_t digits = i;
            while (i < s.size() && (is_digit(s[i]) || s[i] == '.'))
                ++i;
            if (i == digits) continue;
        }
        if (i >= s.size() || s[i] != ' ') continue;
        ++i;
        size_t run = i;
        while (i < s.size() && is_digit(s[i]))
            ++i;
        if (i - run != 3) continue;
        int value = (s[run] - '0') * 100 + (s[run + 1] - '0') * 10 + (s[run + 2] - '0');
        if (value >= 100 && value <= 599) return value;
    }
    return std::nullopt;
}

std::string text_for_status(int status) {
    switch (status) {
    case 400:
        return "Проверьте введённые данные";
    case 401:
        return std::string(kTextSession);
    case 403:
        return "Недостаточно прав для этого действия";
    case 404:
        return "Не найдено";
    case 409:
        return "Конфликт: запись уже существует";
    case 422:
        return "Сервер не принял данные — проверьте поля";
    case 429:
        return "Слишком много попыток — подождите минуту";
    default:
        break;
    }
    if (status >= 500 && status <= 599) return "Сервис временно недоступен";
    log_line(kTag, fmt::format("неожиданный HTTP-статус {}", status));
    return std::string(kTextUnexpected);
}

} // namespace

std::string error_text_by_keywords(std::string_view raw) {
    std::string lower = to_lower_unicode(raw);
    for (const auto& group : kKeywordGroups) {
        for (std::string_view needle : group.needles)
            if (contains(lower, needle)) return std::string(group.text);
    }
    return std::string(kTextNetwork);
}

std::string user_error_for_response(std::string_view raw, std::string_view body,
                                    std::optional<int> status) {
    std::string_view raw_trimmed = trim_unicode(raw);
    std::string_view body_trimmed = trim_unicode(body);
    if (!body_trimmed.empty()) {
        log_line(kTag, fmt::format("{}; raw body (диагностика): {}", raw_trimmed, body_trimmed));
    } else {
        log_line(kTag, raw_trimmed);
    }
    if (!status) status = status_in_text(raw);
    if (status) return text_for_status(*status);
    return error_text_by_keywords(raw);
}

std::optional<std::string_view> disk_error_text(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return kTextNoSpace;
    case EROFS:
        return kTextReadOnly;
    case EACCES:
    case EPERM:
        return kTextNoRights;
    case EFBIG:
        return kTextTooLarge;
    default:
        return std::nullopt;
    }
}

namespace {

// A disk's errno, or those the service's answers are given as verdicts:
// EBADMSG for bytes that never matched their digest (as an
// integrity-checked file system reports them), ELIBBAD for a Java runtime
// that came damaged or is none (the system's "corrupted shared library"),
// ESTALE for a pack that changed on the service meanwhile, EMSGSIZE for an
// answer larger than its cap, EPROTO for a manifest refused for its paths
// or its nesting and ENAMETOOLONG for a pack file whose name or path the
// disk cannot hold. None of them is a fault of the player's network.
std::optional<std::string_view> errno_text(int err) {
    if (err == EBADMSG) return kTextCorrupt;
    if (err == ELIBBAD) return kTextJavaCorrupt;
    if (err == ENAMETOOLONG) return kTextNameTooLong;
    if (err == ESTALE) return kTextChanged;
    if (err == EMSGSIZE) return kTextTooMuch;
    if (err == EPROTO) return kTextBadManifest;
    return disk_error_text(err);
}

} // namespace

bool retry_may_mend(const Error& error) {
    if (const auto status = error.http_status()) return *status >= 500 || *status == 429;
    switch (error.kind()) {
    case ErrorKind::Network:
    case ErrorKind::Timeout:
    case ErrorKind::Connect:
    case ErrorKind::Unavailable:
        return true;
    default:
        return false;
    }
}

std::string user_error_for(const Error& error, std::string_view body) {
    std::string raw = error.to_string();
    const std::optional<int> status = error.http_status();
    switch (error.kind()) {
    case ErrorKind::Cancelled:
        log_line(kTag, raw);
        return std::string(kTextCancelled);
    case ErrorKind::Rejected:
        log_line(kTag, raw);
        // The service's invalid-token answer may come under any status; only
        // a plain 403 is about rights rather than the session.
        if (status == 403) return text_for_status(403);
        return std::string(kTextSession);
    default:
        break;
    }
    if (status) return user_error_for_response(raw, body, status);
    switch (error.kind()) {
    case ErrorKind::Timeout:
        log_line(kTag, raw);
        return std::string(kTextTimeout);
    case ErrorKind::ProgramUnusable:
        log_line(kTag, raw);
        return std::string(kTextProgramUnusable);
    case ErrorKind::Io:
    case ErrorKind::NotFound:
    case ErrorKind::Other:
        // The disk's refusals and the sync's own verdicts are told by errno:
        // the text carries a path and the system's own English words.
        if (auto text = error.sys_errno() ? errno_text(*error.sys_errno()) : std::nullopt) {
            log_line(kTag, raw);
            return std::string(*text);
        }
        return user_error_for_response(raw, body, std::nullopt);
    case ErrorKind::Connect: {
        log_line(kTag, raw);
        // One kind for three causes the user can act on differently; only
        // the text tells them apart.
        std::string text = error_text_by_keywords(raw);
        if (text == kTextDns || text == kTextCertificate) return text;
        return std::string(kTextConnection);
    }
    default:
        return user_error_for_response(raw, body, std::nullopt);
    }
}

std::span<const std::string_view> fixed_user_error_texts() {
    return kFixedTexts;
}

UserErrorText user_error_for_failure(const Error& error) {
    const std::string raw = error.to_string();
    std::optional<std::string> detail;
    if (!trim_unicode(raw).empty()) detail = std::string(trim_unicode(raw));
    bool transport = false;
    switch (error.kind()) {
    case ErrorKind::Cancelled:
    case ErrorKind::Rejected:
    case ErrorKind::Timeout:
    case ErrorKind::Connect:
    case ErrorKind::Network:
    case ErrorKind::Http:
    case ErrorKind::ProgramUnusable:
        transport = true;
        break;
    default:
        break;
    }
    if (!transport && !error.http_status() && !status_in_text(raw)) {
        // Written for the player: Russian words and no Latin ones, which
        // would come from a library or a technical cause.
        bool cyrillic = false;
        bool latin = false;
        for (size_t i = 0; i < raw.size();) {
            Char c = next_char(raw, i);
            if (c.cp >= 0x400 && c.cp <= 0x4FF) cyrillic = true;
            if ((c.cp >= 'a' && c.cp <= 'z') || (c.cp >= 'A' && c.cp <= 'Z')) latin = true;
            i += c.len;
        }
        if (cyrillic && !latin) {
            UserErrorText shown = user_error_text(raw);
            // Shown whole: nothing technical, one short line.
            if (!shown.detail) {
                log_line(kTag, raw);
                if (detail && *detail == shown.text) detail.reset();
                return {std::move(shown.text), std::move(detail)};
            }
        }
    }
    std::string text = user_error_for(error);
    if (detail && *detail == text) detail.reset();
    return {std::move(text), std::move(detail)};
}

std::string tidy_error_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (;;) {
        size_t space = text.find(' ', start);
        std::string_view word = text.substr(
            start, space == std::string_view::npos ? std::string_view::npos : space - start);
        size_t lead = 0;
        while (lead < word.size() && is_tidy_punctuation(word[lead]))
            ++lead;
        size_t trail = word.size();
        while (trail > lead && is_tidy_punctuation(word[trail - 1]))
            --trail;
        std::string_view core = word.substr(lead, trail - lead);
        if (!core.empty() && is_host_name(core)) {
            out.append(word.substr(0, lead));
            out.append("сервера");
            out.append(word.substr(trail));
        } else {
            out.append(word);
        }
        if (space == std::string_view::npos) break;
        out.push_back(' ');
        start = space + 1;
    }
    return out;
}

UserErrorText user_error_text(std::string_view raw) {
    std::string_view trimmed = trim_unicode(raw);
    if (trimmed.empty()) return {std::string(kTextEmpty), std::nullopt};
    std::string lower = to_lower_unicode(trimmed);
    for (std::string_view marker : kTechnicalMarkers) {
        if (contains(lower, marker)) {
            return {error_text_by_keywords(trimmed), std::string(trimmed)};
        }
    }
    bool one_line = trimmed.find('\n') == std::string_view::npos;
    if (one_line && char_starts(trimmed).size() <= 120) {
        return {tidy_error_text(trimmed), std::nullopt};
    }
    std::string_view first = trimmed.substr(0, trimmed.find('\n'));
    first = trim_unicode(first); // also drops the CR of a CRLF line end
    std::vector<size_t> starts = char_starts(first);
    std::string_view sentence = first;
    for (size_t idx = 20; idx < starts.size(); ++idx) {
        char c = first[starts[idx]];
        if (c != '.' && c != '!' && c != '?') continue;
        bool last = idx + 1 == starts.size();
        if (last || is_white_space(next_char(first, starts[idx + 1]).cp)) {
            sentence = first.substr(0, starts[idx] + 1);
            break;
        }
    }
    std::string tidy = tidy_error_text(sentence);
    std::vector<size_t> tidy_starts = char_starts(tidy);
    if (tidy_starts.size() > 120) {
        tidy = tidy.substr(0, tidy_starts[119]);
        tidy += "…";
    }
    return {std::move(tidy), std::string(trimmed)};
}

} // namespace ezu
