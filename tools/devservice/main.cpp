// devservice --port 0 --data DIR [--mc-port 0] [--host 127.0.0.1]
//
// Prints "minecraft HOST:PORT" and then "listening http://HOST:PORT" once
// both listeners are bound, and serves until killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "service.h"

namespace {

int usage() {
    fmt::print(stderr, "usage: devservice [--port N] [--mc-port N] [--data DIR] [--host ADDR] "
                       "[--manifest-key PEM] [--release-key PEM] [--demo]\n");
    return 2;
}

bool parse_port(const char* text, int& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 65535) return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Ends with whoever started it: a test that dies must not leave the
    // service running and holding its output open.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 1;
    // A client that goes away mid-answer must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    devservice::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--port" && has_value) {
            if (!parse_port(argv[++i], options.port)) return usage();
        } else if (arg == "--mc-port" && has_value) {
            if (!parse_port(argv[++i], options.mc_port)) return usage();
        } else if (arg == "--data" && has_value) {
            options.data = argv[++i];
        } else if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--manifest-key" && has_value) {
            options.manifest_key = argv[++i];
        } else if (arg == "--release-key" && has_value) {
            options.release_key = argv[++i];
        } else if (arg == "--host" && has_value) {
            options.host = argv[++i];
        } else {
            return usage();
        }
    }
    try {
        devservice::Service service(options);
        if (!service.bind()) return 1;
        service.run();
    } catch (const std::exception& e) {
        fmt::print(stderr, "devservice: {}\n", e.what());
        return 1;
    }
    return 0;
}
