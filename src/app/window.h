// What the application object asks of its window: show it, hide it, put it
// in front, minimise it, size it, repaint it now or after a delay, and the
// GUI clock. The state update runs against this alone, so it runs the same
// with the real window and without one; `HeadlessWindow` is the one used
// by the command line and the tests, and keeps what was asked of it.
//
// The repaint request and the repaint handle are safe from any thread; a
// handle stays valid after the window is gone (it then asks for nothing).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/wake.h"

namespace ezu::app {

// Where the window goes: this inner size (minimum 1 x 1, no maximum),
// centred on its monitor (on an unknown one, as on 1920 x 1080), or in its
// top right corner where the compact in-game window stands.
struct WindowPlacement {
    enum class Anchor { Centre, TopRight };
    int width = 0;
    int height = 0;
    bool resizable = true;
    // Kept above other windows (the window manager's "above" state).
    bool on_top = false;
    // The smallest inner size the window manager may give it.
    int min_width = 1;
    int min_height = 1;
    Anchor anchor = Anchor::Centre;
    bool operator==(const WindowPlacement&) const = default;
};

class WindowPort {
public:
    virtual ~WindowPort() = default;

    // Restores, shows and brings the window to the front.
    virtual void show() = 0;
    // Hides the window (to the tray).
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void focus() = 0;
    // Inner size in points.
    virtual void resize(float width, float height) = 0;
    // The inner size in points now; none when the window cannot tell.
    virtual std::optional<std::pair<float, float>> inner_size() = 0;
    virtual void place(const WindowPlacement& placement) = 0;
    // Whether a tray icon exists to bring a hidden window back.
    virtual bool has_tray() const = 0;

    // Any thread.
    virtual void request_repaint() = 0;
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
    // For workers: calls request_repaint while the window lives.
    virtual Wake repaint_handle() = 0;

    // The GUI clock: monotonic seconds.
    virtual double gui_time() = 0;

    // For the frame driver: the earliest repaint asked for on the GUI
    // thread since the last take (now for an immediate one); none when
    // only a wake is awaited. Resets it.
    virtual std::optional<std::chrono::steady_clock::time_point> take_repaint_due() = 0;
};

// The window of the command line and the tests: no pixels, only the state
// a window would be in and the earliest repaint asked for.
class HeadlessWindow final : public WindowPort {
public:
    explicit HeadlessWindow(Clock& clock);
    ~HeadlessWindow() override;

    void show() override;
    void hide() override;
    void minimize() override;
    void focus() override;
    void resize(float width, float height) override;
    std::optional<std::pair<float, float>> inner_size() override;
    void place(const WindowPlacement& placement) override;
    bool has_tray() const override { return tray_; }

    void request_repaint() override;
    void request_repaint_after(std::chrono::milliseconds delay) override;
    Wake repaint_handle() override;
    double gui_time() override;

    // What was asked so far.
    bool visible() const;
    bool minimized() const;
    int shows() const;
    int hides() const;
    std::optional<WindowPlacement> placement() const;
    // Requests from workers since the last take; resets the count.
    uint64_t take_repaints();
    std::optional<std::chrono::steady_clock::time_point> take_repaint_due() override;
    // Waits up to `limit` of real time for a wake from a worker; true when
    // one came (or had come since the last wait). Consumes it.
    bool wait_for_wake(std::chrono::milliseconds limit);

    void set_tray(bool tray) { tray_ = tray; }

private:
    struct Wakes {
        std::atomic<uint64_t> requests{0};
        std::mutex mutex;
        std::condition_variable cv;
        // Wakes since the last wait.
        uint64_t pending = 0;
    };

    void due_at(std::chrono::steady_clock::time_point t);

    Clock& clock_;
    const std::chrono::steady_clock::time_point started_;
    std::shared_ptr<Wakes> wake_ = std::make_shared<Wakes>();
    mutable std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    bool visible_ = true;
    bool minimized_ = false;
    int shows_ = 0;
    int hides_ = 0;
    bool tray_ = false;
    std::optional<WindowPlacement> placement_;
};

} // namespace ezu::app
