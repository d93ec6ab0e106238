#include "model/config.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "build_inputs.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "model/paths.h"
#include "platform/sysinfo.h"
#include "json/fields.h"
#include "json/writer.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// A settings file is a few kilobytes; anything near this is not one.
constexpr size_t kConfigFileCap = size_t{16} << 20;

constexpr std::array<std::string_view, 5> kRetiredBackgrounds = {"lava", "sunset", "forest",
                                                                 "swamp", "night"};

json::Document optional_text(const std::optional<std::string>& v) {
    return v ? json::Document(*v) : json::Document(nullptr);
}

template <class T> json::Document optional_number(const std::optional<T>& v) {
    return v ? json::Document(*v) : json::Document(nullptr);
}

Result<std::string> serialize_config(const Config& c) {
    if (c.pack_install_dir && !is_valid_utf8(*c.pack_install_dir))
        return std::unexpected(
            Error("path contains invalid UTF-8 characters").context("serialize config"));
    json::Document doc = json::Document::object();
    doc["ram_gb"] = c.ram_gb;
    doc["min_ram_gb"] = c.min_ram_gb;
    doc["max_ram_gb"] = c.max_ram_gb;
    doc["jvm_args"] = c.jvm_args;
    doc["java_path"] = c.java_path;
    doc["server_addr"] = c.server_addr;
    doc["backend_url"] = c.backend_url;
    doc["auth_url"] = c.auth_url;
    doc["minecraft_jar"] = c.minecraft_jar;
    doc["pack_install_dir"] = optional_text(c.pack_install_dir);
    doc["remember_username"] = optional_text(c.remember_username);
    if (c.last_token) doc["last_token"] = *c.last_token;
    doc["selected_instance"] = optional_text(c.selected_instance);
    json::Document instances = json::Document::object();
    for (const auto& [id, s] : c.instances) {
        json::Document entry = json::Document::object();
        entry["min_ram_gb"] = optional_number(s.min_ram_gb);
        entry["max_ram_gb"] = optional_number(s.max_ram_gb);
        instances[id] = std::move(entry);
    }
    doc["instances"] = std::move(instances);
    doc["background_id"] = c.background_id;
    doc["channel"] = c.channel;
    doc["last_channel"] = optional_text(c.last_channel);
    doc["cape_nag_at"] = optional_number(c.cape_nag_at);
    if (c.login_name) doc["login_name"] = *c.login_name;
    if (c.login_uuid) doc["login_uuid"] = *c.login_uuid;
    return TRY_CTX(json::write_pretty(doc), "serialize config");
}

// A field that does not read as its type, or comes twice, keeps its default
// alone and the rest of the file stands; so does an "instances" entry, within
// its map. Memory values are clamped to the sliders' bounds. Each of these is
// logged; none of them rewrites the file by itself, so nothing a person
// wrote is lost before a save.
constexpr std::string_view kTag = "config: ";

// The memory the settings page's sliders offer, in GB: a minimum of 1 to 32,
// a maximum from that minimum up to 64. A heap beyond them (4000000 GB
// reached java once) only makes java refuse to start.
constexpr uint32_t kRamGbFloor = 1;
constexpr uint32_t kMinRamGbCeiling = 32;
constexpr uint32_t kMaxRamGbCeiling = 64;

void log_fault(std::string_view where, const json::FieldFault& fault) {
    log_line(kTag,
             fmt::format("{}\"{}\" ignored, default kept: {}", where, fault.key, fault.message));
}

// The "instances" map entry by entry, when it does not read whole: an entry
// that is no settings object is dropped, a bad value in one keeps that value
// unset. A key given twice keeps the later entry, as the whole read does.
InstanceSettingsMap salvage_instances(std::string_view text) {
    InstanceSettingsMap out;
    auto raw = json::raw_members(text);
    if (!raw || raw->array) return out;
    for (const json::RawMember& m : raw->members) {
        auto entry = json::raw_members(m.text);
        if (!entry) {
            log_line(kTag,
                     fmt::format("instance \"{}\" ignored: {}", m.key, entry.error().message));
            out.erase(m.key);
            continue;
        }
        std::vector<json::FieldFault> faults;
        out.insert_or_assign(m.key, json::read_fields_leniently<InstanceSettings>(*entry, faults));
        for (const auto& f : faults)
            log_fault(fmt::format("instance \"{}\": ", m.key), f);
    }
    return out;
}

