// The tray: made only when a StatusNotifier host is on the session bus, and
// never hanging on a missing or silent bus. With a host (a watcher of this
// test's own on a private bus) the menu's items reach the GUI queue.
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/base64.h"
#include "core/fs.h"
#include "platform/tray.h"
#include "support/private_session.h"
#include "support/test_files.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// A tray that must come up is given time for GTK's start beside other
// suites; the player's 3 s stays the program's own.
constexpr std::chrono::milliseconds kGtkStartOnALoadedMachine = 30s;

TEST(Tray, NoSessionBusMeansNoTrayAtOnce) {
    TempDir runtime;
    testing_support::ScopedEnv env;
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    // With the address variable gone, GIO falls back to a socket named bus in the runtime folder.
    // An empty folder here keeps the test off the real session bus of whoever runs it.
    env.set("XDG_RUNTIME_DIR", runtime.path().native());
    auto host = status_notifier_host_present();
    ASSERT_FALSE(host);
    // An error means the bus could not be asked at all. A bus that answers but has no host gives a
    // value holding false, as the private bus test below expects.
    EXPECT_EQ(host.error().kind(), ErrorKind::Unavailable);

    auto [post, rx] = make_stream_channel<TrayCommand>({});
    // The clock starts after the first probe, so the bound covers start_tray alone.
    auto started = std::chrono::steady_clock::now();
    auto tray = start_tray(post, {.icon_dir = runtime.path()});
    EXPECT_FALSE(tray);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(Tray, SilentBusIsGivenUpOnAfterTheTimeOut) {
    TempDir tmp;
    // A socket that takes connections into its backlog and never speaks.
    std::string path = (tmp.path() / "bus").native();
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the copied path stays terminated. A
    // longer path would be cut, and the socket would then sit at another name than the one put in
    // the environment.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing ever calls accept: the kernel completes a client's connect from the backlog, so the
    // client gets as far as waiting for the first reply. This is why Timeout is expected below,
    // not Unavailable.
    ASSERT_EQ(::listen(sock.get(), 4), 0);
    testing_support::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

    auto started = std::chrono::steady_clock::now();
    auto host = status_notifier_host_present(300ms);
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().kind(), ErrorKind::Timeout) << host.error().to_string();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Tray, PrivateBusWithoutWatcherHasNoHost) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::BusOnly);
    auto host = status_notifier_host_present();
    // The bus itself must answer here, so the false checked next means no host and not a failed
    // query.
    ASSERT_TRUE(host) << host.error().to_string();
    EXPECT_FALSE(*host);
    auto [post, rx] = make_stream_channel<TrayCommand>({});
    TempDir icons;
    EXPECT_FALSE(start_tray(post, {.icon_dir = icons.path()}));
}

// A StatusNotifier watcher of our own that says a host is registered and
// accepts every item.
class FakeWatcher {
public:
    // The thread starts in the body, once every member is built. loop_ and failed_ are declared
    // after thread_, so starting it in the initialiser list would let run() touch them too early.
    FakeWatcher() {
        thread_ = std::thread([this] { run(); });
    }
    ~FakeWatcher() {
        // Until run() has published its loop or given up there is nothing to quit, and the join
        // below would wait on a loop nobody ends.
        while (loop_.load() == nullptr && !failed_.load())
            std::this_thread::sleep_for(5ms);
        if (GMainLoop* loop = loop_.load()) g_main_loop_quit(loop);
        thread_.join();
    }

private:
    // GDBus checks incoming calls against this description before they reach on_call and on_get.
    // The types here and the variants on_get returns have to agree.
    static constexpr const char* kXml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "</interface></node>";

