// The friends slice: the friends lists and incoming requests, refreshed
// every 10 s with a session together with the presence heartbeat, and the
// friends actions, whose result shows as a notice on the friends page for
// 4 s and refreshes the lists at once.
//
// What may end a session is decided by the facts a failure carries, never
// by digits found in a text: a friends action logs out only on HTTP 401 or
// the service's invalid-token answer. The refresh also reads the wallet's
// balance, which the step hands on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core.h"
#include "app/view/friends.h"
#include "app/view/page.h"
#include "backend/auth.h"
#include "backend/friends.h"
#include "core/job_slot.h"

namespace ezu::app {

// What the slice reads of the others.
struct FriendsContext {
    AppCore& core;
    const std::optional<LoginResponse>& session;
    Page page = Page::Home;
    // A game process is held: the presence says "playing" in this instance.
    bool game_running = false;
    std::optional<std::string> selected_id;
};

class FriendsSlice {
public:
    const FriendsView& view() const { return v_; }
    bool running() const { return social_.running(); }

    // Starts a friends refresh unless one runs or no session exists.
    void refresh(FriendsContext& cx);
    // "Повторить" of the failure card: whatever was on its way is dropped
    // and the list is read afresh (Loading again).
    void retry(FriendsContext& cx);
    void send_request(FriendsContext& cx, std::string nickname);
    void accept(FriendsContext& cx, int64_t request_id);
    void reject(FriendsContext& cx, int64_t request_id);
    void remove(FriendsContext& cx, int64_t friend_id);

    struct Step {
        // The balance the refresh read, for the wallet.
        std::optional<int64_t> balance;
        // The service refused the session: the stored token is being
        // forgotten; the owner drops the session and shows the log-in.
        bool expired = false;
    };
    // Friends events, the log-out on an expired session, the notice's
    // lifetime, and the 10-second refresh tick with the presence heartbeat.
    Step update(FriendsContext& cx);

private:
    void apply_event(FriendsContext& cx, SocialEvent event, Step& step, bool& action_result);
    void set_notice(FriendsContext& cx, std::string text, bool& action_result);
    void send_presence(FriendsContext& cx);
    template <class Body> void start_action(FriendsContext& cx, Body body);

    FriendsView v_;
    // The refresh or the friends action whose events are read; an action
    // replaces (and stops) a refresh still running.
    StreamSlot<SocialEvent> social_;
    // The last presence heartbeat: nobody waits for its answer, but a
    // heartbeat still on its way when the next one goes (or the account
    // leaves) is stopped.
    JobSlot<void> presence_;
};

} // namespace ezu::app
