// The tray icon and its menu ("Открыть quorvel", a separator, "Свернуть в
// трей", "Выйти"). The icon lives on the process's GTK thread
// (platform/gtk_thread.h); a menu click posts its `TrayCommand` for the GUI
// thread, which acts on it between frames, Quit included (so a quit never
// cuts a frame, or a settings write, in half).
//
// Promises:
// - A tray is made only when a StatusNotifier host is on the session bus
//   (org.kde.StatusNotifierWatcher owned and its IsStatusNotifierHostRegistered
//   true). Without a session bus, a watcher or a host, or when GTK cannot
//   start, `start_tray` reports Unavailable within its time-out and the
//   caller runs without a tray (closing the window then minimises it).
// - Looking for the host never starts a bus (no auto-launch) and never waits
//   longer than its time-out, whatever the bus does.
// - Dropping the `Tray` removes the icon.
//
//     auto [post, tray_rx] = make_stream_channel<TrayCommand>(window.repaint_handle());
//     auto tray = start_tray(post, {.icon_png = icon_file});   // error: no tray
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/wake.h"
#include "platform/session_bus.h"

namespace ezu {

enum class TrayCommand : uint8_t { Open = 0, ToTray = 1, Quit = 2 };

inline constexpr std::string_view kTrayOpenLabel = "Открыть quorvel";
inline constexpr std::string_view kTrayToTrayLabel = "Свернуть в трей";
inline constexpr std::string_view kTrayQuitLabel = "Выйти";

// Whether a StatusNotifier host is registered on the session bus. Error
// (Unavailable) without a bus, Timeout when the bus does not answer in time.
Result<bool>
status_notifier_host_present(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The 32x32 picture used when the icon file cannot be used: RGBA rows, top
// first; a green square with rounded corners and a dark mark on it.
inline constexpr int kTrayFallbackSize = 32;
std::vector<uint8_t> tray_fallback_icon_rgba();

struct TrayOptions {
    // Where the fallback picture is written as a PNG. Empty: the
    // single-instance folder (platform/single_instance.h).
    std::filesystem::path icon_dir{};
    // The launcher's data folder, which the single-instance folder is
    // without a runtime folder.
    std::filesystem::path private_dir{};
    // The icon picture (PNG). Empty or unreadable: the built-in picture.
    std::filesystem::path icon_png{};
    // The program's built-in icon (PNG bytes), written beside the fallback
    // picture for the indicator. Empty or not decodable: the fallback.
    std::vector<uint8_t> icon_bytes{};
    std::string tooltip = "quorvel";
    // Bounds the host probe and each step on the GTK thread.
    std::chrono::milliseconds timeout{3000};
};

class Tray {
public:
    Tray(Tray&&) noexcept;
    Tray& operator=(Tray&&) noexcept;
    ~Tray();

    // What a click on the command's menu item does (the item's own signal
    // runs on the GTK thread): for the scripted driver and tests.
    Result<void> activate(TrayCommand command) const;

    struct State;

private:
    friend Result<Tray> start_tray(StreamSender<TrayCommand>, TrayOptions);
    explicit Tray(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Looks for a host, then builds the icon and the menu on the GTK thread.
// Every failure is logged once ("tray: ...") and returned.
Result<Tray> start_tray(StreamSender<TrayCommand> post, TrayOptions options = {});

} // namespace ezu
