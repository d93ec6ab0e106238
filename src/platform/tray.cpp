/*
 * Shows a tray icon with a three-item menu and turns clicks on it into commands on a channel.
 * start_tray first asks the session bus, from a separate thread, whether anything would display an
 * icon, and only then starts GTK and builds the menu and indicator there. The widgets sit in a
 * State shared between the Tray and the functions it hands to the GTK thread, and only those
 * functions touch them. Failures are logged and returned, so the program can go on without an
 * icon.
 */
#include "platform/tray.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/worker.h"
#include "platform/gtk_thread.h"
#include "platform/single_instance.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "tray: ";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Takes over the error: it is freed here, so the caller must not use it again. Null gives a stock
// text.
std::string take_gerror(GError* err) {
    std::string text = err != nullptr ? err->message : "unknown error";
    if (err != nullptr) g_error_free(err);
    return text;
}

// The probe itself, on a thread of its own: every call here may block on a
// bus that does not answer, so only the waiting side keeps the time-out.
Result<bool> probe_host(const std::string& address, int timeout_ms) {
    GError* err = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (conn == nullptr)
        return fail(fmt::format("session bus: {}", take_gerror(err)), ErrorKind::Unavailable);
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> hold(conn, g_object_unref);

    // Asking for an owner first makes a missing watcher a plain false, where reading its property
    // would be an error.
    GVariant* owned = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &err);
    if (owned == nullptr) return fail(fmt::format("NameHasOwner: {}", take_gerror(err)));
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (has_owner == FALSE) return false;

    // NO_AUTO_START keeps the bus from launching a watcher if the owner has gone since the check
    // above.
    GVariant* prop = g_dbus_connection_call_sync(
        conn, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &err);
    if (prop == nullptr)
        return fail(fmt::format("IsStatusNotifierHostRegistered: {}", take_gerror(err)));
    GVariant* inner = nullptr;
    g_variant_get(prop, "(v)", &inner);
    // The property comes wrapped in a variant of any type; the type is checked because
    // g_variant_get_boolean may be called only on a boolean.
    bool registered = inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) &&
                      g_variant_get_boolean(inner) != FALSE;
    if (inner != nullptr) g_variant_unref(inner);
    g_variant_unref(prop);
    return registered;
}

// Where the probe thread leaves its answer. Both sides hold it by shared_ptr, so a probe that ends
// after the caller gave up still writes to live memory.
struct ProbeSlot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<bool>> result;
};

} // namespace

Result<bool> status_notifier_host_present(std::chrono::milliseconds timeout) {
    std::string address = TRY(session_bus_address());
    auto slot = std::make_shared<ProbeSlot>();
    // The limit applies to each bus call of the probe, and connecting has none, so the probe may
    // outlive the wait below. A zero or negative time-out becomes 1 ms, as GDBus reads -1 as its
    // own default.
    int timeout_ms = static_cast<int>(std::max<int64_t>(1, timeout.count()));
    bool started = spawn_detached("ezu-tray-probe", [slot, address, timeout_ms] {
        auto r = probe_host(address, timeout_ms);
        {
            std::lock_guard lock(slot->mutex);
            slot->result.emplace(std::move(r));
        }
        slot->cv.notify_all();
    });
    if (!started) return fail("cannot start the tray probe");
    std::unique_lock lock(slot->mutex);
    if (!slot->cv.wait_for(lock, timeout, [&] { return slot->result.has_value(); }))
        return fail("the session bus did not answer in time", ErrorKind::Timeout);
    return std::move(*slot->result);
}

std::vector<uint8_t> tray_fallback_icon_rgba() {
    constexpr int n = kTrayFallbackSize;
    std::vector<uint8_t> px(size_t{n} * n * 4, 0);
    auto filled = [](int x, int y) {
        // Inside the square once each corner is rounded around its centre.
        int cx = std::clamp(x, 5, 26);
        int cy = std::clamp(y, 5, 26);
        // Between 5 and 26 the clamp changes nothing, so the edges stay straight. Near a corner
        // the distance to its centre counts: (0,0) is 5 and 5 away, 50 > 25, and stays out; (2,1)
        // is 3 and 4 away, 25, and is in.
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 25;
    };
    auto mark = [](int x, int y) {
        // A stem with three bars, over rows 8 to 23.
        if (y < 8 || y > 23) return false;
        bool stem = x >= 10 && x <= 12;
        bool bar = x >= 10 && x <= 21 &&
                   ((y >= 8 && y <= 10) || (y >= 14 && y <= 16) || (y >= 21 && y <= 23));
        return stem || bar;
    };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Pixels outside keep the zeros of the vector, which is full transparency.
            if (!filled(x, y)) continue;
            uint8_t* p = &px[(size_t(y) * n + size_t(x)) * 4];
            bool dark = mark(x, y);
            p[0] = dark ? 10 : 131;
            p[1] = dark ? 10 : 182;
            p[2] = dark ? 10 : 92;
            p[3] = 255;
        }
    }
    return px;
}

