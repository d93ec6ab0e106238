// The wallet: balance with the latest transactions, the history and top-up
// orders in roubles (the service has no route for a top-up's status). A top-up is paid outside the
// launcher: here on the stand-in payment page "/pay/{id}" (a button), or
// by a test over POST /__payments/{id}/paid; paying credits the wallet one
// vispa per rouble.
#include "service.h"

#include <fmt/format.h>

namespace devservice {

namespace {

// Inclusive upper limit for one top-up, in roubles; the refusal message quotes it.
constexpr int64_t kTopupMaxRub = 1'000'000;
constexpr size_t kRecentCount = 5;

json tx_json(const WalletTx& t) {
    return {{"id", t.id},         {"delta", t.delta},       {"balance_after", t.balance_after},
            {"reason", t.reason}, {"ref_text", t.ref_text}, {"created_at", t.created_at}};
}

// Newest first, at most `limit`.
json newest(const Wallet& w, size_t limit) {
    // Starts as an array so that an empty wallet or a limit of 0 gives [] and not null.
    json out = json::array();
    // Walks backwards, which relies on the transactions being stored oldest first. With seven
    // stored and a limit of 5 it returns the seventh down to the third.
    for (auto it = w.transactions.rbegin(); it != w.transactions.rend() && out.size() < limit;
         ++it) {
        out.push_back(tx_json(*it));
    }
    return out;
}

// Reuses the Host the client sent, so the link opens the payment page at the address the client
// already reaches.
std::string payment_link(const httplib::Request& req, const std::string& id) {
    std::string host = req.get_header_value("Host");
    return fmt::format("http://{}/pay/{}", host.empty() ? "127.0.0.1" : host, id);
}

// Marks the payment paid and credits its account; false for an unknown id.
// Paying twice credits once.
bool pay(Service& s, const std::string& id) {
    return s.accounts().with([&](Accounts& a) {
        auto it = a.payments.find(id);
        if (it == a.payments.end()) return false;
        // The flag is set in the same with call that books the credit, so the payment page and the
        // test route can both be used on one payment without crediting it twice. The payment's id
        // goes along as the reference text of the transaction.
        if (!it->second.paid) {
            it->second.paid = true;
            a.book(it->second.account, it->second.amount_rub, "topup", id, unix_now());
        }
        return true;
    });
}

} // namespace

void add_wallet_routes(Service& s) {
    s.route("GET", "/api/vispa/balance", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        json answer = s.accounts().with([&](Accounts& a) {
            // An account without a wallet gets a default one by being looked up, so this does not
            // answer 404. The reference is used only inside the with call; what leaves it is
            // finished JSON.
            const Wallet& w = a.wallets[account_key(me->username)];
            return json{{"balance", w.balance}, {"recent", newest(w, kRecentCount)}};
        });
        reply_json(res, 200, answer);
    });

