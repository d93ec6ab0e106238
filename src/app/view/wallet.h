// What pages read of the wallet: the balance, the top-up form's state and
// the one open payment the payment modal draws.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view/account.h"
#include "model/wallet.h"

namespace ezu::app {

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

inline constexpr std::string_view kTopupSuccessText = "Виспы зачислены на баланс";
// The paid display of a payment is shown this long, then closes.
inline constexpr std::chrono::milliseconds kPaidShown{2400};
// The amounts a top-up may ask for, in roubles, both ends included.
inline constexpr int64_t kTopupMin = 50;
inline constexpr int64_t kTopupMax = 100'000;

// The amount of a top-up as the form last sent it: an optional sign, then
// ASCII digits only; anything else, a lone sign or an overflow is 0.
int64_t parse_topup_amount(std::string_view text);

struct WalletView {
    std::optional<int64_t> balance;
    bool topup_busy = false;
    std::string topup_amount = "100";
    // "Создаю платёж…", the browser hand-off, or the failure.
    std::optional<SectionNotice> topup_notice;
    std::optional<PendingPayment> payment;
};

} // namespace ezu::app
