#include "app/friends.h"

#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "backend/clients.h"
#include "backend/user_errors.h"

namespace ezu::app {

namespace {

using namespace std::chrono_literals;

// The short user text of a failure; the raw text (and any answer body in it)
// is only logged.
std::string user_text(std::string_view raw, std::optional<int> status = std::nullopt) {
    return user_error_for_response(raw, "", status);
}

// The tick looks at whole seconds; a clock that reads earlier than the last
// start counts as no time passed.
bool tick_due(std::optional<TimePoint> last_start, TimePoint now) {
    if (!last_start) return true;
    if (now < *last_start) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - *last_start) >= kFriendsTick;
}

} // namespace

FriendsSlice::Step FriendsSlice::update(FriendsContext& cx) {
    Step step;
    bool action_result = false;
    // A stream that has ended waits for the tick: refreshes keep the
    // 10-second pace, and the heartbeat goes with each of them.
    while (auto event = social_.next())
        apply_event(cx, std::move(*event), step, action_result);
    if (action_result || !social_.running()) v_.friend_request_sending = false;

    if (step.expired) {
        // Nothing more goes out with a token the service refused.
        social_.stop();
        presence_.stop();
        v_.friends_notice.reset();
        cx.core.forget_token();
        cx.core.save_config();
        return step;
    }

    // Show the action's effect at once.
    if (action_result) {
        social_.stop();
        refresh(cx);
    }

    const TimePoint now = cx.core.clock.now();
    if (v_.friends_notice && cx.page == Page::Friends && now >= v_.friends_notice_at &&
        now - v_.friends_notice_at <= kFriendsNoticeShown) {
        cx.core.window.request_repaint_after(500ms);
    } else {
        v_.friends_notice.reset();
    }

    if (cx.session && !social_.running() && tick_due(v_.social_refreshed_at, now)) {
        refresh(cx);
        send_presence(cx);
    }
    return step;
}

void FriendsSlice::apply_event(FriendsContext& cx, SocialEvent event, Step& step,
                               bool& action_result) {
    std::visit(
        [&](auto&& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, social_event::Friends>) {
                v_.friends = std::move(e.list);
                v_.friends_load = {FriendsLoad::State::Loaded, {}};
            } else if constexpr (std::is_same_v<T, social_event::Incoming>) {
                v_.friend_requests = std::move(e.list);
            } else if constexpr (std::is_same_v<T, social_event::Balance>) {
                step.balance = e.balance.balance;
            } else if constexpr (std::is_same_v<T, social_event::RefreshFailed>) {
                // Once a list is shown, a later failure keeps it.
                if (v_.friends_load.state != FriendsLoad::State::Loaded) {
                    v_.friends_load = {FriendsLoad::State::Failed,
                                       user_text(e.error.to_string(), e.error.http_status())};
                }
            } else if constexpr (std::is_same_v<T, social_event::Notice>) {
                set_notice(cx, std::move(e.text), action_result);
            } else {
                static_assert(std::is_same_v<T, social_event::Failed>);
                if (ends_session(e)) {
                    step.expired = true;
                    set_notice(cx, std::string(kSessionExpiredNotice), action_result);
                } else {
                    set_notice(cx, friends_failure_text(e.error), action_result);
                }
            }
        },
        std::move(event));
}

void FriendsSlice::set_notice(FriendsContext& cx, std::string text, bool& action_result) {
    v_.friends_notice = std::move(text);
    v_.friends_notice_at = cx.core.clock.now();
    action_result = true;
}

void FriendsSlice::refresh(FriendsContext& cx) {
    if (social_.running() || !cx.session) return;
    if (v_.friends_load.state == FriendsLoad::State::NotLoaded ||
        v_.friends_load.state == FriendsLoad::State::Failed) {
        v_.friends_load = {FriendsLoad::State::Loading, {}};
    }
    social_.start(cx.core.jobs.stream<SocialEvent>(
        "ezu-social-refresh",
        [clients = cx.core.clients, url = cx.core.config.backend_url,
         token = cx.session->token](StreamSender<SocialEvent> tx, std::stop_token stop) {
            // Each answer goes to the page as it arrives: the list is not
            // held back by a slow balance.
            social_refresh(
                clients->friends, clients->wallet, url, token,
                [&tx](SocialEvent event) { tx.send(std::move(event)); }, stop);
        }));
    v_.social_refreshed_at = cx.core.clock.now();
}

void FriendsSlice::retry(FriendsContext& cx) {
    if (!cx.session) return;
    v_.friends_load = {FriendsLoad::State::NotLoaded, {}};
    social_.stop();
    refresh(cx);
}

template <class Body> void FriendsSlice::start_action(FriendsContext& cx, Body body) {
    if (!cx.session) return;
    // The action's events replace a refresh still running, which is then
    // stopped (a request on its way among them: it no longer answers). The
    // last action's notice goes with it: a refusal left beside the new
    // action's busy text would read as its answer.
    v_.friend_request_sending = false;
    v_.friends_notice.reset();
    social_.start(cx.core.jobs.stream<SocialEvent>(
        "ezu-friends-act",
        [client = cx.core.client(&ServiceClients::friends), url = cx.core.config.backend_url,
         token = cx.session->token,
         body = std::move(body)](StreamSender<SocialEvent> tx, std::stop_token stop) {
            tx.send(action_event(body(*client, url, token, stop)));
        }));
}

void FriendsSlice::send_request(FriendsContext& cx, std::string nickname) {
    start_action(
        cx, [nickname = std::move(nickname)](const http::Client& client, const std::string& url,
                                             const std::string& token, std::stop_token stop) {
            return send_friend_request(client, url, token, nickname, stop);
        });
    v_.friend_request_sending = social_.running();
}

void FriendsSlice::accept(FriendsContext& cx, int64_t request_id) {
    start_action(cx, [request_id](const http::Client& client, const std::string& url,
                                  const std::string& token, std::stop_token stop) {
        return accept_friend_request(client, url, token, request_id, stop);
    });
}

void FriendsSlice::reject(FriendsContext& cx, int64_t request_id) {
    start_action(cx, [request_id](const http::Client& client, const std::string& url,
                                  const std::string& token, std::stop_token stop) {
        return reject_friend_request(client, url, token, request_id, stop);
    });
}

void FriendsSlice::remove(FriendsContext& cx, int64_t friend_id) {
    // The notice names who was removed, as the list showed them; the page
    // makes the service's text safe to draw.
    std::string name;
    for (const Friend& f : v_.friends) {
        if (f.user_id != friend_id) continue;
        name = f.display_username.empty() ? f.username : f.display_username;
        break;
    }
    start_action(
        cx, [friend_id, name = std::move(name)](const http::Client& client, const std::string& url,
                                                const std::string& token, std::stop_token stop) {
            auto removed = remove_friend(client, url, token, friend_id, stop);
            if (removed && !name.empty()) *removed = fmt::format("{}: {}", *removed, name);
            return removed;
        });
}

void FriendsSlice::send_presence(FriendsContext& cx) {
    std::string status(cx.game_running ? kPresencePlaying : kPresenceInLauncher);
    std::string instance = cx.game_running ? cx.selected_id.value_or("") : "";
    // Nobody waits for the answer: the next tick sends the next one.
    presence_.start(cx.core.jobs.run<void>(
        "ezu-presence",
        [client = cx.core.client(&ServiceClients::friends), url = cx.core.config.backend_url,
         token = cx.session->token, status = std::move(status),
         instance = std::move(instance)](std::stop_token stop) {
            return ezu::send_presence(*client, url, token, status, instance, stop);
        }));
}

} // namespace ezu::app
