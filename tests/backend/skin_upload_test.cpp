// Uploading skins and capes: the picked file read once and checked before
// anything is sent, the multipart request the test service takes apart, its
// refusals worded by their status, and the pictures served back.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend/skins.h"
#include "net_helpers.h"
#include "support/devservice.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::DevService;

// A PNG head (signature and IHDR of the given size) padded to `total` bytes:
// enough for the checks on both sides, which never decode the picture.
std::string png_head(uint32_t w, uint32_t h, size_t total = 64) {
    // The lengths are given explicitly because the pieces below contain zero bytes, where a plain
    // C string would end. The chunk length 13 covers width, height and the five bytes after them.
    std::string out("\x89PNG\r\n\x1a\n", 8);
    out += std::string("\0\0\0\x0d", 4) + "IHDR";
    // PNG stores numbers with the highest byte first, so 64 becomes 00 00 00 40.
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((v >> shift) & 0xff);
    out += std::string("\x08\x06\0\0\0", 5);
    // The head is 29 bytes and is never cut: a smaller total leaves it whole. The zeros stand
    // where the chunk's checksum would be, so a real decoder would not accept the result.
    out.resize(std::max(total, out.size()), '\0');
    return out;
}

// Each test gets its own home folder, service and signed-in user, so uploads and logged requests
// of one test are not seen by another.
class SkinUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        token = service.add_user("skinner", "pw");
        ASSERT_FALSE(token.empty());
    }
    // A file of the same name is replaced, which lets a table reuse one path. The stream is a
    // temporary and closes at the end of its statement, so the bytes are written out before the
    // path is returned.
    fs::path write(std::string_view name, const std::string& bytes) {
        const fs::path p = home.root() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    testing_support::TestHome home;
    DevService service;
    std::string token;
    const http::Client client = testing_support::client_of(http::family::skins());
};

TEST_F(SkinUploadTest, ThePickedFileIsCheckedBeforeAnythingIsSent) {
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string skin_error; // empty: passes
        std::string cape_error;
    };
    // Long enough that the size cannot be the reason for the refusal; just the missing signature
    // is.
    const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(2000, 'j');
    const std::string wrong_cape = "нужен PNG 64×32 (или 128×64, 256×128, 512×256), а тут ";
    // Width and height end at byte 24 (8 signature, 4 length, 4 type, 4 + 4 size), so 23 bytes are
    // too few and 24 are enough. A cape must have one of the four listed sizes: 96x48 has the
    // right proportions and is still refused, while the skin check lets it pass.
    const Case cases[] = {
        {"exactly 64 KiB", png_head(64, 32, 65536), "", ""},
        {"one byte more, no PNG either", std::string(65537, 'x'), "файл больше 64 КБ",
         "файл больше 64 КБ"},
        {"23 bytes of a PNG head", png_head(64, 32).substr(0, 23), "это не PNG", "это не PNG"},
        {"24 bytes with the signature", png_head(64, 32).substr(0, 24), "", ""},
        {"a JPEG named .png", jpeg, "это не PNG", "это не PNG"},
        {"a 64x64 skin as a cape", png_head(64, 64), "", wrong_cape + "64×64"},
        {"1024x512", png_head(1024, 512), "", wrong_cape + "1024×512"},
        {"96x48", png_head(96, 48), "", wrong_cape + "96×48"},
        {"512x256", png_head(512, 256, 60000), "", ""},
    };
    for (const Case& c : cases) {
        const fs::path p = write("picked.png", c.bytes);
        auto read = read_picked_file(p);
        // The oversized row ends at the reading and never gets to the two checks. Since it is no
        // PNG either, its message shows that the size is judged first.
        if (c.bytes.size() > kTextureFileMax) {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().to_string(), "файл больше 64 КБ") << c.name;
            // Errors found on this side reach the player word for word; refusals by the service
            // are reworded by their status.
            EXPECT_EQ(upload_failure_text(read.error()), "файл больше 64 КБ") << c.name;
            continue;
        }
        ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
        EXPECT_EQ(*read, c.bytes) << c.name;
        auto skin = check_skin_file(*read);
        EXPECT_EQ(skin ? "" : skin.error().to_string(), c.skin_error) << c.name;
        auto cape = check_cape_file(*read);
        EXPECT_EQ(cape ? "" : cape.error().to_string(), c.cape_error) << c.name;
        if (!cape) {
            EXPECT_EQ(upload_failure_text(cape.error()), c.cape_error) << c.name;
        }
    }
    // Nothing here reaches the service.
    EXPECT_TRUE(service.requests("POST", "/api/skins/upload").empty());
}

TEST_F(SkinUploadTest, AFileThatIsNoRegularFileOrIsMissingIsRefused) {
    EXPECT_FALSE(read_picked_file(home.root()));
    auto missing = read_picked_file(home.root() / "nothing.png");
    ASSERT_FALSE(missing);
    // The system's error number stays on the error, so a caller can tell a missing file from one
    // of the wrong kind.
    EXPECT_EQ(missing.error().sys_errno(), ENOENT);
}

