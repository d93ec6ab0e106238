// The device fingerprint: a SHA-256 over facts of this machine that stay the
// same from one start to the next, read directly from /proc, /sys and /etc.
// The service keeps it as the device's hardware id, so it must not depend
// on who runs the launcher, on the order the kernel lists things in or on
// anything that changes while the machine runs.
//
// Lines, in this order, joined by "\n" (none after the last):
//   host={kernel host name}            empty when unreadable
//   os=Linux
//   kernel={ID} {VERSION_ID} of /etc/os-release (not the kernel release,
//          which changes with every kernel update); empty when unreadable
//   dmi={field}={value}                for the world-readable DMI fields
//          sys_vendor, product_name, product_family, board_vendor,
//          board_name that are present and not blank (root-only fields such
//          as serials are never read, so root and a user get one answer)
//   disk={model}|{bytes}               one per physical disk (a block device
//          with a device link), sorted byte by byte
//   mac={AA:BB:CC:DD:EE:FF}            the first physical interface (with a
//          device link) by name whose address is not all zeros; absent
//          without one
//   volserial={UUID}                   the root file system's UUID (upper
//          case); absent when the root has no block device or no UUID
//   machineguid={/etc/machine-id}      absent when unreadable or empty
//
//     std::string hwid = device_fingerprint();   // 64 lower-case hex characters
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ezu {

struct FingerprintInputs {
    std::string host;
    std::string os_build;
    std::vector<std::pair<std::string, std::string>> dmi;
    std::vector<std::string> disks; // "{model}|{bytes}", sorted
    std::optional<std::string> mac;
    std::optional<std::string> root_fs_uuid;
    std::optional<std::string> machine_id;
};

// Reads the inputs below `root` ("/" for this machine; a test gives a
// folder laid out the same way). Nothing here fails: an unreadable fact is
// empty or absent.
FingerprintInputs collect_fingerprint_inputs(const std::filesystem::path& root = "/");

std::vector<std::string> fingerprint_lines(const FingerprintInputs& inputs);

// Lower-case hex SHA-256 of the lines.
std::string fingerprint_of(const FingerprintInputs& inputs);

// This machine's fingerprint.
std::string device_fingerprint();

// The machine's physical memory in bytes; none when the system does not
// tell it.
std::optional<uint64_t> physical_memory_bytes();

} // namespace ezu
