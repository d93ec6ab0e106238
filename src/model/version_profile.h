// Loader version profiles ("version.json" and the loaders' own profiles) and
// the service's mods whitelist, as the game launch reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/value.h"

namespace ezu {

// The argument lists are kept as they stand: an element is a text or an
// object with conditions, which the game launch interprets.
struct NfArguments {
    std::vector<json::Value> jvm;
    std::vector<json::Value> game;
};

struct NfVersion {
    std::string id;
    std::optional<NfArguments> arguments;
};

struct WhitelistEntry {
    std::string sha256;
    std::string filename;
    std::string display_name;
    std::string category;
    std::string source_url;
};

struct WhitelistResp {
    std::vector<WhitelistEntry> mods;
};

EZU_JSON_RECORD(NfArguments, json::defaulted("jvm", &NfArguments::jvm),
                json::defaulted("game", &NfArguments::game));

// "arguments" has no declared default: the array form needs both elements.
EZU_JSON_RECORD(NfVersion, json::defaulted("id", &NfVersion::id),
                json::required("arguments", &NfVersion::arguments));

EZU_JSON_RECORD(WhitelistEntry, json::required("sha256", &WhitelistEntry::sha256),
                json::required("filename", &WhitelistEntry::filename),
                json::defaulted("display_name", &WhitelistEntry::display_name),
                json::defaulted("category", &WhitelistEntry::category),
                json::defaulted("source_url", &WhitelistEntry::source_url));

EZU_JSON_RECORD(WhitelistResp, json::required("mods", &WhitelistResp::mods));

json::ReadResult<NfVersion> parse_nf_version(std::string_view json);
json::ReadResult<NfArguments> parse_nf_arguments(std::string_view json);
// The list "mods", each element an object or an array.
json::ReadResult<std::vector<WhitelistEntry>> parse_whitelist_entry(std::string_view json);
json::ReadResult<WhitelistResp> parse_whitelist_resp(std::string_view json);

std::string expecting_nf_version();
std::string expecting_nf_arguments();
std::string expecting_whitelist_resp();
std::string expecting_whitelist_entry();

} // namespace ezu