    // Both declared methods have no out arguments, so an empty reply fits either one. Some reply
    // must be sent, or the caller waits until its own time-out.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, GDBusMethodInvocation* inv, gpointer) {
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* name, GError**, gpointer) {
        if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // Only RegisteredStatusNotifierItems is left at this point. The explicit length 0 makes an
        // empty string array without reading the null pointer.
        return g_variant_new_strv(nullptr, 0);
    }

    void run() {
        GMainContext* ctx = g_main_context_new();
        // GDBus delivers calls to the context that is the thread's default at registration. The
        // push must come before the object is registered and the name requested, or their
        // callbacks would not run in the loop below.
        g_main_context_push_thread_default(ctx);
        GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // The setter is null because every property in kXml is read only.
        static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
        guint reg = 0;
        guint owner = 0;
        if (conn != nullptr && node != nullptr) {
            reg = g_dbus_connection_register_object(conn, "/StatusNotifierWatcher",
                                                    node->interfaces[0], &vtable, nullptr, nullptr,
                                                    nullptr);
            // The object is registered before the name is asked for, so a client that sees the
            // name finds the object already in place.
            owner = g_bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher",
                                                 G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                                 nullptr, nullptr);
        }
        // GDBus gives 0 for a refused registration, and reg also stays 0 when the connection or
        // the description is missing. One test covers all three.
        if (reg == 0) {
            failed_ = true;
        } else {
            GMainLoop* loop = g_main_loop_new(ctx, FALSE);
            loop_ = loop;
            g_main_loop_run(loop);
            g_main_loop_unref(loop);
            g_bus_unown_name(owner);
            g_dbus_connection_unregister_object(conn, reg);
        }
        if (node != nullptr) g_dbus_node_info_unref(node);
        if (conn != nullptr) g_object_unref(conn);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread thread_;
    // run() sets exactly one of loop_ and failed_, on its own thread, and the destructor polls
    // both from the test's thread.
    std::atomic<GMainLoop*> loop_{nullptr};
    std::atomic<bool> failed_{false};
};

// The watcher's name is taken asynchronously: wait for a host to be seen.
bool host_shows_up() {
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline;) {
        // An error counts as not yet, the same as a false answer. The deadline is checked only
        // between probes, so a slow last probe can run past 10 s.
        if (auto host = status_notifier_host_present(); host && *host) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(Tray, WithAHostTheMenuPostsItsCommandsInOrderAndWakes) {
    // GTK's own leaks in the child are silenced by the committed list of
    // third-party libraries, which the child must be told about.
    testing_support::ScopedEnv env;
    env.set("LSAN_OPTIONS", std::string("suppressions=") + EZU_TEST_SUPPORT + "/../lsan.supp");
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::BusOnly);
    FakeWatcher watcher;
    ASSERT_TRUE(host_shows_up()) << "the watcher never showed up";

    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "GTK needs a display";
    std::atomic<int> wakes{0};
    auto [post, rx] = make_stream_channel<TrayCommand>([&] { ++wakes; });
    TempDir icons;
    auto tray = start_tray(post, {.icon_dir = icons.path(),
                                  .icon_png = icons.path() / "missing.png",
                                  .timeout = kGtkStartOnALoadedMachine});
    ASSERT_TRUE(tray) << tray.error().to_string();
    // A missing icon file falls back to the drawn picture.
    EXPECT_TRUE(std::filesystem::exists(icons.path() / "ezu-tray-fallback.png"));

    ASSERT_TRUE(tray->activate(TrayCommand::ToTray));
    // Quit sits in the middle on purpose for the order check: Open must still arrive after it, so
    // activating Quit only posts a command.
    ASSERT_TRUE(tray->activate(TrayCommand::Quit));
    ASSERT_TRUE(tray->activate(TrayCommand::Open));
    for (TrayCommand want : {TrayCommand::ToTray, TrayCommand::Quit, TrayCommand::Open}) {
        auto got = rx.recv_for(5s);
        ASSERT_TRUE(std::holds_alternative<TrayCommand>(got));
        EXPECT_EQ(std::get<TrayCommand>(got), want);
    }
    EXPECT_EQ(wakes.load(), 3);
}

