// The device fingerprint: which facts of a machine go in, and that the same
// machine gives the same fingerprint in every run and every process.
#include <fstream>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "platform/run_capture.h"
#include "platform/sysinfo.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A machine laid out under a folder: two physical disks listed out of
// order, a virtual disk, a virtual interface first by name, a physical one
// with a zero address, then the physical one that counts; a root file
// system on a partition with a UUID.
void make_machine(const fs::path& r) {
    put(r / "proc/sys/kernel/hostname", "box\n");
    put(r / "etc/os-release", "PRETTY_NAME=\"Debian\"\nID=debian\nVERSION_ID=\"12\"\n");
    put(r / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    put(r / "sys/class/dmi/id/sys_vendor", "Maker\n");
    put(r / "sys/class/dmi/id/product_name", "  Model 7 \n");
    put(r / "sys/class/dmi/id/board_name", "\n");
    for (auto [name, model, sectors] : {std::tuple{"sdb", "Data", "1"}, {"nvme0n1", "Fast", "2"}}) {
        put(r / "sys/block" / name / "size", std::string(sectors) + "\n");
        put(r / "sys/block" / name / "device" / "model", std::string(model) + "  \n");
    }
    put(r / "sys/block/loop0/size", "8\n");
    fs::create_directories(r / "sys/class/net/aa-virtual");
    put(r / "sys/class/net/aa-virtual/address", "02:00:00:00:00:01\n");
    put(r / "sys/class/net/eth0/address", "00:00:00:00:00:00\n");
    fs::create_directories(r / "sys/class/net/eth0/device");
    put(r / "sys/class/net/eth1/address", "0a:1b:2c:3d:4e:5f\n");
    fs::create_directories(r / "sys/class/net/eth1/device");
    put(r / "proc/self/mountinfo", "22 1 259:2 / / rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
                                   "23 22 0:5 / /dev rw - devtmpfs udev rw\n");
    put(r / "sys/dev/block/259:2/uevent", "MAJOR=259\nMINOR=2\nDEVNAME=nvme0n1p2\n");
    fs::create_directories(r / "dev/disk/by-uuid");
    fs::create_symlink("../../nvme0n1p1", r / "dev/disk/by-uuid/1111-aaaa");
    fs::create_symlink("../../nvme0n1p2", r / "dev/disk/by-uuid/5e1c-77ab");
}

TEST(Fingerprint, LinesTakeThePhysicalFactsInAFixedOrder) {
    TempDir tmp;
    make_machine(tmp.path());
    auto lines = fingerprint_lines(collect_fingerprint_inputs(tmp.path()));
    const std::vector<std::string> want = {
        "host=box",
        "os=Linux",
        "kernel=debian 12",
        "dmi=sys_vendor=Maker",
        "dmi=product_name=Model 7",
        // Sorted byte by byte, whatever order the kernel lists them in.
        "disk=Data|512",
        "disk=Fast|1024",
        "mac=0A:1B:2C:3D:4E:5F",
        "volserial=5E1C-77AB",
        "machineguid=0123456789abcdef0123456789abcdef",
    };
    EXPECT_EQ(lines, want);
}

TEST(Fingerprint, MissingFactsDropTheirLinesButAFingerprintIsStillMade) {
    TempDir tmp;
    auto in = collect_fingerprint_inputs(tmp.path());
    EXPECT_EQ(fingerprint_lines(in), (std::vector<std::string>{"host=", "os=Linux", "kernel="}));
    EXPECT_EQ(fingerprint_of(in).size(), 64u);

    // One changed fact changes the fingerprint.
    make_machine(tmp.path());
    auto before = fingerprint_of(collect_fingerprint_inputs(tmp.path()));
    put(tmp.path() / "sys/block/sdc/size", "4\n");
    fs::create_directories(tmp.path() / "sys/block/sdc/device");
    EXPECT_NE(fingerprint_of(collect_fingerprint_inputs(tmp.path())), before);
}

TEST(Fingerprint, ThisMachineGivesTheSameInEveryRunAndProcess) {
    std::string here = device_fingerprint();
    ASSERT_EQ(here.size(), 64u);
    EXPECT_EQ(here.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(device_fingerprint(), here);
    for (int i = 0; i < 2; ++i) {
        SpawnRequest req;
        req.program = EZU_PLATFORM_PROBE;
        req.args = {"fingerprint"};
        auto run = run_and_capture(req, 20s);
        ASSERT_TRUE(run) << run.error().to_string();
        EXPECT_EQ(run->out, here + "\n") << run->err;
    }
}

} // namespace
} // namespace ezu
