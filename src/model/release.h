// The self-updater's release catalogue: the newest version of a channel and
// the published builds, each with the patches that lead to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace ezu {

struct DeltaEntry {
    std::string from;
    uint64_t size = 0;
    std::string sha256; // empty: the patch is not checked against a digest
    std::string url;
};

struct ReleaseEntry {
    std::string version;
    uint64_t size = 0;
    std::string sha256;
    std::string sig;
    std::string url;
    std::vector<DeltaEntry> deltas;
};

struct Releases {
    std::string latest;
    std::vector<ReleaseEntry> versions;
};

EZU_JSON_RECORD(DeltaEntry, json::required("from", &DeltaEntry::from),
                json::defaulted("size", &DeltaEntry::size),
                json::defaulted("sha256", &DeltaEntry::sha256),
                json::required("url", &DeltaEntry::url));

EZU_JSON_RECORD(ReleaseEntry, json::required("version", &ReleaseEntry::version),
                json::defaulted("size", &ReleaseEntry::size),
                json::required("sha256", &ReleaseEntry::sha256),
                json::required("sig", &ReleaseEntry::sig),
                json::required("url", &ReleaseEntry::url),
                json::defaulted("deltas", &ReleaseEntry::deltas));

EZU_JSON_RECORD(Releases, json::required("latest", &Releases::latest),
                json::defaulted("versions", &Releases::versions));

json::ReadResult<Releases> parse_releases(std::string_view json);
// The list "versions": an array of entries, each an object or an array.
json::ReadResult<std::vector<ReleaseEntry>> parse_release_entry(std::string_view json);
// The list "deltas", read the same way.
json::ReadResult<std::vector<DeltaEntry>> parse_delta_entry(std::string_view json);

} // namespace ezu
