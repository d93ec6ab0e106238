// The remote image cache: every picture the window shows from the network
// goes through one process-wide cache keyed by a text the caller chooses.
// The first request for a key queues it; a small pool of worker threads
// downloads and decodes off the GUI thread and wakes the frame; the next
// request on the GUI thread uploads the texture and from then on returns it
// at once, with 32 colours sampled around the picture's border.
//
// Pictures are outside input. Their addresses follow the outside-address
// rule; bodies stream under a cap (16 MiB, a larger declared length is
// refused before reading); a picture whose header declares a side above
// 8192 or more than 40 megapixels is refused before decoding; the rest is
// scaled down to the texture limit before it waits for the GUI. A failed or
// empty picture is final for its key and asks for no repaint, so nothing
// loops on it; a worker that cannot start puts its key back to absent so a
// later frame may try again.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/wake.h"
#include "ui/kit/color.h"
#include "ui/kit/image.h"
#include "ui/kit/textures.h"

namespace ezu::http {
class AddressRule;
}

namespace ezu::ui {

using EdgeColors = std::array<Color32, 32>;

struct RemoteImageSettings {
    size_t workers = 4;
    size_t max_body_bytes = size_t{16} << 20;
    PictureLimits limits{8192, 40'000'000};
    // The largest side a texture may have; bigger pictures are scaled down.
    int texture_limit = 4096;
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds timeout{15000};
    // Texture uploads the GUI thread makes within one upload window, so that
    // a page full of pictures that arrive together spreads them over frames
    // instead of stalling one; 0: no limit.
    int uploads_per_window = 0;
    std::chrono::milliseconds upload_window{16};
    // The rule every address is resolved and connected under; none: the
    // URL is fetched as given (tests of the decoding alone).
    std::shared_ptr<const http::AddressRule> address_rule;
    Wake repaint;
};

struct RemoteTexture {
    TextureHandle texture;
    EdgeColors edges;
};

enum class RemoteImageState { Absent, Loading, Decoded, Ready, Failed };

class RemoteImageCache {
public:
    explicit RemoteImageCache(RemoteImageSettings settings = {});

    // GUI thread: the texture once ready; none while loading, after a
    // failure, and on the call that queues the download.
    std::optional<RemoteTexture> texture(TextureRegistry& textures, std::string_view url,
                                         std::string_view key) const;

    RemoteImageState state(std::string_view key) const;
    // Downloads queued or running.
    size_t pending() const;
    // Waits until nothing is queued or running; false when `limit` passed.
    bool wait_idle(std::chrono::milliseconds limit) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The 32 border colours of a straight-alpha RGBA picture, in the order top
// (left to right), right (top down), bottom (right to left), left (bottom
// up); #141414 for a picture under 4 x 4.
EdgeColors edge_colors(const RgbaImage& image);
// The mean colour of the pixels of the region with alpha >= 32, opaque;
// #141414 when there is none.
Color32 image_region_average(const RgbaImage& image, int x, int y, int w, int h);
// The picture scaled down (box filter) so that neither side exceeds
// `max_side`; smaller pictures are returned unchanged.
RgbaImage downscale_to_fit(RgbaImage image, int max_side);

// "http..." as it is, anything else appended to the base without its
// trailing slashes.
std::string absolute_image_url(std::string_view base, std::string_view url);
// "{base}/api/launcher/instances/{id}/files/{path}" unless the path is an
// http or https URL already.
std::string instance_file_url(std::string_view base, std::string_view instance_id,
                              std::string_view path);

} // namespace ezu::ui
