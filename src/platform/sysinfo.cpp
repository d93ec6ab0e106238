/*
 * Gathers facts about the machine from files below a given root and hashes them into one
 * identifier. collect_fingerprint_inputs calls the readers, which turn missing or unreadable files
 * into empty or absent values; fingerprint_lines puts the facts in a fixed order, and
 * fingerprint_of joins and hashes them. A change to a key, the order, the trimming or the letter
 * case gives the same machine another identifier. physical_memory_bytes stands apart and does not
 * enter the hash.
 */
#include "platform/sysinfo.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/sha256.h"
#include "core/text.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// Every file read here is a one-line kernel attribute or a short text.
constexpr size_t kCap = 64 * 1024;

std::optional<std::string> read_trimmed(const fs::path& path) {
    auto text = read_file_capped(path, kCap);
    if (!text) return std::nullopt;
    return std::string(trim_ascii(*text));
}

// Joining an absolute path with / would discard root, so the leading slash is dropped first: root
// "/tmp/t" and "/sys/block" give "/tmp/t/sys/block".
fs::path under(const fs::path& root, std::string_view absolute) {
    return root / fs::path(absolute).relative_path();
}

// Directory order is unspecified, so the names are sorted to let callers pick the same first match
// each time. A folder that cannot be opened gives an empty list.
std::vector<std::string> sorted_entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks at the link itself, so a "device" link whose target is missing still counts. Virtual
// entries such as the loopback interface have no such link and are passed over.
bool has_device_link(const fs::path& entry) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(entry / "device", ec)) && !ec;
}

// Joins two os-release values: ID=debian and VERSION_ID="12" give "debian 12". If only ID is
// present the space stays, as in "arch ", and it is part of what gets hashed. A repeated key takes
// its last value.
std::string os_build(const fs::path& root) {
    auto text = read_file_capped(under(root, "/etc/os-release"), kCap);
    if (!text) return {};
    std::string id;
    std::string version;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = trim_ascii(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);
        // The length test keeps a lone quote as it is, since its first and last characters are the
        // same one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (key == "ID") id = value;
        if (key == "VERSION_ID") version = value;
    }
    if (id.empty() && version.empty()) return {};
    return id + " " + version;
}

std::optional<std::string> first_physical_mac(const fs::path& root) {
    fs::path net = under(root, "/sys/class/net");
    for (const auto& name : sorted_entries(net)) {
        if (!has_device_link(net / name)) continue;
        auto addr = read_trimmed(net / name / "address");
        // Six pairs of hex digits and five colons make 17 characters; addresses of another length
        // are skipped.
        if (!addr || addr->size() != 17) continue;
        if (std::all_of(addr->begin(), addr->end(), [](char c) { return c == '0' || c == ':'; }))
            continue;
        std::string upper = *addr;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }
    return std::nullopt;
}

