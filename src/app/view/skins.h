// What the skin cards read of the skins slice and hand in: the arm model,
// the upload and removal of a skin or cape picture, and the picture
// addresses of the preview.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

} // namespace ezu::app
