// Shared pieces of the updater tests: build files made at test time,
// signatures with the demo release key, and bsdiff run as a program.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/sha256.h"
#include "updater/version_mark.h"

extern char** environ;

namespace ezu::testing_support {

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program to its end; its exit code (-1 when it could not start).
inline int run_program(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The release signature of `bytes` with the demo key, in hex.
inline std::string demo_sign(std::string_view bytes) {
    std::string pem = read_bytes(EZU_DEMO_UPDATER_KEY);
    std::unique_ptr<BIO, int (*)(BIO*)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EXPECT_TRUE(key && EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                EVP_DigestSign(md.get(), sig, &len,
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size()) == 1);
    return hex_encode(std::span<const uint8_t>(sig, len));
}

// A launcher build of `version`: the stand-in build with bytes of its own
// appended, so every version has its own digest and still runs, and with
// the version mark of `carried` (the version itself unless given).
inline std::string fake_build(std::string_view version, std::string_view carried = {}) {
    std::string bytes = read_bytes(EZU_FAKE_CORE_BIN);
    bytes += "\n--build ";
    bytes += version;
    bytes += updater::version_mark_bytes(carried.empty() ? version : carried);
    for (int i = 0; i < 4096; ++i)
        bytes += static_cast<char>((i * 131 + version.size()) & 0xFF);
    return bytes;
}

} // namespace ezu::testing_support
