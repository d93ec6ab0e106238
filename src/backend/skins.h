// The cape and skin calls of the signed-in user: the cape state, buying the
// cape subscription from the wallet or ordering it in roubles, the skin
// information, and deleting the skin; and the rule of the cape-expiry
// reminder with its "cape_nag_at" stamp, which spaces reminders at least a
// day apart across runs.
//
// Each call sends the session token as bearer (even an empty one) over the
// client it is given (the skins family's), blocks its caller's thread (the
// application runs it as a job) and keeps nothing afterwards; a stop aborts
// its request.
// A cape refusal is the service's "error" text when it sends one, else
// "HTTP {}"; a skin that does not exist (404) is none, not an error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/http.h"
#include "core/clock.h"
#include "core/result.h"
#include "model/config.h"
#include "model/skins.h"
#include "json/reader.h"

namespace ezu {

struct CapeOrder {
    int64_t order_id = 0;
    int64_t amount_rub = 0;
    std::optional<std::string> qr;
    std::optional<std::string> confirmation_url;
};

EZU_JSON_RECORD(CapeOrder, json::defaulted("order_id", &CapeOrder::order_id),
                json::defaulted("amount_rub", &CapeOrder::amount_rub),
                json::defaulted("qr", &CapeOrder::qr),
                json::defaulted("confirmationUrl", &CapeOrder::confirmation_url));

// GET {base}/api/cape/me.
Result<CapeInfo> fetch_cape_info(const http::Client& client, std::string_view base_url,
                                 std::string_view token, std::stop_token stop);
// POST {base}/api/cape/subscribe with {"method":"vispa"}, then a fresh
// fetch_cape_info: its error stands even though the purchase went through.
Result<CapeInfo> cape_subscribe_vispa(const http::Client& client, std::string_view base_url,
                                      std::string_view token, std::stop_token stop);
// POST {base}/api/cape/subscribe with {"method":"dorvik"}: the payment order.
Result<CapeOrder> cape_subscribe_rub(const http::Client& client, std::string_view base_url,
                                     std::string_view token, std::stop_token stop);
// GET {base}/api/skins/me: the skin, or none for 404. Other refusals are
// "HTTP {}"; a body that is no SkinInfo is "error decoding response body"
// with the reader's message as its cause.
Result<std::optional<SkinInfo>> fetch_skin_info(const http::Client& client,
                                                std::string_view base_url, std::string_view token,
                                                std::stop_token stop);
// DELETE {base}/api/skins/me; any refusal (404 too) is "HTTP {}".
Result<void> delete_skin(const http::Client& client, std::string_view base_url,
                         std::string_view token, std::stop_token stop);

// ---- Uploads -------------------------------------------------------------------------

// The largest skin or cape file the service takes.
inline constexpr uint64_t kTextureFileMax = 65'536;

// The player's picked file, read once: its size is checked on the open file
// before anything is read ("файл больше 64 КБ" above `max`), then exactly that
// many bytes are read through the same descriptor. A file that grew, shrank
// or was rewritten meanwhile is refused ("файл изменился при чтении"), so the
// bytes checked are the bytes sent. Only regular files are read.
Result<std::string> read_picked_file(const std::filesystem::path& path,
                                     uint64_t max = kTextureFileMax);

// The local checks of a skin before it is sent: at most 64 KiB, then at
// least 24 bytes starting with the PNG signature ("это не PNG"). The
// picture itself is not decoded; the service judges its size.
Result<void> check_skin_file(std::string_view bytes);

// The local checks of a cape: those of a skin, then the IHDR width and
// height (big-endian at offsets 16 and 20) must be 2:1 with a width of 64,
// 128, 256 or 512 ("нужен PNG 64×32 (или 128×64, 256×128, 512×256), а тут
// {}×{}").
Result<void> check_cape_file(std::string_view bytes);

// POST {base}/api/skins/upload as multipart: "model" (the text unchanged),
// then "skin" (file "skin.png", image/png). A refusal is "backend {}: {}"
// (status, body) carrying the status; a 2xx body that is no SkinInfo is
// "parse: {}; body={}".
Result<SkinInfo> upload_skin(const http::Client& client, std::string_view base_url,
                             std::string_view token, std::string_view model, std::string png,
                             std::stop_token stop);
// POST {base}/api/cape/upload as multipart "cape" (file "cape.png",
// image/png), then the fresh cape state. A refusal is the service's
// "error" text, else "HTTP {}".
Result<CapeInfo> upload_cape(const http::Client& client, std::string_view base_url,
                             std::string_view token, std::string png, std::stop_token stop);
// DELETE {base}/api/cape/me, then the fresh cape state.
Result<CapeInfo> delete_cape(const http::Client& client, std::string_view base_url,
                             std::string_view token, std::stop_token stop);

// The player's words for a failed skin or cape request: a local refusal of
// the checks above (or a cancelled choice, "отменено") as it stands, any
// other failure by the user-error rules, its HTTP status first.
std::string upload_failure_text(const Error& error);

// ---- Answers for the application -----------------------------------------------

// The cape state, or the error with its kind and status.
using CapeInfoAnswer = Result<CapeInfo>;
// A rouble order, or the error with its kind and status.
using CapeOrderAnswer = Result<CapeOrder>;
// The skin; none both when the account has none and when the fetch failed.
using SkinInfoAnswer = std::optional<SkinInfo>;

// The skin information as the application takes it: a failed fetch and an
// account without a skin look alike, either way no skin is shown.
SkinInfoAnswer skin_info_answer(Result<std::optional<SkinInfo>> fetched);

// ---- Cape-expiry reminder ----------------------------------------------------------

// A subscription that ended longer ago than this is no longer worth a
// reminder.
inline constexpr int64_t kCapeReminderGraceSeconds = 1'209'600;
// At least this long between two reminders, across runs.
inline constexpr int64_t kCapeReminderSpacingSeconds = 86'400;
// Fewer days left than this make a reminder.
inline constexpr int64_t kCapeReminderDays = 6;

// The wall clock in whole Unix seconds; 0 for a clock set before 1970.
int64_t unix_now(Clock& clock);

// Whether the reminder is due: the cape state gives both the expiry and the
// days left, fewer than kCapeReminderDays days are left, the expiry lies in
// the future or at most kCapeReminderGraceSeconds back, and the last
// reminder (`reminded_at`) is none or at least kCapeReminderSpacingSeconds old.
bool cape_reminder_due(const CapeInfo& info, std::optional<int64_t> reminded_at, int64_t now);

// The reminder's once-per-session evaluation: when it is due, "cape_nag_at"
// becomes `now` and the settings are saved, and the result is true (the
// reminder opens). A failed save is logged and does not stop the reminder;
// it may then come back on the next run.
// Writes the settings file: not for the GUI thread (the application does the
// same with its own off-thread save).
bool take_cape_reminder(const std::filesystem::path& data, Config& config,
                        const std::optional<CapeInfo>& info, int64_t now);

} // namespace ezu
