/*
 * Shows GTK's native file chooser on behalf of a worker thread and holds that worker until there
 * is an answer or the window has gone. The pick method posts a request to the main thread and
 * waits on a future; on the main thread show_chooser builds the chooser, and on_response later
 * fulfils the promise. The promise passes from the posted call to a PendingDialog owned by the
 * signal handler. The main loop has to keep running throughout, since it both shows the chooser
 * and delivers the response.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_shell.h"

namespace quorvanta::shell::gtk {
namespace {

using bridge::page_services::DialogAnswer;
using bridge::page_services::FileDialogRequest;
using bridge::page_services::PageDialogs;

using Paths = std::optional<std::vector<std::string>>;

constexpr std::string_view kClosed = "the window was closed before the dialog answered";

// One open chooser: answered once, by its response, or never (the worker then sees the window
// closed or the promise broken). Owned by the chooser's "response" handler.
struct PendingDialog {
    std::shared_ptr<std::promise<DialogAnswer>> answer;
    bool answered = false;

    void finish(Paths paths) {
        // Setting a promise twice throws, so a repeated response is dropped.
        if (answered) return;
        answered = true;
        answer->set_value(std::move(paths));
    }
};

Paths picked_paths(GtkFileChooser* chooser) {
    // GTK hands over both the list and its strings, so the names are copied first and everything
    // is freed afterwards.
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    std::vector<std::string> out;
    for (GSList* item = names; item != nullptr; item = item->next) {
        out.emplace_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
    // Accepting with no usable file name counts the same as cancelling.
    if (out.empty()) return std::nullopt;
    return out;
}

// A response other than ACCEPT answers with no paths, which is a normal result and not an error.
// Exceptions end here because they must not unwind through GTK's C code.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
    auto* pending = static_cast<PendingDialog*>(data);
    try {
        pending->finish(response == GTK_RESPONSE_ACCEPT ? picked_paths(GTK_FILE_CHOOSER(dialog))
                                                        : Paths{});
    } catch (...) {
        log::error("dialog", "A file dialog's answer could not be handed on");
    }
    // Our reference goes once the signal emission is over.
    g_idle_add(
        [](gpointer chooser) -> gboolean {
            // Releases the reference that came from creating the chooser. When it is the last one,
            // the signal handler goes too and its destroy notify deletes the PendingDialog.
            g_object_unref(chooser);
            return G_SOURCE_REMOVE;
        },
        dialog);
}

// An existing folder is simply opened. Otherwise the path is split: for a save, "/home/me/a.txt"
// opens "/home/me" if that exists and suggests "a.txt". A relative path sets no folder and only
// supplies the suggested name.
void apply_default_path(GtkFileChooser* chooser, const FileDialogRequest& request) {
    if (!request.default_path || request.default_path->empty()) return;
    const std::filesystem::path path(*request.default_path);
    // With an error code the directory checks do not throw; a path that cannot be examined counts
    // as no directory.
    std::error_code ignored;
    if (path.is_absolute() && std::filesystem::is_directory(path, ignored)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (path.is_absolute() && std::filesystem::is_directory(path.parent_path(), ignored)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
    // GTK accepts a typed-in name only in the save and create-folder modes, so an open request
    // skips it.
    if (request.kind == FileDialogRequest::Kind::Save) {
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
}

void add_filters(GtkFileChooser* chooser, const FileDialogRequest& request) {
    for (const auto& filter : request.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();  // floating; the chooser sinks it
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // Extensions are expected without their dot: "png" becomes "*.png".
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// Main thread: opens the chooser without waiting for it.
void show_chooser(const WindowLink& link, const FileDialogRequest& request,
                  std::shared_ptr<std::promise<DialogAnswer>> answer) {
    // Save takes precedence: such a request ignores both `directory` and `multiple`, and GTK does
    // not allow multiple selection when saving.
    const bool save = request.kind == FileDialogRequest::Kind::Save;
    const auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                             : (request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN);
    const std::string title = request.title.value_or(save ? "Save File" : "Open File");
    GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), link.window(), action,
                                                               save ? "_Save" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, save ? TRUE : FALSE);
    gtk_file_chooser_set_select_multiple(chooser, !save && request.multiple ? TRUE : FALSE);
    apply_default_path(chooser, request);
    add_filters(chooser, request);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    // The handler's data lives as long as the chooser; `native` keeps our reference until the
    // response.
    auto pending = std::make_unique<PendingDialog>(PendingDialog{std::move(answer)});
    g_signal_connect_data(
        native, "response", G_CALLBACK(on_response), pending.release(),
        [](gpointer data, GClosure*) { delete static_cast<PendingDialog*>(data); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

class GtkDialogs final : public PageDialogs {
  public:
    explicit GtkDialogs(std::shared_ptr<WindowLink> link) : link_(std::move(link)) {}

    DialogAnswer pick(const FileDialogRequest& request) override {
        // Waiting here would block the loop that must show the chooser and deliver its response,
        // so neither could ever happen.
        if (g_main_context_is_owner(g_main_context_default())) {
            return tl::unexpected(std::string("a dialog cannot wait on the window's own thread"));
        }
        auto answer = std::make_shared<std::promise<DialogAnswer>>();
        auto future = answer->get_future();
        // The request is copied, because the wait below can end before this runs and the caller's
        // reference may then be gone.
        on_main_thread([link = link_, request, answer]() mutable {
            // The window may have closed while this call was queued, so it is looked up only now,
            // on the main thread.
            if (link->window() == nullptr) {
                answer->set_value(tl::unexpected(std::string(kClosed)));
                return;
            }
            show_chooser(*link, request, std::move(answer));
        });
        // Two layers: the outer result says whether an answer arrived at all, the inner one is the
        // dialog's own answer or error.
        auto picked = wait_on_main(future, *link_);
        if (!picked) return tl::unexpected(std::string(kClosed));
        return std::move(*picked);
    }

  private:
    std::shared_ptr<WindowLink> link_;
};

}  // namespace

std::shared_ptr<PageDialogs> make_gtk_dialogs(std::shared_ptr<WindowLink> link) {
    return std::make_shared<GtkDialogs>(std::move(link));
}

}  // namespace quorvanta::shell::gtk
