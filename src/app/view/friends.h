// What pages read of the friends lists: the lists, their load state and
// the notice of the last friends action.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view/account.h"
#include "model/friends.h"

namespace ezu::app {

// The friends page's load state.
struct FriendsLoad {
    enum class State : uint8_t { NotLoaded, Loading, Loaded, Failed };
    State state = State::NotLoaded;
    // The user text of a Failed load.
    std::string error;
};

inline constexpr std::string_view kSessionExpiredNotice = "Сессия истекла. Перезайди в аккаунт.";
// A friends notice is shown this long, and only on the friends page.
inline constexpr std::chrono::seconds kFriendsNoticeShown{4};
// Pace of the friends refresh and the presence heartbeat.
inline constexpr std::chrono::seconds kFriendsTick{10};

struct FriendsView {
    std::optional<TimePoint> social_refreshed_at;
    std::vector<Friend> friends;
    std::vector<FriendRequest> friend_requests;
    FriendsLoad friends_load;
    std::optional<std::string> friends_notice;
    TimePoint friends_notice_at{};
    // A friend request is on its way: the form says so and takes no other
    // until its answer (or its end without one).
    bool friend_request_sending = false;
};

} // namespace ezu::app