// The file as a Config read field by field, or none when it cannot be read
// or holds no record at all.
std::optional<Config> read_config_file(const fs::path& data) {
    auto text = read_file_capped(config_path(data), kConfigFileCap);
    if (!text) return std::nullopt;
    auto raw = json::raw_members(*text);
    if (!raw) {
        log_line(kTag, fmt::format("{} unreadable, defaults used: {}", path_text(config_path(data)),
                                   raw.error().display()));
        return std::nullopt;
    }
    std::vector<json::FieldFault> faults;
    Config c = json::read_fields_leniently<Config>(*raw, faults);
    for (const auto& f : faults) {
        log_fault("", f);
        // A damaged map keeps its sound entries (the array form, a relic,
        // loses it whole).
        if (f.key != "instances" || f.message.starts_with("duplicate") || raw->array) continue;
        for (const json::RawMember& m : raw->members) {
            if (m.key == "instances") c.instances = salvage_instances(m.text);
        }
    }
    return c;
}

uint32_t clamp_ram(std::string_view name, uint32_t value, uint32_t low, uint32_t high) {
    const uint32_t clamped = std::clamp(value, low, std::max(low, high));
    if (clamped != value)
        log_line(kTag, fmt::format("{} {} out of bounds, {} used", name, value, clamped));
    return clamped;
}

// A minimum above its maximum is kept as the file has it, so the settings
// page can say what became of it (resolve_ram_gb lowers it); the log says
// it once.
void log_min_above_max(std::string_view prefix, uint32_t min, uint32_t max) {
    if (min > max)
        log_line(kTag, fmt::format("{}min_ram_gb {} above max_ram_gb {}, {} used", prefix, min, max,
                                   max));
}

// Each memory value as its slider could have set it.
void clamp_memory(Config& c) {
    c.ram_gb = clamp_ram("ram_gb", c.ram_gb, kRamGbFloor, kMaxRamGbCeiling);
    c.min_ram_gb = clamp_ram("min_ram_gb", c.min_ram_gb, kRamGbFloor, kMinRamGbCeiling);
    c.max_ram_gb = clamp_ram("max_ram_gb", c.max_ram_gb, kRamGbFloor, kMaxRamGbCeiling);
    log_min_above_max("", c.min_ram_gb, c.max_ram_gb);
    for (auto& [id, s] : c.instances) {
        const std::string prefix = fmt::format("instance \"{}\" ", id);
        if (s.min_ram_gb)
            s.min_ram_gb =
                clamp_ram(prefix + "min_ram_gb", *s.min_ram_gb, kRamGbFloor, kMinRamGbCeiling);
        if (s.max_ram_gb)
            s.max_ram_gb =
                clamp_ram(prefix + "max_ram_gb", *s.max_ram_gb, kRamGbFloor, kMaxRamGbCeiling);
        if (s.min_ram_gb && s.max_ram_gb) log_min_above_max(prefix, *s.min_ram_gb, *s.max_ram_gb);
    }
}

} // namespace

std::string default_java_path() {
    return "java";
}
std::string default_server_addr() {
    return std::string(build_inputs::kGameServer);
}
std::string default_backend_url() {
    return std::string(build_inputs::kWebOrigin);
}
std::string default_auth_url() {
    return std::string(build_inputs::kWebOrigin) + "/yggdrasil";
}
std::string default_minecraft_jar() {
    return "client.jar";
}
std::string default_background_id() {
    return "smoke";
}
std::string default_channel() {
    return "stable";
}

Config default_config() {
    return Config{};
}

Result<Config> parse_config(std::string_view doc) {
    return json::parse<Config>(doc);
}