    s.route("GET", "/api/vispa/history", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        size_t limit = 50;
        if (req.has_param("limit")) {
            try {
                // The clamp has to come before the cast: -5 becomes 0 and gives an empty list,
                // whereas casting it directly would give a huge size_t. A limit above the number
                // of transactions simply returns them all.
                limit =
                    static_cast<size_t>(std::max(0LL, std::stoll(req.get_param_value("limit"))));
            } catch (const std::exception&) {
                // Reached for text that does not start with a number and for numbers too large for
                // long long.
                return reply_error(res, 400, "bad limit");
            }
        }
        json answer = s.accounts().with([&](Accounts& a) {
            return json{{"transactions", newest(a.wallets[account_key(me->username)], limit)}};
        });
        reply_json(res, 200, answer);
    });

    s.route("POST", "/api/vispa/topup", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        auto body = body_json(req);
        // The order of the tests matters. Indexing by a key throws on an array or a number, so
        // is_object comes first; on an object, a missing key is inserted as null and then fails
        // the integer test. 10.5 and "100" are refused as well.
        if (!body || !body->is_object() || !(*body)["amount_rub"].is_number_integer()) {
            return reply_error(res, 422, "Укажите сумму");
        }
        int64_t amount = (*body)["amount_rub"].get<int64_t>();
        // Both ends are allowed: 1 and 1000000 pass, 0 and 1000001 get 422.
        if (amount < 1 || amount > kTopupMaxRub) {
            return reply_error(res, 422,
                               fmt::format("Сумма должна быть от 1 до {} руб", kTopupMaxRub));
        }
        std::string id = random_hex(12);
        // Records the payment as unpaid and leaves the wallet alone; the credit comes later
        // through pay. The row is stored before the link goes out, so the page can find it as soon
        // as the client opens it.
        s.accounts().with([&](Accounts& a) {
            a.payments[id] = TopupPayment{account_key(me->username), amount, false};
        });
        std::string link = payment_link(req, id);
        reply_json(res, 200,
                   json{{"payment_id", id}, {"confirmation_url", link}, {"qr_data", link}});
    });

    // The stand-in payment page of the demo.
    s.control(
        "GET", R"(/pay/([0-9A-Za-z_-]+))", [](const httplib::Request& req, httplib::Response& res) {
            // The id pattern has no characters with a meaning in HTML, so the id is inserted
            // without escaping.
            res.set_content(
                fmt::format("<!doctype html><meta charset=utf-8><title>Оплата</title>"
                            "<form method=post action=\"/pay/{}\"><button>Оплатить</button></form>",
                            req.matches[1].str()),
                "text/html; charset=utf-8");
        });
    // The class has no slash, so this pattern does not take "/pay/cape/7", which belongs to the
    // cape orders.
    s.control("POST", R"(/pay/([0-9A-Za-z_-]+))",
              [&s](const httplib::Request& req, httplib::Response& res) {
                  if (!pay(s, req.matches[1].str())) {
                      res.status = 404;
                      return res.set_content("Платёж не найден", "text/plain; charset=utf-8");
                  }
                  res.set_content(
                      "<!doctype html><meta charset=utf-8><title>Оплачено</title><p>Оплачено",
                      "text/html; charset=utf-8");
              });

    // Tests: pay a top-up, or set a wallet's balance.
    s.control("POST", R"(/__payments/([0-9A-Za-z_-]+)/paid)",
              [&s](const httplib::Request& req, httplib::Response& res) {
                  if (!pay(s, req.matches[1].str()))
                      return reply_error(res, 404, "no such payment");
                  reply_json(res, 200, json{{"ok", true}});
              });
    // Tests: one transaction of any reason ({"username", "delta", "reason",
    // "ref_text"}).
    s.control("POST", "/__wallet/book", [&s](const httplib::Request& req, httplib::Response& res) {
        // Indexing inserts null for a missing key, so a body without one of the three fields fails
        // its type test and gets a 400 instead of an exception. ref_text is optional and falls
        // back to an empty string.
        auto body = body_json(req);
        if (!body || !body->is_object() || !(*body)["username"].is_string() ||
            !(*body)["delta"].is_number_integer() || !(*body)["reason"].is_string()) {
            return reply_error(res, 400, "want {\"username\", \"delta\", \"reason\"}");
        }
        std::string key = account_key((*body)["username"].get<std::string>());
        // The delta is booked as given, negative values included, without the balance check that a
        // cape purchase makes.
        s.accounts().with([&](Accounts& a) {
            a.book(key, (*body)["delta"].get<int64_t>(), (*body)["reason"].get<std::string>(),
                   body->value("ref_text", std::string()), unix_now());
        });
        reply_json(res, 200, json{{"ok", true}});
    });
    s.control("PUT", "/__wallet", [&s](const httplib::Request& req, httplib::Response& res) {
        auto body = body_json(req);
        if (!body || !body->is_object() || !(*body)["username"].is_string() ||
            !(*body)["balance"].is_number_integer()) {
            return reply_error(res, 400, "want {\"username\", \"balance\"}");
        }
        std::string key = account_key((*body)["username"].get<std::string>());
        int64_t balance = (*body)["balance"].get<int64_t>();
        // The balance is set by booking the difference, so the change also goes through the
        // transactions: from 300 to a wanted 100 it books -200 with the reason "admin". The
        // difference is worked out in the same with call as the booking, so it is based on the
        // current balance.
        s.accounts().with([&](Accounts& a) {
            a.book(key, balance - a.wallets[key].balance, "admin", "", unix_now());
        });
        reply_json(res, 200, json{{"balance", balance}});
    });
}

} // namespace devservice