struct Tray::State {
    // GTK thread only.
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    // Indexed by the value of TrayCommand; the menu owns the items and these are plain pointers.
    std::array<GtkWidget*, 3> items{};
};

namespace {

struct ItemContext {
    StreamSender<TrayCommand> post;
    TrayCommand command;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* ctx = static_cast<ItemContext*>(data);
    if (!ctx->post.send(ctx->command))
        log_line(kTag, "menu click dropped: nobody takes tray commands any more");
}

// GLib calls this when the signal's closure goes away with its menu item, which makes it the one
// place that frees the context.
void free_item_context(gpointer data, GClosure*) {
    delete static_cast<ItemContext*>(data);
}

bool readable_file(const fs::path& p) {
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(p.c_str(), R_OK) == 0;
}

// GTK thread: the icon file the indicator shows. Empty when none can be had.
std::string icon_file(const TrayOptions& options) {
    if (readable_file(options.icon_png)) {
        GError* err = nullptr;
        // Decoded only to learn whether it is a picture; the indicator is given the path and not
        // the pixels.
        GdkPixbuf* probe = gdk_pixbuf_new_from_file(options.icon_png.c_str(), &err);
        if (probe != nullptr) {
            g_object_unref(probe);
            return options.icon_png.native();
        }
        log_line(kTag, fmt::format("icon {}: {}", options.icon_png.native(), take_gerror(err)));
    }
    fs::path dir = options.icon_dir;
    if (dir.empty()) {
        auto d = default_instance_dir(options.private_dir);
        if (!d) return {};
        dir = *d;
    }
    // The built-in picture, when it decodes, goes where the indicator can
    // read it by name.
    if (!options.icon_bytes.empty()) {
        GError* err = nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        const bool wrote = gdk_pixbuf_loader_write(loader, options.icon_bytes.data(),
                                                   options.icon_bytes.size(), &err) != FALSE;
        // Closed exactly once whatever the write did (a loader dropped open
        // complains); the first error is the one told.
        GError* close_err = nullptr;
        const bool closed = gdk_pixbuf_loader_close(loader, wrote ? &err : &close_err) != FALSE;
        if (close_err != nullptr) g_error_free(close_err);
        // A cut-off file may only fail at the close, so write, close and a pixbuf are all
        // required.
        const bool decoded = wrote && closed && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
        if (!decoded) log_line(kTag, fmt::format("built-in icon: {}", take_gerror(err)));
        g_object_unref(loader);
        if (decoded) {
            const fs::path out = dir / "ezu-tray-icon.png";
            auto written = write_atomic(
                out, std::string_view(reinterpret_cast<const char*>(options.icon_bytes.data()),
                                      options.icon_bytes.size()));
            if (written) return out.native();
            log_line(kTag, fmt::format("icon {}: {}", out.native(), written.error().to_string()));
        }
    }
    // gdk_pixbuf_new_from_data doesn't copy and gets no release function here, so the pixels must
    // outlive the pixbuf; the static also draws them just once.
    static const std::vector<uint8_t> pixels = tray_fallback_icon_rgba();
    GdkPixbuf* pb =
        gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayFallbackSize,
                                 kTrayFallbackSize, kTrayFallbackSize * 4, nullptr, nullptr);
    if (pb == nullptr) return {};
    fs::path out = dir / "ezu-tray-fallback.png";
    GError* err = nullptr;
    bool saved = gdk_pixbuf_save(pb, out.c_str(), "png", &err, nullptr) != FALSE;
    g_object_unref(pb);
    if (!saved) {
        log_line(kTag, fmt::format("icon {}: {}", out.native(), take_gerror(err)));
        return {};
    }
    return out.native();
}

} // namespace

Tray::Tray(std::shared_ptr<State> state) : state_(std::move(state)) {}
Tray::Tray(Tray&&) noexcept = default;
Tray& Tray::operator=(Tray&&) noexcept = default;

