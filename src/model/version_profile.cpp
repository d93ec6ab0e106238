/*
 * Reads loader profiles and the mods whitelist from JSON text, and gives an "expecting" text for
 * each record. Both sides rest on the record tables in the header, so a change there reaches them
 * together.
 */
#include "model/version_profile.h"

namespace ezu {

json::ReadResult<NfVersion> parse_nf_version(std::string_view json) {
    return json::read_document<NfVersion>(json);
}

json::ReadResult<NfArguments> parse_nf_arguments(std::string_view json) {
    return json::read_document<NfArguments>(json);
}

json::ReadResult<std::vector<WhitelistEntry>> parse_whitelist_entry(std::string_view json) {
    return json::read_document<std::vector<WhitelistEntry>>(json);
}

json::ReadResult<WhitelistResp> parse_whitelist_resp(std::string_view json) {
    return json::read_document<WhitelistResp>(json);
}

std::string expecting_nf_version() {
    return json::expecting_text(NfVersion_json.name);
}
std::string expecting_nf_arguments() {
    return json::expecting_text(NfArguments_json.name);
}
std::string expecting_whitelist_resp() {
    return json::expecting_text(WhitelistResp_json.name);
}
// Built from the name of a single entry, while parse_whitelist_entry reads a whole list of them.
std::string expecting_whitelist_entry() {
    return json::expecting_text(WhitelistEntry_json.name);
}

} // namespace ezu
