/*
 * Each parser hands its text to json::read_document, which follows the field list declared for the
 * record in account.h. The result is returned unchanged, errors included, so callers must check it
 * before use.
 */
#include "model/account.h"

namespace ezu {

json::ReadResult<AccountMe> parse_account_me(std::string_view json) {
    return json::read_document<AccountMe>(json);
}
json::ReadResult<AccountSessions> parse_account_sessions(std::string_view json) {
    return json::read_document<AccountSessions>(json);
}
json::ReadResult<SessionItem> parse_session_item(std::string_view json) {
    return json::read_document<SessionItem>(json);
}
json::ReadResult<AccountStats> parse_account_stats(std::string_view json) {
    return json::read_document<AccountStats>(json);
}
json::ReadResult<PerServerStat> parse_per_server_stat(std::string_view json) {
    return json::read_document<PerServerStat>(json);
}

} // namespace ezu
