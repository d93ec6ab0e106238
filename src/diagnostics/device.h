// The device report: after a log-in the device's fingerprint is sent to the
// service, which may refuse the device. A refusal (403) comes back as the
// ban text; every other outcome is only a line on standard error ("hwid
// send: ...") and brings nothing. What a ban does to
// the session outside the window (`forget_banned_session`) is here too, so
// the application only has to keep the text and show the ban screen.
//
// The service's ban answer is its reason as the whole body, with nothing
// else to tell a ban from another 403, so every 403 counts as a ban.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/auth.h"
#include "backend/http.h"

namespace ezu {

// The reason shown when the service's ban answer has an empty body.
inline constexpr std::string_view kDefaultBanText = "забанен по железу";

// POST {base}/api/launcher/hwid with {"hwid": fingerprint} and the bearer
// token, over the device-report family's client (10 s for the answer, no
// user agent). A 403 is the ban text (the body, or kDefaultBanText when it
// is empty or cannot be read), logged "hwid send: BANNED ({})"; a 2xx is
// none; every other outcome is logged and returned as the error. A stop
// aborts the request.
Result<std::optional<std::string>> report_device(const http::Client& client,
                                                 std::string_view base_url, std::string_view token,
                                                 std::string hwid, std::stop_token stop);

// Ends the session a ban answer refused: the session is forgotten and the
// stored token deleted (credential, fallback file and the legacy file), so
// the next start begins logged out.
// Blocks on the credential store: not for the GUI thread.
void forget_banned_session(const std::filesystem::path& data,
                           std::optional<LoginResponse>& session);

} // namespace ezu
