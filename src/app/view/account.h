// What pages read of the account: the device ban, the skin information,
// the friends lists, the wallet with the one open payment, and the cape
// with its expiry reminder.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/friends.h"
#include "model/skins.h"
#include "model/wallet.h"

namespace ezu::app {

using TimePoint = std::chrono::steady_clock::time_point;

// The friends page's load state.
struct FriendsLoad {
    enum class State : uint8_t { NotLoaded, Loading, Loaded, Failed };
    State state = State::NotLoaded;
    // The user text of a Failed load.
    std::string error;
};

// The account's skin as far as known.
struct SkinInfoState {
    bool loaded = false;
    std::optional<SkinInfo> record;
};

// Which action the next cape information reports.
enum class CapeAction : uint8_t { None = 0, Updated = 1, Deleted = 2, Renewed = 3 };

// The open cape-expiry reminder; the field `cape_modal` is none while it is
// closed.
struct CapeModalState {
    // Message line under the reminder's buttons.
    std::optional<std::string> notice;
    // Days left as reported when the reminder opened.
    int64_t days_left = 0;
    TimePoint opened_at{};
    // When the closing fade started; meaningful while `closing`.
    TimePoint closing_at{};
    bool closing = false;
    // A renewal started from the reminder is running.
    bool busy = false;
};

// The one open payment of the process, drawn by the payment modal.
struct PendingPayment {
    PaymentKind kind;
    // When the payment was seen as paid; polling has stopped for good.
    std::optional<TimePoint> paid_at;
    // The QR data as the service sent it; also the link "Открыть в браузере"
    // opens.
    std::string qr_payload;
    // qr_size * qr_size bytes, row by row from the top: 1 dark, 0 light.
    std::vector<uint8_t> qr_modules;
    std::string success_text;
    // Start of the latest poll.
    std::optional<TimePoint> last_poll_at;
    int64_t amount_rub = 0;
    // Modules per side; 0 when no code could be made ("QR недоступен").
    unsigned qr_size = 0;
};

// A message line under a form: a request under way, what it did, or why it
// failed. The kind tells the page how to draw it without reading the text.
struct SectionNotice {
    enum class Kind : uint8_t { Progress, Done, Failed };
    Kind kind = Kind::Progress;
    std::string text;
};

// The notice's text; none without a notice.
std::optional<std::string> notice_text(const std::optional<SectionNotice>& notice);

// Where a cape renewal was started; the reminder's own renewals also drive
// the reminder's busy flag and its closing.
enum class CapeOrigin : uint8_t { AccountPage, Reminder };

inline constexpr std::string_view kSessionExpiredNotice = "Сессия истекла. Перезайди в аккаунт.";
inline constexpr std::string_view kTopupSuccessText = "Виспы зачислены на баланс";
inline constexpr std::string_view kCapeOrderSuccessText = "Плащ продлён на 30 дней";
// The paid display of a payment is shown this long, then closes.
inline constexpr std::chrono::milliseconds kPaidShown{2400};
// A friends notice is shown this long, and only on the friends page.
inline constexpr std::chrono::seconds kFriendsNoticeShown{4};
// Pace of the friends refresh and the presence heartbeat.
inline constexpr std::chrono::seconds kFriendsTick{10};
// The reminder's opening and closing each take this long.
inline constexpr std::chrono::milliseconds kCapeReminderFade{260};
inline constexpr std::string_view kCapeReminderPreparing = "Готовим оплату…";
inline constexpr std::string_view kCapeReminderBrowser = "Оплата открыта в браузере";

// The amount of a top-up as the form last sent it: an optional sign, then
// ASCII digits only; anything else, a lone sign or an overflow is 0.
int64_t parse_topup_amount(std::string_view text);

// What the account sections show: the pages read it through `view()`.
struct AccountView {
    // ---- Device and skin --------------------------------------------------
    // While set, the window shows the ban screen; kept for the process.
    std::optional<std::string> ban_text;
    SkinInfoState skin_info;
    // Carried by the skin image addresses as "?v={}" when above 0.
    std::optional<int64_t> skin_version;

    // ---- Friends ----------------------------------------------------------
    std::optional<TimePoint> social_refreshed_at;
    std::vector<Friend> friends;
    std::vector<FriendRequest> friend_requests;
    FriendsLoad friends_load;
    std::optional<std::string> friends_notice;
    TimePoint friends_notice_at{};

    // ---- Wallet -----------------------------------------------------------
    std::optional<int64_t> balance;
    bool topup_busy = false;
    std::string topup_amount = "100";
    // "Создаю платёж…", the browser hand-off, or the failure.
    std::optional<SectionNotice> topup_notice;
    std::optional<PendingPayment> payment;

    // ---- Capes ------------------------------------------------------------
    std::optional<CapeInfo> cape_info;
    // Answered for this session, also after a failed fetch; clearing it
    // ("Повторить", a paid payment) fetches again.
    bool cape_info_loaded = false;
    bool cape_busy = false;
    bool cape_reminder_done = false;
    // The last cape action's result or failure.
    std::optional<SectionNotice> cape_notice;
    CapeAction cape_action = CapeAction::None;
    std::optional<CapeModalState> cape_modal;
};

} // namespace ezu::app
