/*
 * Checks and words the texts of the account page and drives its background requests from a single
 * step per state update. `update` takes the answers of finished form jobs, then those of finished
 * fetches, and then starts the fetches that have come due, so an answer can lead to a new fetch
 * within the same step. Forms and fetches meet in the view's fetch slots: a form that succeeds
 * clears a section's fetch time, and a slot without that time is due at once. Records pass through
 * `clean_record` before they enter the view, while the label functions keep no state and can be
 * called in any order.
 */
#include "app/account_page.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "backend/account.h"
#include "backend/clients.h"
#include "backend/user_errors.h"
#include "core/job.h"
#include "core/text.h"

namespace ezu::app {

namespace {

using namespace std::chrono_literals;

// Caps of the service's texts as drawn; the page cuts some further.
constexpr size_t kNameChars = 64;
constexpr size_t kWordChars = 40;
constexpr size_t kLineChars = 200;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "Почта" is
// 10 bytes but counts as 5, so limits told to the player in characters hold for Cyrillic too.
size_t char_count(std::string_view s) {
    return size_t(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void clean(std::string& s, size_t max_chars) {
    s = display_line(s, max_chars);
}
// An absent text stays absent, so the page can still tell "not given" from "given but empty".
void clean(std::optional<std::string>& s, size_t max_chars) {
    if (s) clean(*s, max_chars);
}

// The service's texts made safe to draw, once, as a record arrives.
void clean_record(AccountMe& me) {
    clean(me.username, kNameChars);
    clean(me.minecraft_username, kNameChars);
    clean(me.uuid_mc, kNameChars);
    clean(me.role, kWordChars);
    clean(me.email, kLineChars);
    clean(me.hwid_hash, kLineChars);
    clean(me.last_platform, kWordChars);
    clean(me.favorite_instance_id, kNameChars);
    clean(me.favorite_instance_name, kNameChars);
}
// `drain_fetch` picks among these overloads by the record's type, so a new kind of section needs
// its own overload before it can be fetched.
void clean_record(AccountSessions& sessions) {
    for (SessionItem& s : sessions.items) {
        clean(s.id, kNameChars);
        clean(s.kind, kWordChars);
        clean(s.user_agent, kLineChars);
        clean(s.client_ip, kWordChars);
    }
}
void clean_record(AccountStats& stats) {
    for (PerServerStat& s : stats.per_server) {
        clean(s.instance_id, kNameChars);
        clean(s.name, kNameChars);
    }
}
void clean_record(HistoryResp& history) {
    for (VispaTx& t : history.transactions) {
        clean(t.reason, kWordChars);
        clean(t.ref_text, kLineChars);
    }
}

// What a not-found answer means for a section.
enum class NotFound : uint8_t {
    KeepRecord, // nothing new: the record stays, no failure is shown
    Empty,      // nothing yet: an empty record
    Failure,    // a failure as any other
};

// Both the progress notices set when a form is sent and the results set in `drain_forms` are built
// here.
SectionNotice notice_of(SectionNotice::Kind kind, std::string text) {
    return SectionNotice{kind, std::move(text)};
}

} // namespace

// ---- Checks and labels -----------------------------------------------------------

std::optional<std::string> validate_email(std::string_view input) {
    const std::string_view t = trim_unicode(input);
    // An untouched field is no mistake, so it gets no message. Whether it may be sent is a
    // separate question, which `email_sendable` answers.
    if (t.empty()) return std::nullopt;
    if (t.find('@') != std::string_view::npos && t.find('.') != std::string_view::npos &&
        t.size() > 4)
        return std::nullopt;
    return "Похоже на некорректный адрес почты";
}

bool email_sendable(std::string_view input) {
    // Emptiness is tested apart because `validate_email` returns no message for an empty field as
    // well as for a good address.
    return !trim_unicode(input).empty() && !validate_email(input);
}

std::optional<std::string> validate_password_change(std::string_view current,
                                                    std::string_view new_password,
                                                    std::string_view repeat) {
    // Without the current password the form is either untouched, which shows no message, or begun
    // from the wrong end, which asks for the current one first.
    if (current.empty()) {
        if (new_password.empty() && repeat.empty()) return std::nullopt;
        return "Введите текущий пароль";
    }
    // The limits count characters, not bytes: eight Cyrillic letters are 16 bytes and just meet
    // the minimum. The checks run in order and the first that fails gives the message, so a short
    // password is reported before a mismatch with its repeat.
    const size_t n = char_count(new_password);
    if (n < 8) return "Новый пароль должен быть не короче 8 символов";
    if (n > 256) return "Новый пароль слишком длинный (макс. 256 символов)";
    if (new_password != repeat) return "Пароли не совпадают";
    if (new_password == current) return "Новый пароль должен отличаться от старого";
    return std::nullopt;
}

bool password_change_sendable(std::string_view current, std::string_view new_password,
                              std::string_view repeat) {
    // The untouched form also validates without a message, so the current password must be seen to
    // be there before the request may go.
    return !current.empty() && !validate_password_change(current, new_password, repeat);
}

std::string session_kind_label(std::string_view kind) {
    if (kind.empty()) return "Сессия";
    if (kind == "web") return "Веб-портал";
    if (kind == "admin") return "Админ-сессия";
    if (kind == "client") return "Клиент";
    if (kind == "launcher") return "Лаунчер";
    // A kind not listed here is shown as the service sent it, so a new one appears untranslated
    // instead of vanishing.
    return std::string(kind);
}

std::string wallet_reason_label(std::string_view reason) {
    // Several codes of the service share one label, which hides from the player which payment path
    // was used. Unlisted codes pass through unchanged.
    if (reason == "topup" || reason == "topup_yookassa") return "Пополнение";
    if (reason == "refund" || reason == "refund_yookassa" || reason == "refund_yookassa_partial")
        return "Возврат";
    if (reason == "purchase") return "Покупка";
    if (reason == "admin_grant") return "Начислено администратором";
    if (reason == "admin_revoke") return "Списано администратором";
    if (reason == "cape_subscription") return "Подписка на плащ";
    return std::string(reason);
}

std::string role_label(std::string_view role) {
    // A missing role counts as an ordinary player. The comparison is exact, so "Admin" with a
    // capital letter is shown as it came.
    if (role.empty() || role == "user" || role == "player") return "Игрок";
    if (role == "vip") return "VIP-игрок";
    if (role == "premium") return "Премиум-игрок";
    if (role == "helper") return "Помощник";
    if (role == "moderator") return "Модератор";
    if (role == "admin") return "Администратор";
    return std::string(role);
}

std::string platform_label(std::string_view platform) {
    // Matching uses a trimmed lower-case copy, while an unknown platform is returned trimmed but
    // in its own case.
    const std::string p = to_lower_ascii(trim_unicode(platform));
    if (p.empty()) return {};
    // Prefixes cover names with a suffix: "linux-x86_64" gives Linux and "win32" gives Windows.
    // "darwin" contains "win" but does not begin with it, so it still reaches the macOS test.
    if (p.starts_with("linux")) return "Linux";
    if (p.starts_with("win")) return "Windows";
    if (p == "macos" || p == "mac" || p == "darwin" || p == "osx") return "macOS";
    if (p == "android") return "Android";
    if (p == "ios") return "iOS";
    return std::string(trim_unicode(platform));
}

// Finds the client and the system independently and joins what was found; with neither the result
// is empty, which `session_title` relies on. "ezu-launcher/0.1.91 (Windows)" becomes "Лаунчер
// 0.1.91 · Windows".
std::string user_agent_words(std::string_view ua) {
    const auto has = [&](std::string_view part) { return ua.find(part) != std::string_view::npos; };
    std::string client;
    if (to_lower_ascii(ua).starts_with("ezu-launcher")) {
        client = "Лаунчер";
        // The version after the slash, digits and dots only.
        if (const size_t slash = ua.find('/'); slash != std::string_view::npos) {
            // `end` stops at the first character that is neither a digit nor a dot. If that is
            // right after the slash there is no version, and the name stands alone without a
            // trailing space.
            size_t end = slash + 1;
            while (end < ua.size() &&
                   (std::isdigit(static_cast<unsigned char>(ua[end])) != 0 || ua[end] == '.'))
                ++end;
            if (end > slash + 1)
                client += fmt::format(" {}", ua.substr(slash + 1, end - slash - 1));
        }
    } else if (has("YaBrowser")) {
        // The order of the browser tests matters. Yandex Browser, Edge and Opera also carry
        // "Chrome" and "Safari" in their user agents, and Chrome carries "Safari", so the more
        // specific marks must be tried first.
        client = "Яндекс Браузер";
    } else if (has("Edg/") || has("Edge")) {
        client = "Edge";
    } else if (has("OPR/") || has("Opera")) {
        client = "Opera";
    } else if (has("Firefox")) {
        client = "Firefox";
    } else if (has("Chrome") || has("Chromium")) {
        client = "Chrome";
    } else if (has("Safari")) {
        client = "Safari";
    }
    std::string system;
    // Order matters here as well: Android user agents usually contain "Linux" and those of an
    // iPhone contain "like Mac OS X", so the phones are tested before the desktop systems.
    if (has("Android")) {
        system = "Android";
    } else if (has("iPhone") || has("iPad") || has("iOS")) {
        system = "iOS";
    } else if (has("Windows")) {
        system = "Windows";
    } else if (has("Mac OS") || has("Macintosh") || has("macOS")) {
        system = "macOS";
    } else if (has("Linux")) {
        system = "Linux";
    }
    if (client.empty()) return system;
    if (system.empty()) return client;
    return fmt::format("{} · {}", client, system);
}

// Joins where the session belongs with what opened it: kind "web" and a Firefox on Windows give
// "Веб-портал · Firefox · Windows". A user agent that yields no words leaves the kind's label
// alone.
std::string session_title(std::string_view kind, std::string_view user_agent) {
    const std::string label = session_kind_label(kind);
    const std::string words = user_agent_words(user_agent);
    if (words.empty()) return label;
    // "Лаунчер · Лаунчер 0.1.91" says the same twice.
    if (words.starts_with(label)) return words;
    return fmt::format("{} · {}", label, words);
}

bool reference_is_code(std::string_view ref) {
    // A payment's or an order's id: one ASCII word of letters, digits and
    // joiners with a digit in it. Words a person wrote have a space, a
    // letter outside ASCII, or no digit.
    if (ref.size() < 8) return false;
    // A digit is needed because a long plain word would pass the character test too: "order-1234"
    // is a code, "compensation" is kept as text. Seven bytes or fewer are taken as text whatever
    // they hold.
    bool digit = false;
    for (const char c : ref) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isdigit(u) != 0) {
            digit = true;
            continue;
        }
        if (std::isalpha(u) == 0 && c != '-' && c != '_' && c != ':' && c != '.') return false;
    }
    return digit;
}

std::string wallet_reason_text(std::string_view reason, std::string_view ref_text) {
    std::string label = wallet_reason_label(reason);
    // An id tells the player nothing, so it is left out; a note such as "за турнир" follows the
    // label after a dot.
    if (ref_text.empty() || reference_is_code(ref_text)) return label;
    return fmt::format("{} · {}", label, ref_text);
}

std::string short_session_id(std::string_view id) {
    // Up to 16 characters stay whole. A longer id keeps its first 8 and last 6 around an ellipsis,
    // so a 36-character id becomes 15 characters. The test also guarantees that `total - 6` below
    // cannot wrap around.
    if (char_count(id) <= 16) return std::string(id);
    // Character offsets to byte offsets.
    auto byte_at = [&](size_t chars) {
        // Walks to the byte where the character with index `chars` begins, so a cut does not split
        // a multi-byte character. If there are fewer characters the result is the end of the
        // string.
        size_t i = 0;
        for (size_t seen = 0; i < id.size(); ++i) {
            if ((static_cast<unsigned char>(id[i]) & 0xC0) != 0x80) {
                if (seen == chars) break;
                ++seen;
            }
        }
        return i;
    };
    const size_t total = char_count(id);
    return fmt::format("{}…{}", id.substr(0, byte_at(8)), id.substr(byte_at(total - 6)));
}

// ---- The slice --------------------------------------------------------------------

void AccountPageSlice::select_tab(ProfileTab tab, TimePoint now) {
    // The time is tested too, so that the first selection of the tab the view starts on still
    // records a switch time; later clicks on it leave the time alone.
    if (tab == v_.tab && v_.tab_switched_at) return;
    v_.tab = tab;
    v_.tab_switched_at = now;
}

void AccountPageSlice::mark_stale(AccountSection section) {
    // A fetch under way may have been answered before the change: the
    // mark waits for its end.
    auto mark = [](auto& slot) {
        // With no fetch time the slot counts as due at the next `start_due_fetches` that considers
        // its section. A section of a hidden tab therefore keeps the mark until its tab is opened.
        slot.fetched_at.reset();
        // Without this flag `drain_fetch` would stamp the running fetch as fresh when it ends, and
        // a record read before the change would stay for a whole interval.
        if (slot.loading) slot.stale_in_flight = true;
    };
    switch (section) {
    case AccountSection::Me:
        mark(v_.me);
        break;
    case AccountSection::Sessions:
        mark(v_.sessions);
        break;
    case AccountSection::Stats:
        mark(v_.stats);
        break;
    case AccountSection::History:
        mark(v_.history);
        break;
    }
}

bool AccountPageSlice::fetching(AccountSection section) const {
    // Asks the job itself, not the slot's `loading` flag, which stays set until `drain_fetch` has
    // taken the answer.
    switch (section) {
    case AccountSection::Me:
        return me_.running();
    case AccountSection::Sessions:
        return sessions_.running();
    case AccountSection::Stats:
        return stats_.running();
    case AccountSection::History:
        return history_.running();
    }
    return false;
}

void AccountPageSlice::show_notice(AppCore& core, std::string text, bool is_error) {
    // A new notice replaces the old one and restarts its display time, which `update` measures
    // from this moment.
    v_.notice = ProfileNotice{std::move(text), is_error, core.clock.now()};
    core.window.request_repaint();
}

void AccountPageSlice::change_email(AppCore& core, const std::optional<LoginResponse>& session,
                                    std::string_view input) {
    // An empty address would unbind the account's address; it is never sent.
    if (!session || v_.email_busy() || !email_sendable(input)) return;
    v_.email_status = notice_of(SectionNotice::Kind::Progress, "Сохраняю…");
    // The job gets its own copies of the address, the token and the trimmed text: `input` is a
    // view that may be gone before the job runs, and the session may be dropped meanwhile.
    email_.start(core.jobs.run<void>(
        "ezu-profile-email",
        [client = core.client(&ServiceClients::account), url = core.config.backend_url,
         token = session->token, email = std::string(trim_unicode(input))](std::stop_token stop) {
            return change_account_email(*client, url, token, email, stop);
        }));
}

void AccountPageSlice::change_password(AppCore& core, const std::optional<LoginResponse>& session,
                                       std::string current, std::string new_password,
                                       std::string repeat) {
    // The form is checked again here, not left to the state of the button. `repeat` has done its
    // work with this check and is not sent.
    if (!session || v_.password_busy() || !password_change_sendable(current, new_password, repeat))
        return;
    v_.password_status = notice_of(SectionNotice::Kind::Progress, "Сохраняю…");
    password_.start(core.jobs.run<void>(
        "ezu-profile-pw",
        [client = core.client(&ServiceClients::account), url = core.config.backend_url,
         token = session->token, current = std::move(current),
         next = std::move(new_password)](std::stop_token stop) {
            return change_account_password(*client, url, token, current, next, stop);
        }));
}

void AccountPageSlice::revoke_other_sessions(AppCore& core,
                                             const std::optional<LoginResponse>& session) {
    if (!session || v_.revoke_busy()) return;
    v_.sessions_status = notice_of(SectionNotice::Kind::Progress, "Отзываю…");
    revoke_.start(
        core.jobs.run<void>("ezu-profile-revoke", [client = core.client(&ServiceClients::account),
                                                   url = core.config.backend_url,
                                                   token = session->token](std::stop_token stop) {
            // The qualifier is needed: the plain name would find this member function instead of
            // the free function that makes the request.
            return ezu::revoke_other_sessions(*client, url, token, stop);
        }));
}

void AccountPageSlice::drain_forms(AppCore& core) {
    // Each form: its answer, or the end of its job without one, which
    // fails the form too (nothing stays busy).
    auto drain = [&](JobSlot<void>& job, std::string_view what,
                     std::optional<SectionNotice>& status, auto&& on_done) {
        auto answer = job.take(what);
        // No answer yet: the form keeps its progress notice and is looked at again in a later
        // step.
        if (!answer) return;
        if (*answer) {
            on_done();
            return;
        }
        // The failure is worded once and used twice, beside the form and in the page's notice. A
        // failed form marks no section stale.
        std::string text = user_error_for(answer->error());
        status = notice_of(SectionNotice::Kind::Failed, text);
        show_notice(core, fmt::format("Не удалось: {}", text), true);
    };
    drain(email_, "email", v_.email_status, [&] {
        v_.email_status = notice_of(SectionNotice::Kind::Done, "Адрес сохранён");
        ++v_.email_saved;
        // The account record carries the e-mail, so the shown one is out of date now. As this
        // record is considered on each tab, the new address is fetched in the same step unless a
        // fetch is already running.
        mark_stale(AccountSection::Me);
        show_notice(core, "Почта обновлена", false);
    });
    drain(password_, "password", v_.password_status, [&] {
        v_.password_status = notice_of(SectionNotice::Kind::Done, "Пароль изменён");
        ++v_.password_changed;
        // The session list is read again after a password change instead of being trusted to be
        // the same.
        mark_stale(AccountSection::Sessions);
        show_notice(core, "Пароль изменён", false);
    });
    drain(revoke_, "revoke", v_.sessions_status, [&] {
        v_.sessions_status = notice_of(SectionNotice::Kind::Done, "Остальные сессии завершены");
        // The ended sessions are still in the list on screen; they go when the refetched record
        // replaces it.
        mark_stale(AccountSection::Sessions);
        show_notice(core, "Сессии завершены", false);
    });
}

namespace {

// Moves one finished fetch into its slot: first the timing, which is the same for success and
// failure, then the record or the error. Without an answer the slot is left untouched.
template <class T>
void drain_fetch(JobSlot<T>& job, FetchSlot<T>& slot, TimePoint now, std::string_view what,
                 NotFound not_found) {
    auto answer = job.take(what);
    if (!answer) return;
    slot.loading = false;
    // Reads and clears the mark in one go. A stale fetch leaves no time, so the section is due
    // again at once. Otherwise the time is stamped on failure too, so a service that is down is
    // asked again after the interval and not in each frame.
    if (std::exchange(slot.stale_in_flight, false))
        slot.fetched_at.reset();
    else
        slot.fetched_at = now;
    if (*answer) {
        // The record is cleaned in a local before it replaces the old one, and a success also
        // clears an earlier failure.
        T record = std::move(**answer);
        clean_record(record);
        slot.data = std::move(record);
        slot.error.reset();
        return;
    }
    const Error& e = answer->error();
    // A 404 is an answer and not a breakdown for sections that allow it: the failure mark goes,
    // and the record is either emptied or left alone. Other errors, including those without an
    // HTTP status, go on to the wording below.
    if (e.http_status() == 404 && not_found != NotFound::Failure) {
        if (not_found == NotFound::Empty) slot.data = T{};
        slot.error.reset();
        return;
    }
    // Worded once, here; the last good record stays.
    slot.error = user_error_for(e);
}

} // namespace

void AccountPageSlice::drain_fetches(AppCore& core) {
    // One reading of the clock for the four slots, so fetches that end in the same step also fall
    // due together if their intervals match.
    const TimePoint now = core.clock.now();
    drain_fetch(me_, v_.me, now, "account", NotFound::KeepRecord);
    drain_fetch(sessions_, v_.sessions, now, "sessions", NotFound::Empty);
    drain_fetch(stats_, v_.stats, now, "stats", NotFound::Empty);
    // The history treats a missing record as a failure, so an absent wallet is not shown as an
    // empty one.
    drain_fetch(history_, v_.history, now, "history", NotFound::Failure);
}

void AccountPageSlice::start_due_fetches(AppCore& core, const LoginResponse& session) {
    const TimePoint now = core.clock.now();
    std::optional<TimePoint> next_due;
    auto consider = [&]<class T>(JobSlot<T>& fetch, FetchSlot<T>& slot, std::chrono::seconds every,
                                 const char* name, auto call) {
        // A slot has one fetch at a time. A mark set meanwhile is kept in `stale_in_flight` and
        // acts once the fetch ends.
        if (slot.loading) return;
        // With an interval of 60 s and a fetch that ended 20 s ago, the slot is due in 40 s. The
        // earliest such moment among the considered slots becomes the wake-up time.
        if (slot.fetched_at && now - *slot.fetched_at < every) {
            const TimePoint due = *slot.fetched_at + every;
            next_due = next_due ? std::min(*next_due, due) : due;
            return;
        }
        // Set together with the start and cleared in `drain_fetch`; this pair is what keeps the
        // next frame from starting the same fetch again.
        slot.loading = true;
        fetch.start(core.jobs.run<T>(
            name, [client = core.client(&ServiceClients::account), url = core.config.backend_url,
                   token = session.token,
                   call](std::stop_token stop) { return call(*client, url, token, stop); }));
    };
    consider(me_, v_.me, kMeRefresh, "ezu-profile-me", &fetch_account_me);
    // Only the open tab's section is considered, so hidden ones cost no requests. On opening, a
    // tab whose record has outlived its interval is refreshed at once.
    switch (v_.tab) {
    case ProfileTab::Security:
        consider(sessions_, v_.sessions, kSessionsRefresh, "ezu-profile-sessions",
                 &fetch_account_sessions);
        break;
    case ProfileTab::Stats:
        consider(stats_, v_.stats, kStatsRefresh, "ezu-profile-stats", &fetch_account_stats);
        break;
    case ProfileTab::Wallet:
        consider(history_, v_.history, kHistoryRefresh, "ezu-profile-history",
                 &fetch_wallet_history);
        break;
    case ProfileTab::Overview:
    case ProfileTab::Skins:
    case ProfileTab::Achievements:
        break;
    }
    // A window at rest still wakes for the next fetch.
    if (next_due) {
        // Rounded up, because waking a fraction of a millisecond early would find nothing due and
        // only wait again: 0.4 ms left becomes 1 ms. The lower bound keeps the delay from reaching
        // zero.
        core.window.request_repaint_after(
            std::max(std::chrono::ceil<std::chrono::milliseconds>(*next_due - now), 1ms));
    }
}

void AccountPageSlice::update(AppCore& core, const std::optional<LoginResponse>& session,
                              bool page_shown) {
    // A form's answer is the page's news: it waits while another page shows,
    // so that its notice is seen when the page is drawn again.
    if (page_shown) drain_forms(core);
    // Fetches are drained even when the page is hidden or the session is gone, so a slot does not
    // stay loading; starting new ones needs both.
    drain_fetches(core);
    if (v_.notice && core.clock.now() - v_.notice->shown_at > kProfileNoticeShown)
        v_.notice.reset();
    if (session && page_shown) start_due_fetches(core, *session);
}

} // namespace ezu::app