ConfigLoad load_config(const fs::path& data) {
    // The reader checks the text as UTF-8 and allows only white space after
    // the record; a file that holds no record at all means the defaults, a
    // bad field its own default alone.
    Config c = read_config_file(data).value_or(default_config());
    clamp_memory(c);
    bool save = false;

    // Until the token store has the old token, the file keeps it: saving the
    // repairs without it would lose the session for good.
    std::optional<std::string> old_token;
    if (c.last_token && c.last_token->empty()) c.last_token.reset();
    if (c.last_token) old_token = c.last_token;

    const bool pinned = c.backend_url == default_backend_url() &&
                        c.auth_url == default_auth_url() && c.java_path == default_java_path() &&
                        c.jvm_args == kBuiltinJvmArgs && c.server_addr == default_server_addr() &&
                        !c.pack_install_dir;
    c.backend_url = default_backend_url();
    c.auth_url = default_auth_url();
    c.java_path = default_java_path();
    c.jvm_args = std::string(kBuiltinJvmArgs);
    c.server_addr = default_server_addr();
    c.pack_install_dir.reset();

    for (std::string_view retired : kRetiredBackgrounds) {
        if (c.background_id == retired) {
            c.background_id = default_background_id();
            save = true;
            break;
        }
    }

    if (save || !pinned) {
        // The load never fails; the file is repaired again at the next load.
        (void)save_config(data, c);
    }
    return {std::move(c), std::move(old_token)};
}

Result<void> save_config(const fs::path& data, const Config& config) {
    // Saves come from the application's thread and the updater's; one at a
    // time keeps their temporaries and renames from crossing.
    static std::mutex save_mutex;
    std::lock_guard lock(save_mutex);

    const fs::path target = config_path(data);
    const fs::path dir = target.parent_path();
    TRY_CTX(create_private_dirs(dir), "create config dir {}", path_text(dir));
    const std::string text = TRY(serialize_config(config));
    TRY_CTX(write_atomic(target, text), "write {}", path_text(target));
    return {};
}

std::optional<uint32_t> ram_gb_of_bytes(std::optional<uint64_t> bytes) {
    if (!bytes) return std::nullopt;
    const uint64_t gib = *bytes >> 30;
    return static_cast<uint32_t>(std::clamp<uint64_t>(gib, 1, UINT32_MAX));
}

std::optional<uint32_t> machine_ram_gb() {
    static const std::optional<uint32_t> gb = ram_gb_of_bytes(physical_memory_bytes());
    return gb;
}

RamResolution resolve_ram_gb(const Config& config, std::string_view id,
                             std::optional<uint32_t> machine_gb) {
    uint32_t min = config.min_ram_gb;
    uint32_t max = config.max_ram_gb;
    if (auto it = config.instances.find(std::string(id)); it != config.instances.end()) {
        min = it->second.min_ram_gb.value_or(min);
        max = it->second.max_ram_gb.value_or(max);
    }
    // The load clamps the file's values; a record built in memory is held
    // to the same bounds before it becomes java's heap.
    RamResolution r;
    r.stored_min = std::clamp(min, kRamGbFloor, kMinRamGbCeiling);
    r.stored_max = std::clamp(max, kRamGbFloor, kMaxRamGbCeiling);
    r.max = r.stored_max;
    r.min_above_max = r.stored_min > r.stored_max;
    r.min = std::min(r.stored_min, r.stored_max);
    if (machine_gb && r.max > *machine_gb) {
        r.above_machine = true;
        r.max = std::max(*machine_gb / 2, kRamGbFloor);
        r.min = std::min(r.min, r.max);
    }
    return r;
}

std::pair<uint32_t, uint32_t> instance_ram_gb(const Config& config, std::string_view id,
                                              std::optional<uint32_t> machine_gb) {
    const RamResolution r = resolve_ram_gb(config, id, machine_gb);
    return {r.min, r.max};
}

std::pair<uint32_t, uint32_t> instance_ram_gb(const Config& config, std::string_view id) {
    return instance_ram_gb(config, id, machine_ram_gb());
}

} // namespace ezu
