/*
 * Grabs one key combination on the X11 root window and turns its presses into posts from a worker
 * thread. start_hotkey_listener builds a State step by step, so an early return releases whatever
 * the State holds by then. Once started, listen reads the connection while the State keeps
 * ownership of it and of the stop descriptor. Teardown therefore has a fixed order: signal the
 * descriptor, join the thread, then ungrab and disconnect.
 */
#include "platform/hotkey.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <xcb/xcb.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/worker.h"

namespace ezu {

namespace {

constexpr std::string_view kTag = "hotkey: ";

// A variable set to an empty string counts as unset: with WAYLAND_DISPLAY="" and DISPLAY=":0" the
// kind is X11, unless XDG_SESSION_TYPE says wayland.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
}

void log_once_unavailable(std::string_view why) {
    // One flag serves all reasons, so only the first reason met in the process is logged.
    static std::once_flag once;
    std::call_once(once, [&] { log_line(kTag, fmt::format("нет глобальной клавиши: {}", why)); });
}

// The lock modifiers a grab must not depend on: Caps Lock and Num Lock (Mod2).
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                      XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// xcb hands out replies, events and errors as malloc'ed blocks that the caller must release with
// free, not delete.
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};

// The key codes that produce `keysym` without a modifier level (column 0).
std::vector<xcb_keycode_t> keycodes_for(xcb_connection_t* c, uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_keycode_t first = setup->min_keycode;
    // The range is inclusive, hence the + 1: codes 8 to 255 give 248, which still fits the 8-bit
    // count of the request.
    uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, XcbFree> map(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr));
    std::vector<xcb_keycode_t> out;
    if (!map) return out;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    int per = map->keysyms_per_keycode;
    int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
    // The reply is one flat array with `per` keysyms for each key code. With first = 8 and per =
    // 7, index 14 is column 0 of code 8 + 14 / 7 = 10. The test on `per` keeps a zero from
    // stalling the loop and from being divided by.
    for (int i = 0; per > 0 && i + per <= n; i += per) {
        if (syms[i] == keysym) out.push_back(static_cast<xcb_keycode_t>(first + i / per));
    }
    return out;
}

} // namespace

DisplayKind display_kind() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (env_set("WAYLAND_DISPLAY") ||
        (session != nullptr && std::string_view(session) == "wayland"))
        return DisplayKind::Wayland;
    if (env_set("DISPLAY")) return DisplayKind::X11;
    return DisplayKind::NoDisplay;
}

struct HotkeyListener::State {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    std::vector<xcb_keycode_t> keys;
    uint16_t modifiers = 0;
    Fd stop;
    WorkerHandle thread;

    ~State() {
        // The thread uses the connection and the stop descriptor, so it must be gone before either
        // is released. A start that failed before the spawn has no thread to join and goes
        // straight to the connection.
        if (thread.joinable()) {
            uint64_t one = 1;
            if (::write(stop.get(), &one, sizeof one) < 0)
                log_line(kTag, fmt::format("stop: {}", std::strerror(errno)));
            if (auto joined = thread.join(); !joined) log_line(kTag, joined.error().to_string());
        }
        if (conn != nullptr) {
            for (auto key : keys)
                for (auto lock : kLockVariants)
                    xcb_ungrab_key(conn, key, root, static_cast<uint16_t>(modifiers | lock));
            // Requests are only buffered until a flush, so the ungrabs are sent out before the
            // connection closes.
            xcb_flush(conn);
            xcb_disconnect(conn);
        }
    }
};

HotkeyListener::HotkeyListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
HotkeyListener::HotkeyListener(HotkeyListener&&) noexcept = default;
HotkeyListener& HotkeyListener::operator=(HotkeyListener&&) noexcept = default;
HotkeyListener::~HotkeyListener() = default;

