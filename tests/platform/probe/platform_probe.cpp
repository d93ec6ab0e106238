// A small program the platform tests run as a real child process: a second
// copy of the launcher for the single-instance tests, a host program for
// the hand-over tests, a second process for the fingerprint.
//
//   platform_probe instance DIR NAME WAIT_MS   "first" or "second"; the first
//                                              prints "raised" once raised
//   platform_probe instance-crash DIR NAME     takes the lock, then dies by SIGKILL
//   platform_probe restart DIR NAME N LOG      claims as a restarted copy; the
//                                              holder appends "holder N" to LOG
//                                              and, while N > 0, restarts into
//                                              a copy with N - 1 as the window's
//                                              restart does (start, 50 ms, end);
//                                              the last one waits to be raised
//   platform_probe fingerprint                 this machine's fingerprint
//   platform_probe handover SELF HOST_NAME     the hand-over's outcome
//   (started as HOST_NAME, through a link)     the host: appends a line to
//                                              $EZU_PROBE_OUT and hands over again
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <variant>

#include "platform/handover.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/sysinfo.h"

namespace {

const char* outcome_name(ezu::HandoverOutcome o) {
    switch (o) {
    case ezu::HandoverOutcome::Suppressed:
        return "suppressed";
    case ezu::HandoverOutcome::NoHost:
        return "no-host";
    case ezu::HandoverOutcome::Started:
        return "started";
    case ezu::HandoverOutcome::StartFailed:
        return "start-failed";
    }
    return "?";
}

int run_as_host(const std::string& host_name) {
    const char* out = std::getenv("EZU_PROBE_OUT");
    const char* self = std::getenv("EZU_PROBE_SELF");
    if (out == nullptr || self == nullptr) return 2;
    {
        std::ifstream in(out);
        int lines = 0;
        for (std::string l; std::getline(in, l);)
            ++lines;
        // A broken guard would start hosts without end; stop it here.
        if (lines >= 5) return 3;
    }
    auto handed = ezu::hand_over_to_host({.host_name = host_name, .self_exe = self});
    const char* guard = std::getenv("EZU_REEXEC_GUARD");
    std::ofstream(out, std::ios::app) << "host guard=" << (guard ? guard : "-")
                                      << " outcome=" << outcome_name(handed.outcome) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string arg0 = std::filesystem::path(argv[0]).filename();
    if (arg0 != "platform_probe") return run_as_host(arg0);
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "fingerprint") {
        std::cout << ezu::device_fingerprint() << std::endl;
        return 0;
    }
    if (mode == "handover" && argc == 4) {
        auto handed = ezu::hand_over_to_host({.host_name = argv[3], .self_exe = argv[2]});
        std::cout << outcome_name(handed.outcome) << std::endl;
        return handed.outcome == ezu::HandoverOutcome::Started ? 0 : 1;
    }
    if ((mode == "instance" && argc == 5) || (mode == "instance-crash" && argc == 4)) {
        auto [post, rx] = ezu::make_stream_channel<ezu::InstanceEvent>({});
        auto claim = ezu::claim_single_instance(post, {.dir = argv[2], .name = argv[3]});
        if (std::holds_alternative<ezu::SecondCopy>(claim)) {
            std::cout << "second" << std::endl;
            return 0;
        }
        std::cout << "first" << std::endl;
        if (mode == "instance-crash") ::kill(::getpid(), SIGKILL);
        auto wait = std::chrono::milliseconds(std::atoi(argv[4]));
        auto got = rx.recv_for(wait);
        if (!std::holds_alternative<ezu::InstanceEvent>(got)) return 3;
        std::cout << "raised" << std::endl;
        return 0;
    }
    if (mode == "restart" && argc == 6) {
        const std::string log = argv[5];
        auto note = [&](const std::string& line) {
            std::ofstream(log, std::ios::app) << line << "\n";
        };
        auto [post, rx] = ezu::make_stream_channel<ezu::InstanceEvent>({});
        auto claim = ezu::claim_single_instance(
            post, {.dir = argv[2], .name = argv[3], .predecessor = ezu::restart_predecessor(true)});
        const int n = std::atoi(argv[4]);
        if (std::holds_alternative<ezu::SecondCopy>(claim)) {
            note("second " + std::to_string(n));
            return 0;
        }
        note("holder " + std::to_string(n));
        if (n > 0) {
            ezu::SpawnRequest next;
            next.program = std::filesystem::read_symlink("/proc/self/exe");
            next.args = {"restart", argv[2], argv[3], std::to_string(n - 1), log};
            next.env_set.push_back(ezu::restart_env_entry());
            if (!ezu::spawn_process(next)) return 4;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::_Exit(0);
        }
        auto got = rx.recv_for(std::chrono::seconds(30));
        note(std::holds_alternative<ezu::InstanceEvent>(got) ? "raised" : "not raised");
        return 0;
    }
    return 2;
}
