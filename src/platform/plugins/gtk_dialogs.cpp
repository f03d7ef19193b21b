/*
 * Shows GTK file choosers and message boxes without blocking, and passes the user's answer to a
 * callback later. Open and save requests share one path: a native chooser is built, given filters
 * and a starting place, and shown, and its response handler turns the chosen files into local
 * paths. Each request keeps its callback in a small heap object that the signal handlers receive
 * as their data. A chooser's object is freed by its response handler, a message box's when the
 * dialog is destroyed.
 */
#include "platform/plugins/gtk_dialogs.h"

#include <gtk/gtk.h>

namespace md::facilities {
namespace {

struct GFree {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFree>;

struct Unref {
  void operator()(gpointer p) const noexcept { g_object_unref(p); }
};

// A chooser in flight: owns the native dialog until the user answers.
struct PendingChooser {
  std::unique_ptr<GtkFileChooserNative, Unref> native;
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser takes it
    std::string name = f.name;
    if (name.empty()) {
      // A filter without a name is labelled with its own patterns: the extensions mp3 and flac
      // give "*.mp3, *.flac".
      for (const auto& e : f.extensions) name += (name.empty() ? "*." : ", *.") + e;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Chooses where the dialog starts. An existing folder is opened as it is; any other path is split,
// so "/music/new.mp3" gives the folder "/music" and the name "new.mp3". A folder that does not
// exist is skipped, yet a save still gets the suggested name, while an open selects the file only
// if it is there.
void set_default_path(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  GString_ dir(g_path_get_dirname(path->c_str()));
  GString_ base(g_path_get_basename(path->c_str()));
  if (g_file_test(dir.get(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir.get());
  if (saving) gtk_file_chooser_set_current_name(chooser, base.get());
  else if (g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) gtk_file_chooser_set_filename(chooser, path->c_str());
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Ownership comes back from the signal data here, so the request is freed however the handler
  // ends.
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  // Stays nullopt for every response other than accept, which the caller reads as cancelled.
  std::optional<std::vector<std::string>> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l != nullptr; l = l->next) {
      GString_ path(g_file_get_path(G_FILE(l->data)));
      if (path) paths.emplace_back(path.get());  // only files with a local path
    }
    // The caller owns both the list and the file objects in it, so both are released.
    g_slist_free_full(files, g_object_unref);
    // An accepted choice that yields no local path counts as cancelled. An answer with a value
    // therefore holds at least one path, which save() relies on when it takes the first.
    if (!paths.empty()) answer = std::move(paths);
  }
  auto done = std::move(pending->done);
  gtk_native_dialog_hide(dialog);
  done(std::move(answer));
  // pending (and with it the dialog) is released here, after the answer went out.
}

// Common path of open() and save(). It returns as soon as the dialog is shown; the result arrives
// through on_chooser_response, which hands done the paths or nullopt.
void show_chooser(GtkWindow* parent, const std::string& title, GtkFileChooserAction action, bool multiple,
                  const std::vector<FileFilter>& filters, const std::optional<std::string>& default_path,
                  std::function<void(std::optional<std::vector<std::string>>)> done) {
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  const char* accept = saving ? "_Save" : "_Open";
  if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) accept = "_Select";
  // Left as a raw pointer on purpose: it must outlive this call, and the response handler takes it
  // back.
  auto* pending = new PendingChooser;
  pending->native.reset(gtk_file_chooser_native_new(title.c_str(), parent, action, accept, "_Cancel"));
  pending->done = std::move(done);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->native.get());
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, filters);
  set_default_path(chooser, default_path, saving);
  // Modality needs a window to block, so a chooser without a parent is shown non-modal.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->native.get()), parent != nullptr);
  g_signal_connect(pending->native.get(), "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->native.get()));
}

// A message dialog in flight; answered once, also when the dialog goes away unanswered
// (its parent window closed).
struct PendingMessage {
  std::function<void(bool)> done;
  // Delivers the answer at most once. The callback is moved out and cleared before it runs, so a
  // later call, or one made from inside the callback, finds nothing to do.
  void answer(bool yes) {
    if (done) {
      auto d = std::move(done);
      done = nullptr;
      d(yes);
    }
  }
};

}  // namespace

// Finds the window to attach a dialog to. An unknown label or a window that is no longer alive
// gives null, and the dialog is then shown without a parent.
GtkWindow* GtkDialogHost::parent(std::string_view label) {
  auto w = shell_.shell_window(label);
  return w && w->alive() ? w->gtk_window() : nullptr;
}

void GtkDialogHost::open(std::string_view parent_label, OpenDialogOptions o,
                         std::function<void(std::optional<std::vector<std::string>>)> done) {
  auto action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = o.title.empty() ? (o.directory ? "Select Folder" : "Open File") : o.title;
  // Filters describe files, so they are dropped when folders are being picked.
  show_chooser(parent(parent_label), title, action, o.multiple, o.directory ? std::vector<FileFilter>{} : o.filters,
               o.default_path, std::move(done));
}

void GtkDialogHost::save(std::string_view parent_label, SaveDialogOptions o,
                         std::function<void(std::optional<std::string>)> done) {
  std::string title = o.title.empty() ? "Save File" : o.title;
  // The chooser reports a list even for a single file; the lambda reduces it to its first path and
  // passes a cancel on as nullopt.
  show_chooser(parent(parent_label), title, GTK_FILE_CHOOSER_ACTION_SAVE, false, o.filters, o.default_path,
               [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
                 done(paths ? std::optional<std::string>(paths->front()) : std::nullopt);
               });
}

void GtkDialogHost::message(std::string_view parent_label, MessageDialogOptions o, std::function<void(bool)> done) {
  GtkMessageType type = o.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                        : o.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                       : GTK_MESSAGE_INFO;
  // A plain yes/no request is shown as a question; warnings and errors keep their own type.
  if (o.buttons == MessageButtons::YesNo && o.kind == MessageKind::Info) type = GTK_MESSAGE_QUESTION;
  GtkWindow* p = parent(parent_label);
  // The text goes through "%s" so that a percent sign in it is not read as a format. No stock
  // buttons are requested because the labels may come from the caller.
  GtkWidget* dialog = gtk_message_dialog_new(p, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | (p ? GTK_DIALOG_MODAL : 0)),
                                             type, GTK_BUTTONS_NONE, "%s", o.message.c_str());
  if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
  // The negative button is added before the affirmative one. The defaults apply only when a label
  // is absent; the underscore marks the mnemonic letter.
  switch (o.buttons) {
    case MessageButtons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), o.cancel_label.value_or("_Cancel").c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::YesNo:
      gtk_dialog_add_button(GTK_DIALOG(dialog), o.cancel_label.value_or("_No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label.value_or("_Yes").c_str(), GTK_RESPONSE_YES);
      break;
  }
  auto* pending = new PendingMessage{std::move(done)};
  // Closing the box by Escape or the window frame also arrives as a response, and counts as false
  // like Cancel and No. The answer must go out before the destroy call, since the destroy handler
  // answers false and frees the request.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     static_cast<PendingMessage*>(data)->answer(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  // Runs both after a response and when the parent takes the dialog down with it. In the first
  // case the callback is already spent and answer(false) does nothing; in the second it is the
  // only answer. Either way the request is freed here and nowhere else.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* pm = static_cast<PendingMessage*>(data);
                     pm->answer(false);
                     delete pm;
                   }),
                   pending);
  gtk_widget_show(dialog);
}

}  // namespace md::facilities
