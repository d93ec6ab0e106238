// What pages read of the cape: its information, the state of a cape
// request, and the expiry reminder.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/view/account.h"
#include "model/skins.h"

namespace ezu::app {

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

// Where a cape renewal was started; the reminder's own renewals also drive
// the reminder's busy flag and its closing.
enum class CapeOrigin : uint8_t { AccountPage, Reminder };

inline constexpr std::string_view kCapeOrderSuccessText = "Плащ продлён на 30 дней";
// The reminder's opening and closing each take this long.
inline constexpr std::chrono::milliseconds kCapeReminderFade{260};
inline constexpr std::string_view kCapeReminderPreparing = "Готовим оплату…";
inline constexpr std::string_view kCapeReminderBrowser = "Оплата открыта в браузере";

struct CapesView {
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
