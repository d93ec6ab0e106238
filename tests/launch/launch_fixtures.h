// Pieces of generated packs for the launch tests: files written into place,
// minimal jars, a session, a manifest and a configuration.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "backend/auth.h"
#include "model/config.h"
#include "support/test_files.h"
#include "sync/manifest.h"

namespace ezu::testing_support {

// A valid, empty ZIP archive whose comment makes its bytes unique: java
// opens every jar of the class path as a ZIP.
inline std::string empty_jar(std::string_view comment) {
    std::string z("PK\x05\x06", 4);
    z.append(16, '\0');
    z.push_back(static_cast<char>(comment.size() & 0xFF));
    z.push_back(static_cast<char>((comment.size() >> 8) & 0xFF));
    z.append(comment);
    return z;
}

inline LoginResponse test_session(std::string token = "tok-5ecret-value") {
    LoginResponse s;
    s.token = std::move(token);
    s.uuid = "0b8f3c2a-1111-2222-3333-444455556666";
    s.minecraft_username = "Steve";
    s.display_username = "";
    return s;
}

inline Manifest test_manifest(std::string loader = "vanilla", std::string mc = "1.20.1") {
    Manifest m;
    m.version = "1";
    m.mc_version = std::move(mc);
    m.loader.type = std::move(loader);
    m.loader.version = "0";
    m.main_class = "net.minecraft.client.main.Main";
    return m;
}

// Defaults with small heaps, so test JVMs start light.
inline Config test_config() {
    Config c = default_config();
    c.min_ram_gb = 1;
    c.max_ram_gb = 1;
    c.auth_url = "http://127.0.0.1:9/yggdrasil";
    return c;
}

} // namespace ezu::testing_support