Tray::~Tray() {
    if (!state_) return;
    // The function holds its own share of the state, so it stays valid even if it runs after this
    // object is gone. The null checks let it clean up a tray that was only partly built.
    auto dropped = run_on_gtk_thread([s = state_] {
        if (s->indicator != nullptr) {
            app_indicator_set_status(s->indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(s->indicator);
            s->indicator = nullptr;
        }
        // Destroying the menu also destroys its items and frees their contexts; the unref gives
        // back the reference taken when it was built.
        if (s->menu != nullptr) {
            gtk_widget_destroy(s->menu);
            g_object_unref(s->menu);
            s->menu = nullptr;
        }
    });
    if (!dropped) log_line(kTag, fmt::format("remove icon: {}", dropped.error().to_string()));
}

// Emits the item's "activate" signal on the GTK thread, so the command takes the same way through
// on_item_activate as a click.
Result<void> Tray::activate(TrayCommand command) const {
    auto index = static_cast<size_t>(command);
    if (!state_ || index >= state_->items.size()) return fail("no such tray item");
    return run_on_gtk_thread([s = state_, index] {
        if (s->items[index] != nullptr) gtk_menu_item_activate(GTK_MENU_ITEM(s->items[index]));
    });
}

Result<Tray> start_tray(StreamSender<TrayCommand> post, TrayOptions options) {
    auto without = [](Error e) {
        log_line(kTag, fmt::format("{} - running without tray", e.to_string()));
        return std::unexpected(std::move(e));
    };
    // The host comes first: without one, GTK is not started for an icon nobody would show.
    auto host = status_notifier_host_present(options.timeout);
    if (!host) return without(std::move(host.error()));
    if (!*host)
        return without(Error("no StatusNotifier host on the session bus", ErrorKind::Unavailable));
    if (auto gtk = ensure_gtk_thread(options.timeout); !gtk) return without(gtk.error());

    auto state = std::make_shared<Tray::State>();
    // Shared because the function below may outlast this call on a time-out and still write to it.
    auto problem = std::make_shared<std::string>();
    auto built = run_on_gtk_thread(
        [s = state, problem, options, post] {
            std::string icon = icon_file(options);
            if (icon.empty()) {
                *problem = "failed to build icon";
                return;
            }
            s->menu = gtk_menu_new();
            // A new widget has a floating reference; sinking it makes this one ours, which the
            // Tray's destructor gives back.
            g_object_ref_sink(s->menu);
            // The order must match the values of TrayCommand, since activate uses the command as
            // the index into items: Quit is 2 and stands third.
            const std::array<std::pair<std::string_view, TrayCommand>, 3> entries = {{
                {kTrayOpenLabel, TrayCommand::Open},
                {kTrayToTrayLabel, TrayCommand::ToTray},
                {kTrayQuitLabel, TrayCommand::Quit},
            }};
            for (size_t i = 0; i < entries.size(); ++i) {
                GtkWidget* item =
                    gtk_menu_item_new_with_label(std::string(entries[i].first).c_str());
                g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                                      new ItemContext{post, entries[i].second}, free_item_context,
                                      static_cast<GConnectFlags>(0));
                gtk_menu_shell_append(GTK_MENU_SHELL(s->menu), item);
                s->items[i] = item;
                if (i == 0)
                    gtk_menu_shell_append(GTK_MENU_SHELL(s->menu), gtk_separator_menu_item_new());
            }
            gtk_widget_show_all(s->menu);
            s->indicator = app_indicator_new("ezu-launcher", icon.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            if (s->indicator == nullptr) {
                *problem = "the indicator could not be made";
                return;
            }
            app_indicator_set_title(s->indicator, options.tooltip.c_str());
            app_indicator_set_menu(s->indicator, GTK_MENU(s->menu));
            // An indicator starts passive and hidden; it becomes active last, with title and menu
            // in place.
            app_indicator_set_status(s->indicator, APP_INDICATOR_STATUS_ACTIVE);
        },
        options.timeout);
    // The function may still run after a time-out; it holds only shared
    // state and copies, and dropping `tray` removes whatever it made.
    Tray tray(state);
    if (!built) return without(built.error());
    // Read only after built is good: after a time-out the GTK thread could still be writing the
    // text.
    if (!problem->empty()) return without(Error(*problem, ErrorKind::Unavailable));
    return tray;
}

} // namespace ezu
