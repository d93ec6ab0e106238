/*
 * Maps an instance's record to one alternative of the `InstanceBackground` variant. The kind is
 * normalised first; none and colour are settled without looking at the address, while a picture or
 * video is made only after its address has been resolved and checked. A refused address ends in
 * `NoInstanceBackground`, not in an error.
 */
#include "ui/shell/instance_background.h"

#include "app/content.h"
#include "core/text.h"

namespace ezu::ui {

BackgroundKind background_kind(std::string_view kind) {
    std::string k(trim_ascii(kind));
    // Folds ASCII letters only, whatever the locale: " GIF " becomes "gif" and counts as a
    // picture.
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (k == "image" || k == "gif") return BackgroundKind::Image;
    if (k == "video") return BackgroundKind::Video;
    if (k == "color") return BackgroundKind::Color;
    return BackgroundKind::None;
}

InstanceBackground build_instance_background(const InstanceInfo* instance,
                                             std::string_view service_origin,
                                             const std::filesystem::path& data_dir, Clock& clock) {
    if (!instance || !instance->background) return NoInstanceBackground{};
    const BackgroundInfo& info = *instance->background;
    const BackgroundKind kind = background_kind(info.kind.value_or(""));
    switch (kind) {
    case BackgroundKind::None:
        return NoInstanceBackground{};
    case BackgroundKind::Color: {
        // Stays empty both without a theme and when its colour does not parse; either way the dark
        // default below is used.
        std::optional<Rgb> base;
        if (instance->theme) base = parse_hex_color(instance->theme->base_bg);
        return ColorBackground{base.value_or(Rgb{0x06, 0x08, 0x0B})};
    }
    case BackgroundKind::Image:
    case BackgroundKind::Video:
        break;
    }
    auto url = app::resolve_outside_address(service_origin, info.url.value_or(""));
    if (!url) return NoInstanceBackground{};
    // A picture or video from outside comes over https only; the service's
    // own addresses (a path, or its origin written out) are as trusted as
    // the service itself.
    if (!url->starts_with("https://") && !app::on_service_origin(service_origin, *url))
        return NoInstanceBackground{};
    if (kind == BackgroundKind::Image) return ImageBackground{*url};
    // The file name comes from the resolved address, and a record that does not mention looping
    // loops.
    return std::make_shared<VideoBackground>(*url, std::nullopt,
                                             data_dir / instance_video_file_name(*url),
                                             info.loop.value_or(true), clock);
}

} // namespace ezu::ui
