// Raw failures as short Russian texts for the user. `user_error_for` maps an
// `Error` by its facts (kind and HTTP status) first and reads its text only
// where those facts leave cases apart; `user_error_for_response` maps an
// error text (and the answer body, when there is one) by its HTTP status,
// else by keywords. Both log the raw text with the tag "[error-ux] ";
// `user_error_text` splits any error text into what to show and the
// technical detail to show on request. Pure apart from those log lines;
// callable from any thread; never fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace ezu {

// An answer of the service this program cannot use (a log-in answer without
// a token, say): one of the fixed texts.
inline constexpr std::string_view kUnexpectedAnswerText =
    "Сервер ответил неожиданно — попробуйте позже";

// The status decides when the caller knows it. Without it, a status is
// taken from the text only where the text says "HTTP {status}" (as this
// program's own errors do), so port numbers, errno values and address
// octets elsewhere in a transport error are never read as a status.
std::string user_error_for_response(std::string_view raw, std::string_view body,
                                    std::optional<int> status = std::nullopt);

// The error's facts decide: a cancel is only that; a refusal of the
// credentials is the session text (a 403 the rights text); any other
// status its status text; a time-out the time-out text, whatever its words;
// a program that cannot run says so; a refusal of the disk its errno's text
// (`disk_error_text`); bytes that never matched their digest (errno
// EBADMSG) and a pack that changed meanwhile (ESTALE) their own texts. A failed connect is told
// apart by its text (name resolution, certificate, else the connection text). Errors without such
// facts fall back to `user_error_for_response` on their whole chain.
std::string user_error_for(const Error& error, std::string_view body = {});

// The player's text for a file system's refusal by its errno: a full disk or
// quota, a read-only file system, missing rights, a file too large for the
// disk; none for any other errno.
std::optional<std::string_view> disk_error_text(int err);

// Whether trying the same request again may succeed: a failure of the
// network, a time-out, a service that is down or answered 5xx, or one that
// asked to be tried later (429). A refusal, a bad input or a parse failure
// stays what it is however often it is tried.
bool retry_may_mend(const Error& error);

struct UserErrorText {
    std::string text;
    // The whole raw text, trimmed, for texts too technical or too long to
    // show as they are.
    std::optional<std::string> detail;
};
UserErrorText user_error_text(std::string_view raw);

// A failure of a long task (the pack sync of a play) for the player, with
// the whole technical text as the detail. The error's facts and text go
// through `user_error_for`; only an error that carries no status, no
// transport kind and no "HTTP {status}", and whose text was written for the
// player (Russian words only, one short line), is shown as it is.
UserErrorText user_error_for_failure(const Error& error);

// Every fixed text the mappings above can give (the status, keyword,
// cancel, program and empty texts).
std::span<const std::string_view> fixed_user_error_texts();

// The first matching keyword group's text: time-out, name resolution,
// certificate, connection, token; else the generic network text.
std::string error_text_by_keywords(std::string_view raw);

// Replaces each word that is a host name with "сервера", keeping the
// punctuation around it. File names of the kinds this program handles are
// not host names and stay.
std::string tidy_error_text(std::string_view text);

} // namespace ezu
