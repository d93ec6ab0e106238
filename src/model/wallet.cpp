/*
 * Reads the four wallet records from JSON text, each by its field table in the header; the payment
 * kinds declared there have no reader here.
 */
#include "model/wallet.h"

namespace ezu {

json::ReadResult<VispaTx> parse_vispa_tx(std::string_view json) {
    return json::read_document<VispaTx>(json);
}
json::ReadResult<VispaBalance> parse_vispa_balance(std::string_view json) {
    return json::read_document<VispaBalance>(json);
}
json::ReadResult<HistoryResp> parse_history_resp(std::string_view json) {
    return json::read_document<HistoryResp>(json);
}
json::ReadResult<TopupResp> parse_topup_resp(std::string_view json) {
    return json::read_document<TopupResp>(json);
}

} // namespace ezu
