// The check that the pack's "mods" folder holds only jars the server
// published: each jar's SHA-256 must be that of a manifest file under
// "mods/" or of an entry of the service's mods whitelist for the instance;
// symbolic links are never allowed. The answer is for the player: an error
// names every offender.
//
// Promises: the folder is only read; nothing is deleted or moved. A failed
// whitelist request alone never stops a launch; it stops one only together
// with an offender.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http.h"
#include "core/result.h"
#include "sync/manifest.h"

namespace ezu {

// The whitelist client: user agent "ezu-launcher/{version}", connect time-out
// 5 s, 15 s for the answer, no Authorization header.
http::ClientSettings mods_whitelist_settings();

// {backend without trailing "/"}/api/mods/whitelist?instance={id encoded}
std::string mods_whitelist_url(std::string_view backend_url, std::string_view instance_id);

// The whitelist's digests, lower-cased, or the failure with its kind and
// status ("HTTP {}", "parse whitelist", the transport's error, "http
// client: {}").
// A stop asked for ends the request with kind Cancelled.
Result<std::vector<std::string>>
fetch_mods_whitelist(std::string_view backend_url, std::string_view instance_id,
                     const http::ClientSettings& settings = mods_whitelist_settings(),
                     std::stop_token stop = {});

// A stop asked for during the whitelist request ends the check with kind
// Cancelled ("отменено").
Result<void> check_mods(const std::filesystem::path& pack_dir, std::string_view backend_url,
                        std::string_view instance_id, const std::vector<ManifestFile>& files,
                        const http::ClientSettings& settings = mods_whitelist_settings(),
                        std::stop_token stop = {});

} // namespace ezu