namespace {

// Runs until the stop descriptor becomes readable, the connection breaks or poll fails. It drains
// the queued events before each wait, because xcb may already have read them from the socket, and
// poll would then sleep with a press pending.
void listen(xcb_connection_t* conn, int stop, const std::vector<xcb_keycode_t>& keys,
            uint16_t modifiers, const StreamSender<HotkeyPressed>& post) {
    pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {stop, POLLIN, 0}};
    const uint16_t relevant = kModShift | kModControl | kModAlt | kModSuper;
    for (;;) {
        // Events already read off the socket are not announced by poll.
        while (xcb_generic_event_t* raw = xcb_poll_for_event(conn)) {
            std::unique_ptr<xcb_generic_event_t, XcbFree> ev(raw);
            // The top bit of the type marks an event sent by another client through SendEvent;
            // masking it off lets such a press match too.
            if ((ev->response_type & 0x7f) != XCB_KEY_PRESS) continue;
            auto* press = reinterpret_cast<xcb_key_press_event_t*>(ev.get());
            bool ours = false;
            for (auto k : keys)
                ours = ours || k == press->detail;
            // Masking drops the lock and mouse button bits before the comparison. Control and
            // Shift with Num Lock on give 4 + 1 + 16 = 21, and 21 masked with 77 leaves 5, which
            // equals the binding.
            if (ours && (press->state & relevant) == modifiers) post.send(HotkeyPressed{});
        }
        if (xcb_connection_has_error(conn) != 0) {
            log_line(kTag, "the display connection broke; the hot key is off");
            return;
        }
        // Cleared because an interrupted poll need not write revents, and a stale value would be
        // read as a stop request below.
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            log_line(kTag, fmt::format("poll: {}", std::strerror(errno)));
            return;
        }
        if (fds[1].revents != 0) return;
    }
}

} // namespace

Result<HotkeyListener> start_hotkey_listener(StreamSender<HotkeyPressed> post,
                                             HotkeyBinding binding) {
    switch (display_kind()) {
    case DisplayKind::Wayland:
        log_once_unavailable("Wayland не даёт программам глобальных клавиш");
        return fail("no global hot key on Wayland", ErrorKind::Unavailable);
    case DisplayKind::NoDisplay:
        log_once_unavailable("нет дисплея");
        return fail("no display", ErrorKind::Unavailable);
    case DisplayKind::X11:
        break;
    }
    auto state = std::make_unique<HotkeyListener::State>();
    int screen_no = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_no);
    if (xcb_connection_has_error(conn) != 0) {
        // xcb_connect returns an object even when it fails, and that object still has to be
        // disconnected.
        xcb_disconnect(conn);
        return fail("cannot open the display", ErrorKind::Unavailable);
    }
    // From here on the State owns the connection, so the error returns below need no cleanup of
    // their own.
    state->conn = conn;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // The screens can only be walked in order, so the iterator advances to the number that DISPLAY
    // selected; running out of screens is caught by the check that follows.
    for (int i = 0; i < screen_no && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0 || it.data == nullptr) return fail("the display has no such screen");
    state->root = it.data->root;
    state->modifiers = binding.modifiers;

    auto keys = keycodes_for(conn, binding.keysym);
    if (keys.empty()) return failf("no key produces keysym {:#x}", binding.keysym);
    // Several keys may produce the same keysym, and each is grabbed in all four lock variants: two
    // keys make eight grabs.
    for (auto key : keys) {
        for (auto lock : kLockVariants) {
            auto cookie = xcb_grab_key_checked(conn, 1, state->root,
                                               static_cast<uint16_t>(binding.modifiers | lock), key,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // The check waits for the server's answer, so a refused grab shows up here rather than
            // later as an event in listen.
            std::unique_ptr<xcb_generic_error_t, XcbFree> err(xcb_request_check(conn, cookie));
            if (err) {
                // What was grabbed so far is released with the state.
                state->keys.push_back(key);
                return failf("the key is taken by another program (X error {})",
                             static_cast<int>(err->error_code));
            }
        }
        state->keys.push_back(key);
    }
    state->stop = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!state->stop) return std::unexpected(Error::from_errno("eventfd", errno));
    auto thread =
        TRY(spawn_worker("ezu-hotkey-listener", [conn, stop = state->stop.get(), keys = state->keys,
                                                 mods = binding.modifiers, post = std::move(post)] {
            listen(conn, stop, keys, mods, post);
        }));
    state->thread = std::move(thread);
    return HotkeyListener(std::move(state));
}

} // namespace ezu
