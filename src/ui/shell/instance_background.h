// An instance's own background, chosen from its record when the selected
// instance changes: a picture (fetched through the remote image cache), a
// video (its own frame file), a plain colour, or none. The picture and video
// addresses are outside input and follow the outside-address rule; an
// address the rule refuses gives no own background, so the default video or
// the preset shows instead.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/instance.h"
#include "model/instance_settings.h"
#include "ui/shell/video_background.h"

namespace ezu::ui {

enum class BackgroundKind { None, Image, Video, Color };

// The lower-cased, trimmed kind: "image" and "gif" are pictures, "video" a
// video, "color" a colour, anything else none.
BackgroundKind background_kind(std::string_view kind);

struct NoInstanceBackground {};
struct ImageBackground {
    std::string url;
};
struct ColorBackground {
    Rgb color;
};
using InstanceBackground = std::variant<NoInstanceBackground, ImageBackground,
                                        std::shared_ptr<VideoBackground>, ColorBackground>;

// Builds the background of `instance` (none for no instance); addresses
// are resolved under the outside-address rule of `service_origin`, and one
// outside the service's own origin must be https. Videos are
// kept under `data_dir` in "bg_owner_{hash}.ezbg".
InstanceBackground build_instance_background(const InstanceInfo* instance,
                                             std::string_view service_origin,
                                             const std::filesystem::path& data_dir,
                                             Clock& clock = system_clock());

} // namespace ezu::ui
