// The account page's calls: the account record, its login sessions, its
// play statistics and the wallet history, and the three account changes
// (e-mail, password, ending every other session). Each call sends the
// session token as bearer over the client it is given, makes one request on
// the caller's thread (the application runs it as a job) and is aborted by
// a stop.
//
// A refusal keeps the answer's HTTP status on the error, so that callers
// decide by the status (a 404 means "nothing yet" for some sections), and
// its text is the service's "error" string when it sent one. A 2xx answer
// that does not read as its record is a parse error carrying the body.
#pragma once

#include <stop_token>
#include <string_view>

#include "backend/http.h"
#include "core/result.h"
#include "model/account.h"
#include "model/wallet.h"

namespace ezu {

// GET {base}/api/account/me.
Result<AccountMe> fetch_account_me(const http::Client& client, std::string_view base_url,
                                   std::string_view token, std::stop_token stop);
// GET {base}/api/account/sessions.
Result<AccountSessions> fetch_account_sessions(const http::Client& client,
                                               std::string_view base_url, std::string_view token,
                                               std::stop_token stop);
// GET {base}/api/account/stats.
Result<AccountStats> fetch_account_stats(const http::Client& client, std::string_view base_url,
                                         std::string_view token, std::stop_token stop);
// GET {base}/api/vispa/history?limit=50.
Result<HistoryResp> fetch_wallet_history(const http::Client& client, std::string_view base_url,
                                         std::string_view token, std::stop_token stop);

// PUT {base}/api/account/profile with {"email": email}.
Result<void> change_account_email(const http::Client& client, std::string_view base_url,
                                  std::string_view token, std::string_view email,
                                  std::stop_token stop);
// POST {base}/api/account/password with {"current": ..., "new": ...}.
Result<void> change_account_password(const http::Client& client, std::string_view base_url,
                                     std::string_view token, std::string_view current,
                                     std::string_view new_password, std::stop_token stop);
// POST {base}/api/account/sessions/revoke-all-others with {}.
Result<void> revoke_other_sessions(const http::Client& client, std::string_view base_url,
                                   std::string_view token, std::stop_token stop);

} // namespace ezu