std::vector<std::string> physical_disks(const fs::path& root) {
    fs::path block = under(root, "/sys/block");
    std::vector<std::string> out;
    for (const auto& name : sorted_entries(block)) {
        if (!has_device_link(block / name)) continue;
        auto sectors = read_trimmed(block / name / "size");
        // The empty case needs its own test because all_of is true for an empty range. The digit
        // test keeps out signs and trailing text that stoull would accept.
        if (!sectors || sectors->empty() ||
            !std::all_of(sectors->begin(), sectors->end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        uint64_t bytes = 0;
        try {
            // The kernel gives this size in units of 512 bytes whatever the disk's own block size:
            // 1000215216 becomes 512110190592 bytes. A number too large for stoull throws, and the
            // disk is skipped.
            bytes = std::stoull(*sectors) * 512;
        } catch (...) {
            continue;
        }
        std::string model = read_trimmed(block / name / "device" / "model").value_or("");
        out.push_back(fmt::format("{}|{}", model, bytes));
    }
    // The loop went by device name, which can change between starts. Sorting the finished strings
    // removes that dependence, and two identical disks keep two entries.
    std::sort(out.begin(), out.end());
    return out;
}

// The root mount's device number from mountinfo ("maj:min" in field 3 of
// the line whose mount point, field 5, is "/").
std::optional<std::string> root_device(const fs::path& root) {
    auto text = read_file_capped(under(root, "/proc/self/mountinfo"), 4 * 1024 * 1024);
    if (!text) return std::nullopt;
    std::optional<std::string> found;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        std::vector<std::string_view> fields;
        size_t pos = 0;
        while (pos < line.size() && fields.size() < 5) {
            size_t sp = line.find(' ', pos);
            // Without a further space sp is npos, and substr cuts the oversized length to the end
            // of the line. For "29 1 8:2 / / rw" the third field is "8:2" and the fifth "/".
            fields.push_back(line.substr(pos, sp - pos));
            if (sp == std::string_view::npos) break;
            pos = sp + 1;
        }
        // The last mount on "/" is the one in effect.
        if (fields.size() == 5 && fields[4] == "/") found = std::string(fields[2]);
    }
    return found;
}

std::optional<std::string> root_fs_uuid(const fs::path& root) {
    auto dev = root_device(root);
    // Major number 0 marks file systems without a block device of their own, such as tmpfs or
    // overlay, so there is no device to look up.
    if (!dev || dev->starts_with("0:")) return std::nullopt;
    auto uevent = read_file_capped(under(root, "/sys/dev/block") / *dev / "uevent", kCap);
    if (!uevent) return std::nullopt;
    std::string devname;
    std::string_view rest = *uevent;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.starts_with("DEVNAME=")) devname = line.substr(8);
    }
    if (devname.empty()) return std::nullopt;
    fs::path by_uuid = under(root, "/dev/disk/by-uuid");
    for (const auto& uuid : sorted_entries(by_uuid)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(by_uuid / uuid, ec);
        // Only the last path parts are compared, because the link target is usually relative:
        // "../../sda2" matches the DEVNAME "sda2".
        if (ec || target.filename() != fs::path(devname).filename()) continue;
        std::string upper = uuid;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }
    return std::nullopt;
}

} // namespace

FingerprintInputs collect_fingerprint_inputs(const fs::path& root) {
    FingerprintInputs in;
    in.host = read_trimmed(under(root, "/proc/sys/kernel/hostname")).value_or("");
    in.os_build = os_build(root);
    fs::path dmi = under(root, "/sys/class/dmi/id");
    for (const char* field :
         {"sys_vendor", "product_name", "product_family", "board_vendor", "board_name"}) {
        auto value = read_trimmed(dmi / field);
        if (value && !value->empty()) in.dmi.emplace_back(field, *value);
    }
    in.disks = physical_disks(root);
    in.mac = first_physical_mac(root);
    in.root_fs_uuid = root_fs_uuid(root);
    auto id = read_trimmed(under(root, "/etc/machine-id"));
    if (id && !id->empty()) in.machine_id = *id;
    return in;
}

std::vector<std::string> fingerprint_lines(const FingerprintInputs& in) {
    std::vector<std::string> lines;
    lines.push_back("host=" + in.host);
    lines.push_back("os=Linux");
    lines.push_back("kernel=" + in.os_build);
    for (const auto& [field, value] : in.dmi)
        lines.push_back(fmt::format("dmi={}={}", field, value));
    // Sorted again on a copy, so that inputs filled in by hand give the same lines in whatever
    // order their disks come.
    std::vector<std::string> disks = in.disks;
    std::sort(disks.begin(), disks.end());
    for (const auto& d : disks)
        lines.push_back("disk=" + d);
    // An absent fact leaves out its whole line, while host and kernel keep theirs even when empty.
    if (in.mac) lines.push_back("mac=" + *in.mac);
    if (in.root_fs_uuid) lines.push_back("volserial=" + *in.root_fs_uuid);
    if (in.machine_id) lines.push_back("machineguid=" + *in.machine_id);
    return lines;
}

std::string fingerprint_of(const FingerprintInputs& inputs) {
    std::string text;
    for (const auto& line : fingerprint_lines(inputs)) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return sha256_hex(text);
}

std::string device_fingerprint() {
    return fingerprint_of(collect_fingerprint_inputs("/"));
}

std::optional<uint64_t> physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    // Both factors are widened before multiplying, so the product does not overflow where long has
    // 32 bits.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

} // namespace ezu
