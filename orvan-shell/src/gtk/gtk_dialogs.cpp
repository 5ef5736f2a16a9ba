/*
 * Shows file choosers and yes-or-no questions on the GTK main loop for callers on other threads.
 * `choose` and `ask` work alike: they make a promise, post a step that builds the dialog, and
 * block on the future until the dialog's `response` handler fulfils the promise. Neither may be
 * called on the main loop's own thread, since blocking there would stop the loop that has to
 * deliver the response.
 */
#include "gtk/gtk_dialogs.hpp"

#include <future>

#include <gtk/gtk.h>

#include "gtk/main_loop.hpp"

namespace orvan::shell::gtk {

namespace {

GtkFileChooserAction action_of(FileDialog::Kind kind) {
  switch (kind) {
    case FileDialog::Kind::save_file:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case FileDialog::Kind::choose_folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case FileDialog::Kind::open_file:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

struct Pending {
  std::promise<std::optional<std::filesystem::path>> chosen;
};

}  // namespace

std::optional<std::filesystem::path> NativeDialogs::choose(const FileDialog& dialog) {
  auto pending = std::make_shared<Pending>();
  auto result = pending->chosen.get_future();
  post_to_main([dialog, pending] {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(nullptr, nullptr, action_of(dialog.kind), nullptr, nullptr);
    if (!native) {
      // The caller is already waiting on the future, and would wait forever if this path left the
      // promise unset.
      pending->chosen.set_value(std::nullopt);
      return;
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (dialog.start_in) gtk_file_chooser_set_current_folder(chooser, dialog.start_in->c_str());
    if (dialog.kind == FileDialog::Kind::save_file && !dialog.proposed_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, dialog.proposed_name.c_str());
    }
    for (const FileFilter& f : dialog.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) {
        // The extension `pdf` becomes the pattern `*.pdf`, while `*` stays as it is and matches
        // every name.
        const std::string pattern = ext == "*" ? "*" : "*." + ext;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // A signal handler receives one raw pointer, so a heap copy of the shared pointer carries the
    // promise. The handler's `unique_ptr` deletes that copy after the response.
    auto* hold = new std::shared_ptr<Pending>(pending);
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<std::shared_ptr<Pending>> p(static_cast<std::shared_ptr<Pending>*>(data));
                       std::optional<std::filesystem::path> chosen;
                       // With any other response, such as a cancel, `chosen` stays empty and the
                       // caller gets no path.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         // A choice that is not a local file has no path.
                         if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                           chosen = std::filesystem::path(path);
                           g_free(path);
                         }
                       }
                       (*p)->chosen.set_value(std::move(chosen));
                       // Releases the reference from `gtk_file_chooser_native_new`, which has kept
                       // the chooser alive since the posted step returned.
                       g_object_unref(d);
                     }),
                     hold);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  });
  return result.get();
}

bool NativeDialogs::ask(const Question& question) {
  auto answered = std::make_shared<std::promise<bool>>();
  auto result = answered->get_future();
  post_to_main([question, answered] {
    // The text goes in as an argument of `%s`, so a percent sign in it is shown and not read as a
    // format.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                            question.text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), question.title.c_str());
    // Only `GTK_RESPONSE_OK` counts as yes, so closing the box without pressing a button is a no
    // as well.
    gtk_dialog_add_button(GTK_DIALOG(box), question.no.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), question.yes.c_str(), GTK_RESPONSE_OK);
    auto* hold = new std::shared_ptr<std::promise<bool>>(answered);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       std::unique_ptr<std::shared_ptr<std::promise<bool>>> p(
                           static_cast<std::shared_ptr<std::promise<bool>>*>(data));
                       (*p)->set_value(response == GTK_RESPONSE_OK);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     hold);
    gtk_widget_show(box);
  });
  return result.get();
}

std::optional<std::filesystem::path> NativeDialogs::documents_folder() {
  // The string belongs to GLib and is not freed here; it is null when no documents directory is
  // known.
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (!folder) return std::nullopt;
  return std::filesystem::path(folder);
}

}  // namespace orvan::shell::gtk
