/*
 * Turns raw failure text into the words shown to the player, leaving the wording to backend and
 * diagnostics helpers.
 */
#include "app/view/messages.h"

#include "backend/friends.h"
#include "backend/user_errors.h"
#include "diagnostics/ban_reason.h"

namespace ezu::app {

ShownError shown_error(std::string_view raw) {
    UserErrorText split = user_error_text(raw);
    return ShownError{std::move(split.text), std::move(split.detail)};
}

std::string shown_request_error(std::string_view raw) {
    return user_error_for_response(raw, {});
}

std::string shown_ban_reason(std::string_view reason) {
    return ban_reason_for_display(reason);
}

// An empty notice counts as no failure, not as a failed one.
bool friends_notice_failed(std::string_view notice) {
    return !notice.empty() && !is_friends_success_notice(notice);
}

} // namespace ezu::app
