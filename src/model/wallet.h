// Wallet records: the balance with its latest transactions, one transaction,
// the history and the answer to a top-up order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/reader.h"

namespace ezu {

struct VispaTx {
    int64_t id = 0;
    int64_t delta = 0;
    int64_t balance_after = 0;
    std::string reason;
    std::string ref_text;
    int64_t created_at = 0;
};

struct VispaBalance {
    int64_t balance = 0;
    std::vector<VispaTx> recent;
};

struct HistoryResp {
    std::vector<VispaTx> transactions;
};

struct TopupResp {
    std::string payment_id = {};
    std::string confirmation_url;
    std::optional<std::string> qr_data;
};

EZU_JSON_RECORD(VispaTx, json::required("id", &VispaTx::id),
                json::required("delta", &VispaTx::delta),
                json::required("balance_after", &VispaTx::balance_after),
                json::required("reason", &VispaTx::reason),
                json::defaulted("ref_text", &VispaTx::ref_text),
                json::required("created_at", &VispaTx::created_at));

EZU_JSON_RECORD(VispaBalance, json::required("balance", &VispaBalance::balance),
                json::defaulted("recent", &VispaBalance::recent));

EZU_JSON_RECORD(HistoryResp, json::defaulted("transactions", &HistoryResp::transactions));

EZU_JSON_RECORD(TopupResp, json::required("payment_id", &TopupResp::payment_id),
                json::required("confirmation_url", &TopupResp::confirmation_url),
                json::defaulted("qr_data", &TopupResp::qr_data));

json::ReadResult<VispaTx> parse_vispa_tx(std::string_view json);
json::ReadResult<VispaBalance> parse_vispa_balance(std::string_view json);
json::ReadResult<HistoryResp> parse_history_resp(std::string_view json);
json::ReadResult<TopupResp> parse_topup_resp(std::string_view json);

namespace payment_kind {
struct Topup {
    // The wallet balance known when the payment was opened; none until a
    // poll has read one.
    std::optional<int64_t> balance_before;
    // The service's id of the payment; the wallet books the paid top-up
    // under it.
    std::string payment_id = {};
};
struct CapeOrder {
    int64_t order_id = 0;
};
} // namespace payment_kind

// What an open payment pays for, and so what a poll asks about.
using PaymentKind = std::variant<payment_kind::Topup, payment_kind::CapeOrder>;

} // namespace ezu
