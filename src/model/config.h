// The launcher's settings: the record `Config` kept in "config.json" in the
// data folder, its built-in defaults, the load that never fails (a missing
// or damaged file gives the defaults) and repairs what it finds, the save,
// and the memory an instance is given.
//
// A load hands an old "last_token" back to its caller, for the token store
// when that holds none, and pins the service's URLs, the Java command, the
// JVM arguments and the game server to the values the launcher was built
// with; retired background ids become "smoke"; when any of that changed the
// file, the load saves it. A save
// writes the whole file anew (temporary file, fsync, rename), so the file
// on disk is always either the old one or the new one, and saves in one
// process run one at a time. A `Config` is a plain value: each user loads
// its own copy, and the later save wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "model/instance_settings.h"
#include "json/reader.h"

namespace ezu {

// The JVM arguments the launcher always uses (142 characters).
inline constexpr std::string_view kBuiltinJvmArgs =
    "-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 "
    "-XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M";

std::string default_java_path();     // "java"
std::string default_server_addr();   // the built-in game server, "host:port"
std::string default_backend_url();   // the service's web origin
std::string default_auth_url();      // the web origin + "/yggdrasil"
std::string default_minecraft_jar(); // "client.jar"
std::string default_background_id(); // "smoke"
std::string default_channel();       // "stable"

// Fields in the file's order; every key may be missing and takes the value
// given here.
struct Config {
    uint32_t ram_gb = 4;
    uint32_t min_ram_gb = 4;
    uint32_t max_ram_gb = 8;
    std::string jvm_args = std::string(kBuiltinJvmArgs);
    std::string java_path = default_java_path();
    std::string server_addr = default_server_addr();
    std::string backend_url = default_backend_url();
    std::string auth_url = default_auth_url();
    std::string minecraft_jar = default_minecraft_jar();
    std::optional<std::string> pack_install_dir;
    std::optional<std::string> remember_username;
    // A session token of earlier versions. The load hands it back to its
    // caller (ConfigLoad::old_token) and leaves it set; the caller hands it
    // to the token store only when the store holds no token (an old token
    // never replaces a stored session), and clears it (and saves) once the
    // store has taken it or kept its own, so that the file keeps it only
    // while no store could take it and the next load tries again. Whoever
    // stores a newer token clears it, or the next load would bring the old
    // one back.
    std::optional<std::string> last_token;
    std::optional<std::string> selected_instance;
    InstanceSettingsMap instances;
    std::string background_id = default_background_id();
    std::string channel = default_channel();
    std::optional<std::string> last_channel;
    std::optional<int64_t> cape_nag_at;
    // The name the account `login_uuid` last logged in with (the service
    // knows an account by it; its game and shown names may differ). Set by
    // a log-in or registration; a session whose account is another one has
    // no log-in name known. Written only while set, so that a file without
    // them reads as before.
    std::optional<std::string> login_name;
    std::optional<std::string> login_uuid;

    bool operator==(const Config&) const = default;
};

EZU_JSON_RECORD(Config, json::defaulted("ram_gb", &Config::ram_gb),
                json::defaulted("min_ram_gb", &Config::min_ram_gb),
                json::defaulted("max_ram_gb", &Config::max_ram_gb),
                json::defaulted("jvm_args", &Config::jvm_args),
                json::defaulted("java_path", &Config::java_path),
                json::defaulted("server_addr", &Config::server_addr),
                json::defaulted("backend_url", &Config::backend_url),
                json::defaulted("auth_url", &Config::auth_url),
                json::defaulted("minecraft_jar", &Config::minecraft_jar),
                json::defaulted("pack_install_dir", &Config::pack_install_dir),
                json::defaulted("remember_username", &Config::remember_username),
                json::defaulted("last_token", &Config::last_token),
                json::defaulted("selected_instance", &Config::selected_instance),
                json::defaulted("instances", &Config::instances),
                json::defaulted("background_id", &Config::background_id),
                json::defaulted("channel", &Config::channel),
                json::defaulted("last_channel", &Config::last_channel),
                json::defaulted("cape_nag_at", &Config::cape_nag_at),
                json::defaulted("login_name", &Config::login_name),
                json::defaulted("login_uuid", &Config::login_uuid));

// Every field at its default: an empty "instances" map, every optional none.
Config default_config();

// Reads one `Config` document (errors name "struct Config").
Result<Config> parse_config(std::string_view doc);

struct ConfigLoad {
    Config config;
    // The non-empty "last_token" of the file, still set in `config` too, for
    // the caller to hand to the token store; none when there is none.
    std::optional<std::string> old_token;
};

// The settings from config_path(data), repaired; the defaults when the file is
// missing, unreadable, not UTF-8 or not one `Config`. An empty "last_token"
// is dropped. Never fails; a failed save of the repairs is dropped.
ConfigLoad load_config(const std::filesystem::path& data);

// Writes config_path(data) as pretty JSON with a two-space indent and no final
// line end, fields in declaration order, "last_token", "login_name" and
// "login_uuid" only while they are set.
// The data folder is created first. Errors: "create config dir {folder}:
// {cause}", "serialize config: {cause}" (a text that is not UTF-8; for
// "pack_install_dir" the cause is "path contains invalid UTF-8
// characters"), "write {file}: {cause}".
Result<void> save_config(const std::filesystem::path& data, const Config& config);

// This machine's memory in whole GiB (rounded down, at least 1); none when
// the system does not tell it. Read once per process.
std::optional<uint32_t> machine_ram_gb();
// Whole GiB of `bytes`, rounded down, at least 1; none for none.
std::optional<uint32_t> ram_gb_of_bytes(std::optional<uint64_t> bytes);

// How the memory the settings keep for an instance comes to what the game
// is given on a machine.
struct RamResolution {
    // What the settings keep: the instance's own values where it has them,
    // the settings' otherwise, each within its slider (1..32, 1..64).
    uint32_t stored_min = 1;
    uint32_t stored_max = 1;
    // What the game is given ("-Xms", "-Xmx").
    uint32_t min = 1;
    uint32_t max = 1;
    // The stored minimum was above the stored maximum: it came down to it.
    bool min_above_max = false;
    // The stored maximum was more than the machine has: it came down to half
    // the machine's memory.
    bool above_machine = false;

    bool operator==(const RamResolution&) const = default;
};

// The memory rule. A minimum above the maximum comes down to the maximum,
// never the maximum up to the minimum: the player asked for no more than
// the maximum. A maximum past the machine's memory (`machine_gb`, none for
// no limit) cannot be the player's choice for this machine (java asked for
// more than there is ended at its start, "Minecraft упал (код 1)"; the
// whole machine leaves nothing to the system and the game's own buffers):
// it comes down to half the machine's memory, what the settings page's tip
// recommends, and the minimum to no more than that. A maximum within the
// machine is the player's own choice and stays. The minimum and maximum
// are at least 1.
RamResolution resolve_ram_gb(const Config& config, std::string_view id,
                             std::optional<uint32_t> machine_gb);

// (minimum, maximum) memory in GB for the instance as resolve_ram_gb gives
// it to the game.
std::pair<uint32_t, uint32_t> instance_ram_gb(const Config& config, std::string_view id,
                                              std::optional<uint32_t> machine_gb);
// The same for this machine (machine_ram_gb): what the game is given.
std::pair<uint32_t, uint32_t> instance_ram_gb(const Config& config, std::string_view id);

} // namespace ezu
