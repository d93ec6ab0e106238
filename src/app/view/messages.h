// What the player reads of a failure that the application holds as raw text:
// the pages ask here instead of the service client, so that the words a
// failure turns into are decided in one place below the window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ezu::app {

// A failure as shown: the player's text, and the raw text behind it where
// the shown one leaves it out.
struct ShownError {
    std::string text;
    std::optional<std::string> detail;
};

// A raw failure text (a log-in's, a form's) as the player reads it.
ShownError shown_error(std::string_view raw);

// A failed request's raw text as one line for the player (the instance
// list, a status line).
std::string shown_request_error(std::string_view raw);

// The service's reason for refusing this device, as the ban screen shows it.
std::string shown_ban_reason(std::string_view reason);

// Whether the friends page's notice tells of a failure (the service's own
// refusal, "Ошибка: …", the end of the session) rather than of a done action.
bool friends_notice_failed(std::string_view notice);

} // namespace ezu::app
