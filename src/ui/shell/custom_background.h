// The custom background: one picture the service chooses for every launcher,
// kept in a cache in the data folder so it shows at once on the next start,
// and fetched once per run on the worker "ezu-custom-bg-fetch". The worker
// also decodes (the cached picture first, then a new one) and prepares the
// blurred backdrop copy; the GUI thread only uploads the two textures.
//
// The cache is the picture's bytes ("custom-bg-cache.bin") and the text
// naming them ("custom-bg-cache.sha256": the ETag, else the SHA-256). The
// name is removed before new bytes are written and written after them, each
// atomically, so a name never stands beside bytes it does not name. A 404
// clears the picture and both files; an unchanged ETag ends the fetch before
// the body is read. Bodies are capped at 16 MiB and pictures are held to the
// limits of remote pictures.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/wake.h"
#include "ui/kit/textures.h"

namespace ezu::ui {

// The decoded picture and its blurred backdrop, ready for upload.
struct CustomPictures {
    ColorImage full;
    ColorImage backdrop;
};

class CustomBackground {
public:
    explicit CustomBackground(std::filesystem::path data_dir);

    const std::filesystem::path& cache_path() const { return cache_path_; }
    std::filesystem::path hash_path() const;

    TextureHandle texture() const;
    TextureHandle backdrop_texture() const;
    std::optional<std::string> hash() const;
    bool has_pending() const;

    // GUI thread: uploads pictures the worker left, if any ("ezu-custom-bg"
    // and "ezu-custom-bg-backdrop"). True when the textures changed.
    bool upload_pending(TextureRegistry& textures);

    // Worker side.
    void set_pending(CustomPictures pictures);
    void set_hash(std::optional<std::string> hash);
    void clear();

private:
    std::filesystem::path cache_path_;
    mutable std::mutex texture_mutex_;
    TextureHandle texture_;
    TextureHandle backdrop_;
    mutable std::mutex pending_mutex_;
    std::optional<CustomPictures> pending_;
    mutable std::mutex hash_mutex_;
    std::optional<std::string> hash_;
};

// The pictures of a file's bytes: decoded under the remote picture limits,
// scaled to `texture_limit`, with the backdrop copy blurred (radius 6, two
// passes).
Result<CustomPictures> decode_custom_background(std::string_view bytes, int texture_limit = 4096);

struct CustomBackgroundFetch {
    std::string backend_url;
    std::chrono::milliseconds timeout{30000};
    Wake repaint;
};

// The worker's body: loads the cached picture, then fetches
// "{base}/api/launcher/background" once.
void custom_bg_fetch(const CustomBackgroundFetch& how, const std::shared_ptr<CustomBackground>& bg);
// Starts it on "ezu-custom-bg-fetch"; an error when the thread cannot start.
Result<void> start_custom_bg_fetch(CustomBackgroundFetch how, std::shared_ptr<CustomBackground> bg);

} // namespace ezu::ui