TEST(Tray, TheBuiltInIconIsWhatTheIndicatorShowsAndADamagedOneFallsBack) {
    testing_support::ScopedEnv env;
    env.set("LSAN_OPTIONS", std::string("suppressions=") + EZU_TEST_SUPPORT + "/../lsan.supp");
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::BusOnly);
    FakeWatcher watcher;
    ASSERT_TRUE(host_shows_up()) << "the watcher never showed up";
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "GTK needs a display";

    // A 1 x 1 PNG, and the same bytes cut short.
    const std::optional<std::string> png =
        base64_decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6"
                      "kgAAAABJRU5ErkJg"
                      "gg==");
    ASSERT_TRUE(png);
    // A whole picture is shown; one cut short (refused when the loader
    // closes) or bytes of no picture kind at all (refused while written)
    // leave the fallback.
    const struct {
        const char* name;
        // Any PNG opens with an 8-byte signature and a 25-byte header chunk, 33 bytes in all. The
        // 40 bytes kept below therefore still look like a PNG but stop before its picture data
        // ends.
        std::string bytes;
        bool shown;
    } cases[] = {
        {"whole", *png, true},
        {"cut short", png->substr(0, 40), false},
        {"no picture", std::string(4096, 'x'), false},
    };
    auto [post, rx] = make_stream_channel<TrayCommand>([] {});
    for (const auto& c : cases) {
        // A new folder each round keeps a file from the previous case from satisfying the checks.
        // It is declared before the tray, so the tray is destroyed first, while its icon folder
        // still exists.
        TempDir icons;
        auto tray = start_tray(post, {.icon_dir = icons.path(),
                                      .icon_bytes = {c.bytes.begin(), c.bytes.end()},
                                      .timeout = kGtkStartOnALoadedMachine});
        ASSERT_TRUE(tray) << c.name << ": " << tray.error().to_string();
        if (c.shown) {
            // The bytes must land in the file unchanged, not encoded anew.
            EXPECT_EQ(testing_support::read_file(icons.path() / "ezu-tray-icon.png"), c.bytes);
        }
        EXPECT_EQ(std::filesystem::exists(icons.path() / "ezu-tray-icon.png"), c.shown) << c.name;
        EXPECT_EQ(std::filesystem::exists(icons.path() / "ezu-tray-fallback.png"), !c.shown)
            << c.name;
    }
}

TEST(Tray, FallbackPictureIsARoundedGreenSquareWithADarkMark) {
    auto px = tray_fallback_icon_rgba();
    ASSERT_EQ(px.size(), size_t{kTrayFallbackSize} * kTrayFallbackSize * 4);
    struct Case {
        std::string_view name;
        int x, y;
        std::array<uint8_t, 4> want;
    };
    // The points bracket the shape. Pixel (0,0) is clear while (2,2) is green, so the rounded edge
    // passes between them. Column 11 is green at row 7, dark at 12 and green again at 24, so the
    // mark there lies within rows 8 to 23.
    const Case cases[] = {
        {"corner outside the rounding", 0, 0, {0, 0, 0, 0}},
        {"far corner outside the rounding", 31, 31, {0, 0, 0, 0}},
        {"edge middle", 0, 16, {131, 182, 92, 255}},
        {"inside the corner circle", 2, 2, {131, 182, 92, 255}},
        {"mark's stem", 11, 12, {10, 10, 10, 255}},
        {"above the mark's rows", 11, 7, {131, 182, 92, 255}},
        {"below the mark's rows", 11, 24, {131, 182, 92, 255}},
    };
    for (const auto& c : cases) {
        // Pixels run row by row, four bytes each. With a width of 32, the stem at (11,12) starts
        // at byte (12 * 32 + 11) * 4 = 1580.
        const uint8_t* p = &px[(size_t(c.y) * kTrayFallbackSize + size_t(c.x)) * 4];
        // The extra parentheses keep the commas inside the array from being read as separate macro
        // arguments.
        EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.want) << c.name;
    }
}

} // namespace
} // namespace ezu
