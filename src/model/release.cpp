/*
 * Turns JSON text of the release catalogue into records by the field tables in the header, either
 * whole or one list alone.
 */
#include "model/release.h"

namespace ezu {

json::ReadResult<Releases> parse_releases(std::string_view json) {
    return json::read_document<Releases>(json);
}

json::ReadResult<std::vector<ReleaseEntry>> parse_release_entry(std::string_view json) {
    return json::read_document<std::vector<ReleaseEntry>>(json);
}

json::ReadResult<std::vector<DeltaEntry>> parse_delta_entry(std::string_view json) {
    return json::read_document<std::vector<DeltaEntry>>(json);
}

} // namespace ezu