TEST_F(SkinUploadTest, AFifoOrADeviceIsRefusedWithoutWaiting) {
    // Without a writer a FIFO blocks a plain open(2) for good; the reading
    // runs on a thread of its own so that a wait fails the test instead of
    // holding it, and a writer is opened afterwards to let it go.
    const fs::path fifo = home.root() / "skin.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = home.root() / "link.png";
    // The link leads to the same FIFO, so the kind that counts is that of the file it points to
    // and not of the link.
    fs::create_symlink(fifo, link);
    struct Case {
        std::string_view name;
        fs::path path;
    };
    // Each row would go wrong differently if it were simply read: the FIFO blocks on opening,
    // /dev/zero never reaches an end, and /dev/null looks like an empty file.
    const Case cases[] = {
        {"a FIFO without a writer", fifo}, {"a link to that FIFO", link},
        {"a folder", home.root()},         {"an endless device", "/dev/zero"},
        {"an empty device", "/dev/null"},
    };
    for (const Case& c : cases) {
        std::promise<Result<std::string>> done;
        auto answer = done.get_future();
        std::thread reader([&] { done.set_value(read_picked_file(c.path)); });
        const bool answered =
            answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!answered) {
            // Opening the writing end releases a reader stuck in open(2), and closing it at once
            // gives that reader an end of file. O_NONBLOCK makes this open fail instead of waiting
            // when no reader is there.
            const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (unblock >= 0) ::close(unblock);
        }
        // The join has to come before the ASSERT below, which leaves the function on failure:
        // destroying a thread that was not joined ends the whole program. The lambda also refers
        // to locals of this loop round.
        reader.join();
        ASSERT_TRUE(answered) << c.name << ": the read waited";
        auto read = answer.get();
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().to_string(), "это не файл") << c.name;
        // What the player reads after "Ошибка: " and "Не удалось: ".
        EXPECT_EQ(upload_failure_text(read.error()), "это не файл") << c.name;
    }
}

TEST_F(SkinUploadTest, AFileWhoseBytesDoNotMatchItsCheckedSizeIsRefused) {
    // A file of /proc is a regular file that says it is empty and then
    // delivers bytes: exactly a file that grew after its size was checked.
    auto read = read_picked_file("/proc/self/status");
    // Returning the bytes that came would hand the caller more than the size that was checked
    // against the limit.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), "файл изменился при чтении");
    EXPECT_EQ(upload_failure_text(read.error()), "файл изменился при чтении");
}

TEST_F(SkinUploadTest, ASkinUploadIsMultipartAndComesBackAsItsPicture) {
    const std::string png = png_head(64, 64, 300);
    // The two slashes at the end of the base must not reach the request; the target compared below
    // has a single one.
    auto skin = upload_skin(client, service.base_url() + "//", token, "slim", png, {});
    ASSERT_TRUE(skin) << skin.error().to_string();
    EXPECT_EQ(skin->model, "slim");
    EXPECT_EQ(skin->width, 64);
    EXPECT_EQ(skin->height, 64);
    EXPECT_GT(skin->uploaded_at, 0);

    auto seen = service.requests("POST", "/api/skins/upload");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["target"], "/api/skins/upload");
    EXPECT_EQ(seen[0]["headers"].value("authorization", ""), "Bearer " + token);
    // rfind with position 0 looks just at the start, so this is a prefix test; the boundary itself
    // is left open.
    EXPECT_EQ(
        seen[0]["headers"].value("content-type", "").rfind("multipart/form-data; boundary=", 0),
        0u);
    // upload_skin gets bytes and no path, so the part's file name is a fixed "skin.png" and the
    // name of the player's file is not sent.
    const auto& parts = seen[0]["parts"];
    ASSERT_EQ(parts.size(), 2u) << parts.dump();
    EXPECT_EQ(parts[0]["name"], "model");
    EXPECT_EQ(parts[0]["value"], "slim");
    EXPECT_EQ(parts[1]["name"], "skin");
    EXPECT_EQ(parts[1]["filename"], "skin.png");
    EXPECT_EQ(parts[1]["content_type"], "image/png");
    EXPECT_EQ(parts[1]["size"], png.size());

    // The picture is served back under the account's uuid.
    auto info = fetch_skin_info(client, service.base_url(), token, {});
    // Two layers are checked: the request succeeded, and the account has a skin at all.
    ASSERT_TRUE(info && *info);
    EXPECT_EQ((*info)->uploaded_at, skin->uploaded_at);
    // Just the path of the returned address is used and put behind the test service's base, so the
    // picture is fetched from there whatever host the address names. Without "/textures/" in it,
    // substr would throw.
    const std::string path = skin->url.substr(skin->url.find("/textures/"));
    auto picture = client.send(http::Request::get(service.base_url() + path));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status(), 200);
    EXPECT_EQ(picture->read_all(1 << 20).value_or(""), png);

    // A second upload gets a newer version.
    auto again = upload_skin(client, service.base_url(), token, "classic", png, {});
    ASSERT_TRUE(again);
    // The picture is the same, yet the number must grow strictly, so it marks the upload and not
    // the content.
    EXPECT_GT(again->uploaded_at, skin->uploaded_at);
}

