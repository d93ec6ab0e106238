// The packs of the demo instances: small, but complete enough that each
// one starts the fake game in place of the real one.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace devservice {

struct DemoInstance {
    const char* id;
    const char* name;
    const char* loader;
    const char* loader_version;
    const char* mc_version;
};

// The pack description (as PUT /__packs/{id} takes it) of a demo instance.
nlohmann::json demo_pack(const DemoInstance& instance);

} // namespace devservice
