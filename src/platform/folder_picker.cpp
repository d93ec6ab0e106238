/*
 * Shows a GTK folder or file chooser and blocks the calling thread until it is answered. The two
 * public functions differ only in the dialog they build; both hand a builder to run_chooser, which
 * has it run and shown on the GTK thread, then sleeps on a Choice shared with the response
 * handler. The handler stores the path, wakes the sleeper and destroys the dialog. The caller must
 * be on another thread than GTK's, whose loop has to stay free to deliver the answer.
 */
#include "platform/folder_picker.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/gtk_thread.h"

namespace ezu {

namespace {

// Carries one answer between the two threads, with mutex guarding done and folder. The flag is
// needed because an empty folder is an answer too: it means cancelled.
struct Choice {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::filesystem::path> folder;
};

} // namespace

namespace {

// Opens the dialog `make` builds on the GTK thread and waits for its answer.
// The dialog answers through a signal, so the GTK thread's loop (and the
// tray on it) keeps running while it is open.
Result<std::optional<std::filesystem::path>> run_chooser(std::function<GtkWidget*()> make) {
    if (auto ready = ensure_gtk_thread(); !ready) return std::unexpected(ready.error());
    auto choice = std::make_shared<Choice>();
    // The time-out of this call covers building and showing the dialog only; the player's choice
    // is awaited below without a limit.
    auto shown = run_on_gtk_thread([make = std::move(make), choice] {
        GtkWidget* dialog = make();
        // The signal carries a raw pointer, so the handler gets its own reference on the heap,
        // which keeps the Choice alive whoever finishes first.
        auto* held = new std::shared_ptr<Choice>(choice);
        g_signal_connect(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto* c = static_cast<std::shared_ptr<Choice>*>(data);
                std::optional<std::filesystem::path> folder;
                // Cancelling or closing the window gives another response code and leaves the
                // folder empty, as does a selection without a local path.
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                        folder = std::filesystem::path(name);
                        g_free(name);
                    }
                }
                {
                    std::lock_guard lock((*c)->mutex);
                    (*c)->folder = std::move(folder);
                    (*c)->done = true;
                }
                (*c)->cv.notify_all();
                delete c;
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            held);
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    });
    if (!shown) return std::unexpected(shown.error());
    std::unique_lock lock(choice->mutex);
    // The answer may come before this wait starts; testing done under the lock keeps that wake-up
    // from being lost.
    choice->cv.wait(lock, [&] { return choice->done; });
    return choice->folder;
}

} // namespace

Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title,
                                                         const std::filesystem::path& start) {
    // The strings are captured by copy, since the builder may still be queued after a time-out has
    // returned to the caller.
    return run_chooser([title, start] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Отмена",
            GTK_RESPONSE_CANCEL, "Выбрать", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
        return dialog;
    });
}

Result<std::optional<std::filesystem::path>>
pick_file(const std::string& title, const std::string& filter_name, const std::string& pattern) {
    return run_chooser([title, filter_name, pattern] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "Отмена", GTK_RESPONSE_CANCEL,
            "Открыть", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, filter_name.c_str());
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
        return dialog;
    });
}

} // namespace ezu
