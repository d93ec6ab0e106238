// The skins slice: the arm model sent with the next skin upload, the skin
// upload and removal, the cape picture's upload and removal, and the one
// skin fetch the settings page asks for.
//
// Every upload starts with the desktop's file chooser (or the path typed in
// the page's field where the chooser cannot open), reads the picked file
// once and checks it before anything is sent: at most 64 KiB, a PNG
// signature, and for a cape a 2:1 picture 64 to 512 wide. The chooser, the
// read and the request run as one job; the pages only hand in intents. The
// skin itself (its record and version) stays with the account sections,
// which the answers update; the cape's answers go through the account
// sections' cape request, so the cape buttons share one busy flag.
//
// A skin answer is worded for the page that is shown when it arrives: the
// account page shows a notice, the settings page its status line. A failed
// request is worded by its facts (its HTTP status first); a local refusal
// ("это не PNG", "файл больше 64KB", "отменено") is shown as it stands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/core.h"
#include "backend/auth.h"
#include "backend/skins.h"
#include "core/channel.h"

namespace ezu::app {

struct SkinsView {
    // "classic" or "slim": sent with the next upload; replaced by the model
    // of every skin the service reports.
    std::string skin_model = "classic";
    // The settings page's outcome line of the last upload or removal.
    std::optional<std::string> skin_status;
    bool upload_busy = false;
    bool delete_busy = false;
    // The desktop's file chooser cannot open here: the pages offer a path
    // field instead.
    bool picker_unavailable = false;
};

namespace skin {
struct SetModel {
    std::string model;
};
// Uploads a skin: the picked file, or `file` when the page's path field
// gave one.
struct Upload {
    std::optional<std::filesystem::path> file;
};
struct Delete {};
struct UploadCape {
    std::optional<std::filesystem::path> file;
};
struct DeleteCape {};
} // namespace skin

using SkinCommand =
    std::variant<skin::SetModel, skin::Upload, skin::Delete, skin::UploadCape, skin::DeleteCape>;

// The chooser's titles.
inline constexpr std::string_view kSkinPickerTitle = "Выбери PNG-скин (64×64 или 64×32)";
inline constexpr std::string_view kCapePickerTitle = "Выбери PNG-плащ (64×32)";

// The picture addresses of the preview: "{base}/textures/skins/{uuid}.png?v={}"
// and ".../capes/...", the base without trailing "/".
std::string skin_texture_url(std::string_view base, std::string_view uuid, int64_t version);
std::string cape_texture_url(std::string_view base, std::string_view uuid, int64_t version);

class AccountSections;
struct AppEnv;

// What the slice reaches of the others, filled by the application.
struct SkinsContext {
    AppCore& core;
    const std::optional<LoginResponse>& session;
    AccountSections& account;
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
    // The model field the account sections overwrite with a fetched skin's.
    std::string* model_field() { return &v_.skin_model; }

    void apply(SkinsContext& cx, SkinCommand command);
    // The state update's step: the answers of the skin jobs, then the one
    // skin fetch while a skin page shows.
    void update(SkinsContext& cx, AppEnv& env);
    // A log-out: the status line goes, answers still on their way are
    // dropped.
    void reset();

private:
    void start_upload(SkinsContext& cx, std::optional<std::filesystem::path> file);
    void start_cape_upload(SkinsContext& cx, std::optional<std::filesystem::path> file);

    SkinsView v_;
    std::optional<Receiver<Result<SkinInfo>>> upload_rx_;
    std::optional<Receiver<Result<void>>> delete_rx_;
};

} // namespace ezu::app
