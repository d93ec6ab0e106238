// The skins slice: the arm model sent with the next skin upload, the skin
// upload and removal, the cape picture's upload and removal, and the one
// skin fetch the settings page asks for.
//
// Every upload starts with the desktop's file chooser (or the path typed in
// the page's field where the chooser cannot open), reads the picked file
// once and checks it before anything is sent: at most 64 KiB, a PNG
// signature, and for a cape a 2:1 picture 64 to 512 wide. The chooser, the
// read and the request run as one job; the pages only hand in intents. The
// skin itself (its record and version) stays with the account slice, which
// the answers update; the cape's answers go through the capes slice's
// request, so the cape buttons share one busy flag.
//
// A skin answer is worded for the page that is shown when it arrives: the
// account page shows a notice, the settings page its status line. A failed
// request is worded by its facts (its HTTP status first); a local refusal
// ("это не PNG", "файл больше 64 КБ", "отменено") is shown as it stands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/account.h"
#include "app/capes.h"
#include "app/core.h"
#include "app/view/skins.h"
#include "backend/auth.h"
#include "backend/skins.h"
#include "core/job_slot.h"

namespace ezu::app {

// What the slice reaches of the others, filled by the application.
struct SkinsContext {
    AppCore& core;
    const std::optional<LoginResponse>& session;
    AccountSlice& account;
    CapesSlice& capes;
    // The account page is shown: answers become its notices.
    bool profile_shown = false;
    // The settings or account page is shown: the skin is fetched once.
    bool skin_page_shown = false;
    // Shows a notice of the account page.
    std::function<void(std::string text, bool is_error)> notice;
};

class SkinsSlice {
public:
    const SkinsView& view() const { return v_; }
    // The account's skin arrived: the upload offers its model next.
    void take_model(std::string model) { v_.skin_model = std::move(model); }

    void apply(SkinsContext& cx, SkinCommand command);
    // The state update's step: the answers of the skin jobs, then the one
    // skin fetch while a skin page shows.
    void update(SkinsContext& cx);
    // A log-out: the status line goes, answers still on their way are
    // dropped.
    void reset();

private:
    void start_upload(SkinsContext& cx, std::optional<std::filesystem::path> file);
    void start_cape_upload(SkinsContext& cx, std::optional<std::filesystem::path> file);

    SkinsView v_;
    JobSlot<SkinInfo> upload_;
    JobSlot<void> delete_;
};

} // namespace ezu::app
