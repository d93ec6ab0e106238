// The device report: after a log-in the device's fingerprint is sent to the
// service, which may refuse the device. A refusal (403) comes back as the
// ban text on the report's channel; every other outcome is only a line on
// standard error ("hwid send: ...") and sends nothing. What a ban does to
// the session outside the window (`forget_banned_session`) is here too, so
// the application only has to keep the text and show the ban screen.
//
// The service's ban answer is its reason as the whole body, with nothing
// else to tell a ban from another 403, so every 403 counts as a ban.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "backend/auth.h"
#include "backend/http.h"
#include "backend/repaint.h"
#include "core/channel.h"

namespace ezu {

// The reason shown when the service's ban answer has an empty body.
inline constexpr std::string_view kDefaultBanText = "забанен по железу";

// 10 s for the answer, no user agent.
http::ClientSettings device_report_settings();

// POST {base}/api/launcher/hwid with {"hwid": fingerprint} and the bearer
// token. A 403 sends the ban text (the body, or kDefaultBanText when it is
// empty or cannot be read), logs "hwid send: BANNED ({})" and asks for a
// repaint.
void hwid_report_worker(Sender<std::string> tx, std::string base_url, std::string token,
                        std::string hwid, RepaintHandle repaint,
                        http::ClientSettings settings = device_report_settings());

// Ends the session a ban answer refused: the session is forgotten and the
// stored token deleted (credential, fallback file and the legacy file), so
// the next start begins logged out.
// Blocks on the credential store: not for the GUI thread.
void forget_banned_session(const std::filesystem::path& data,
                           std::optional<LoginResponse>& session);

} // namespace ezu