TEST_F(SkinUploadTest, RefusalsCarryTheirStatusAndAreWordedByIt) {
    struct Case {
        std::string_view name;
        nlohmann::json fault;
        std::string raw;
        std::optional<int> status;
    };
    // A 200 whose body lacks a field is a failure too, but it carries no HTTP status, since the
    // service did not refuse anything.
    const Case cases[] = {
        {"413 with a body", {{"status", 413}, {"body", "too big"}}, "backend 413: too big", 413},
        {"401", {{"status", 401}, {"body", ""}}, "backend 401: ", 401},
        {"500", {{"status", 500}, {"body", "oops"}}, "backend 500: oops", 500},
        {"200 without uploaded_at",
         {{"status", 200}, {"body", R"({"model":"classic","width":64,"height":64,"url":""})"}},
         "parse: missing field `uploaded_at`",
         std::nullopt},
    };
    std::set<std::string> worded;
    for (const Case& c : cases) {
        nlohmann::json fault = c.fault;
        fault["path"] = "/api/skins/upload";
        // The fault is used up by this one upload, so the next row and the calls after the loop do
        // not meet it.
        fault["times"] = 1;
        service.fault(fault);
        auto skin = upload_skin(client, service.base_url(), token, "classic", png_head(64, 64), {});
        ASSERT_FALSE(skin) << c.name;
        // A parse failure names the reader's error, then the body as it came.
        EXPECT_TRUE(skin.error().to_string().starts_with(c.raw))
            << c.name << ": " << skin.error().to_string();
        if (!c.status) {
            EXPECT_TRUE(skin.error().to_string().ends_with(
                R"(; body={"model":"classic","width":64,"height":64,"url":""})"));
        }
        EXPECT_EQ(skin.error().http_status(), c.status) << c.name;
        worded.insert(upload_failure_text(skin.error()));
    }
    // Each status reads differently: the failure is not one text for all.
    EXPECT_EQ(worded.size(), std::size(cases)) << ::testing::PrintToString(worded);

    // The service itself refuses what the launcher would not send.
    auto too_big =
        upload_skin(client, service.base_url(), token, "classic", png_head(64, 64, 70000), {});
    // upload_skin sends these bytes without judging them: 70000 is over the file limit and the
    // refusal comes back as the service's 413. Whoever calls it has to run the file checks first.
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().http_status(), 413);
    auto wrong_size =
        upload_skin(client, service.base_url(), token, "classic", png_head(32, 32), {});
    ASSERT_FALSE(wrong_size);
    EXPECT_EQ(wrong_size.error().http_status(), 400);
}

TEST_F(SkinUploadTest, CapeUploadAndRemovalAnswerWithTheFreshState) {
    const std::string png = png_head(64, 32, 500);
    auto cape = upload_cape(client, service.base_url(), token, png, {});
    ASSERT_TRUE(cape) << cape.error().to_string();
    EXPECT_TRUE(cape->has_cape);
    EXPECT_EQ(cape->width, 64);
    EXPECT_EQ(cape->height, 32);
    auto seen = service.requests("POST", "/api/cape/upload");
    ASSERT_EQ(seen.size(), 1u);
    // A cape has no model, so the picture is the request's single part.
    ASSERT_EQ(seen[0]["parts"].size(), 1u);
    EXPECT_EQ(seen[0]["parts"][0]["name"], "cape");
    EXPECT_EQ(seen[0]["parts"][0]["filename"], "cape.png");
    EXPECT_EQ(seen[0]["parts"][0]["content_type"], "image/png");

    auto gone = delete_cape(client, service.base_url(), token, {});
    ASSERT_TRUE(gone) << gone.error().to_string();
    EXPECT_FALSE(gone->has_cape);
    EXPECT_EQ(service.requests("DELETE", "/api/cape/me").size(), 1u);

    // A refusal is the service's error text, else "HTTP {}".
    auto again = delete_cape(client, service.base_url(), token, {});
    // The cape went with the first removal, so the second one is a real refusal by the service and
    // its own text is shown unchanged.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "Плащ не загружен");
    service.fault({{"path", "/api/cape/upload"}, {"status", 502}, {"body", ""}, {"times", 1}});
    auto refused = upload_cape(client, service.base_url(), token, png, {});
    ASSERT_FALSE(refused);
    // The empty body leaves no text to show, so the status stands in for it. Skin uploads word
    // their raw error differently, as "backend 500: " and the body.
    EXPECT_EQ(refused.error().to_string(), "HTTP 502");
    EXPECT_EQ(refused.error().http_status(), 502);
}

} // namespace
} // namespace ezu
