// What pages read of the account itself: the device ban and the skin
// information; and the message line every account form shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "model/skins.h"

namespace ezu::app {

using TimePoint = std::chrono::steady_clock::time_point;

// The account's skin as far as known.
struct SkinInfoState {
    bool loaded = false;
    std::optional<SkinInfo> record;
};

// A message line under a form: a request under way, what it did, or why it
// failed. The kind tells the page how to draw it without reading the text.
struct SectionNotice {
    enum class Kind : uint8_t { Progress, Done, Failed };
    Kind kind = Kind::Progress;
    std::string text;
};

// The notice's text; none without a notice.
std::optional<std::string> notice_text(const std::optional<SectionNotice>& notice);

// The device ban and the skin information.
struct AccountView {
    // While set, the window shows the ban screen; kept for the process.
    std::optional<std::string> ban_text;
    SkinInfoState skin_info;
    // Carried by the skin image addresses as "?v={}" when above 0.
    std::optional<int64_t> skin_version;
};

} // namespace ezu::app
