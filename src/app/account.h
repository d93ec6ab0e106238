// The account slice: the device report with its ban, and the account's
// skin information.
//
// The device report goes once per session, as soon as both the session and
// the device fingerprint are known (the fingerprint may come after the
// log-in). A ban is decided by the service's refusal only; it ends the
// session as a log-out would: the stored token goes (off the GUI thread),
// the configuration is saved, and the step tells the application to drop
// the session and everything that speaks for the account.
//
// Links from the service are opened only when they are http or https
// (`open_service_link`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core.h"
#include "app/view/account.h"
#include "backend/auth.h"
#include "backend/skins.h"
#include "core/job_slot.h"
#include "core/text.h"

namespace ezu::app {

// Opens a link the service gave in the browser; anything but an http or
// https link is refused. A browser that cannot be opened changes nothing
// for the player, so the failure is only logged.
void open_service_link(std::string_view url);

class AccountSlice {
public:
    const AccountView& view() const { return v_; }
    bool ban_check_running() const { return ban_.running(); }
    bool skin_info_running() const { return skin_info_.running(); }

    // A session has been installed: the device report (once the
    // fingerprint is known) and the skin information.
    void on_logged_in(AppCore& core, const std::optional<LoginResponse>& session,
                      std::string_view device_fingerprint);
    // Fetches the account's skin unless a fetch runs or no session exists.
    void fetch_skin(AppCore& core, const std::optional<LoginResponse>& session);
    // The skin the service reported after an upload (or none after a
    // removal): its record and version; the fetch counts as answered.
    void set_skin(std::optional<SkinInfo> skin);

    // What the state update's step brought in this frame.
    struct Step {
        // The ban arrived: the owner drops the session and ends what speaks
        // for the account elsewhere.
        bool banned = false;
        // The model of a fetched skin, which the skin upload offers next.
        std::optional<std::string> skin_model;
    };
    // The device report started once the fingerprint is known, the ban
    // text, then the skin information.
    Step update(AppCore& core, const std::optional<LoginResponse>& session,
                std::string_view device_fingerprint);

private:
    void report_device(AppCore& core, const LoginResponse& session, std::string_view fingerprint);

    AccountView v_;
    StreamSlot<std::string> ban_;
    StreamSlot<SkinInfoAnswer> skin_info_;
    // The token the device report went with: one report per session.
    std::optional<std::string> reported_for_;
};

// What the account slices share: whether a text the service sent is there
// (present and not only white space), and a section's notice.
inline bool usable_text(const std::optional<std::string>& text) {
    return text && !trim_unicode(*text).empty();
}

inline SectionNotice section_notice(SectionNotice::Kind kind, std::string text) {
    return SectionNotice{.kind = kind, .text = std::move(text)};
}

} // namespace ezu::app
