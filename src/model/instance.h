// Instance records: one game server of the network with its mod pack, as the
// service lists it, and the two orders in which the pages list instances.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace ezu {

struct LoaderInfo {
    std::string type;
    std::string version;
    std::optional<uint8_t> java_major;
};

struct ThemeInfo {
    std::optional<std::string> primary;
    std::optional<std::string> secondary;
    std::optional<std::string> tertiary;
    std::optional<std::string> on_accent;
    std::optional<std::string> base_bg;
};

struct BackgroundInfo {
    std::optional<std::string> kind;
    std::optional<std::string> url;
    std::optional<bool> mute;
    std::optional<bool> loop;
};

struct InstanceInfo {
    std::string id;
    std::string name;
    std::string description;
    std::string mc_version;
    std::optional<LoaderInfo> loader;
    std::string server_addr;
    std::optional<std::string> icon;
    std::optional<std::string> banner;
    std::optional<uint32_t> default_min_ram_gb;
    std::optional<uint32_t> default_max_ram_gb;
    int32_t order = 0;
    bool official = false;
    std::optional<std::string> play_state;
    std::optional<std::string> play_message;
    std::optional<std::string> premiere_at;
    std::optional<std::string> jvm_args;
    std::optional<std::string> server_display_name;
    std::optional<ThemeInfo> theme;
    std::optional<BackgroundInfo> background;
    std::optional<std::vector<std::string>> config_sync_folders;
};

// The manifest's loader: "type" and "version" must be there.
EZU_JSON_RECORD(LoaderInfo, json::required("type", &LoaderInfo::type),
                json::required("version", &LoaderInfo::version),
                json::defaulted("java_major", &LoaderInfo::java_major));

// An instance's loader: every key may be missing.
inline constexpr auto kLenientLoaderInfoJson =
    json::record<LoaderInfo>("LoaderInfo", json::defaulted("type", &LoaderInfo::type),
                             json::defaulted("version", &LoaderInfo::version),
                             json::defaulted("java_major", &LoaderInfo::java_major));

EZU_JSON_RECORD(ThemeInfo, json::defaulted("primary", &ThemeInfo::primary),
                json::defaulted("secondary", &ThemeInfo::secondary),
                json::defaulted("tertiary", &ThemeInfo::tertiary),
                json::defaulted("on_accent", &ThemeInfo::on_accent),
                json::defaulted("base_bg", &ThemeInfo::base_bg));

EZU_JSON_RECORD(BackgroundInfo, json::defaulted("kind", &BackgroundInfo::kind),
                json::defaulted("url", &BackgroundInfo::url),
                json::defaulted("mute", &BackgroundInfo::mute),
                json::defaulted("loop", &BackgroundInfo::loop));

// The array form counts two trailing positions that are read and ignored.
EZU_JSON_RECORD(InstanceInfo, json::required("id", &InstanceInfo::id),
                json::defaulted("name", &InstanceInfo::name),
                json::defaulted("description", &InstanceInfo::description),
                json::defaulted("mc_version", &InstanceInfo::mc_version),
                json::defaulted("loader", &InstanceInfo::loader, kLenientLoaderInfoJson),
                json::defaulted("server_addr", &InstanceInfo::server_addr),
                json::defaulted("icon", &InstanceInfo::icon),
                json::defaulted("banner", &InstanceInfo::banner),
                json::defaulted("default_min_ram_gb", &InstanceInfo::default_min_ram_gb),
                json::defaulted("default_max_ram_gb", &InstanceInfo::default_max_ram_gb),
                json::defaulted("order", &InstanceInfo::order),
                json::defaulted("official", &InstanceInfo::official),
                json::defaulted("play_state", &InstanceInfo::play_state),
                json::defaulted("play_message", &InstanceInfo::play_message),
                json::defaulted("premiere_at", &InstanceInfo::premiere_at),
                json::defaulted("jvm_args", &InstanceInfo::jvm_args),
                json::defaulted("server_display_name", &InstanceInfo::server_display_name),
                json::defaulted("theme", &InstanceInfo::theme),
                json::defaulted("background", &InstanceInfo::background),
                json::defaulted("config_sync_folders", &InstanceInfo::config_sync_folders),
                json::ignored_position(), json::ignored_position());

json::ReadResult<InstanceInfo> parse_instance_info(std::string_view json);
json::ReadResult<LoaderInfo> parse_loader_info(std::string_view json);
json::ReadResult<std::optional<LoaderInfo>> parse_instance_loader_info(std::string_view json);
json::ReadResult<std::optional<ThemeInfo>> parse_theme_info(std::string_view json);
json::ReadResult<std::optional<BackgroundInfo>> parse_background_info(std::string_view json);

// How much of a service's instance record the launcher keeps. A service
// picks these sizes, and a text of megabytes was laid out again on every
// card in every frame.
// Names, versions, the loader's type and the access message: at most this
// many characters, the rest cut to "…".
inline constexpr size_t kOneLineCap = 256;
// The longest address a host name (253 bytes), a colon and a port can
// make; a longer one names no server and is dropped whole, since a cut one
// would be pinged and written into the game's server list.
inline constexpr size_t kMaxServerAddressBytes = 259;
// The longest instance id: it names the instance's folder, well inside the
// file-name limit of 255 bytes, and it is shown where a name is missing.
inline constexpr size_t kMaxInstanceIdBytes = 128;

// `text` cut to kOneLineCap characters and "…" (whole UTF-8 sequences).
void cap_one_line(std::string& text);
// Cuts the one-line texts of one instance as above and drops an address
// longer than kMaxServerAddressBytes.
void cap_instance_texts(InstanceInfo& instance);
// The list as the pages may hold it: an instance whose id is longer than
// kMaxInstanceIdBytes is left out, with a line in the log (the id names
// the instance's folder and is sent back to the service as it came, so it
// is never cut: two cut ids could meet); the others have their texts cut.
void tidy_instance_list(std::vector<InstanceInfo>& list);

// Whether a goes before b in the catalogue list: official first, then by
// "order", then by the lower-cased name. For a stable sort.
bool cmp_instance_by_name(const InstanceInfo& a, const InstanceInfo& b);
// As cmp_instance_by_name, but an empty name is replaced by the id (home grid).
bool cmp_instance_by_name_or_id(const InstanceInfo& a, const InstanceInfo& b);

// Whether the signed-in player may play an instance now, as the service
// answers it.
struct InstanceAccess {
    std::string play_state;
    std::string play_message;
    std::string premiere_at;
    bool bypass = false;
};

EZU_JSON_RECORD(InstanceAccess, json::defaulted("play_state", &InstanceAccess::play_state),
                json::defaulted("play_message", &InstanceAccess::play_message),
                json::defaulted("premiere_at", &InstanceAccess::premiere_at),
                json::defaulted("bypass", &InstanceAccess::bypass));

} // namespace ezu
