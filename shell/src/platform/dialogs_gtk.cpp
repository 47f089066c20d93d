// The backend's dialogs: a page's alert, confirm, prompt and leave question as dialogs of the
// application's own, and the desktop's save dialog that a page's download waits for.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/backend_gtk.h"

namespace tarnoveli::shell::platform::gtk {

namespace {

constexpr const char* kLeaveQuestion = "离开此页面？未保存的修改将会丢失。";
constexpr const char* kStay = "留在此页";
constexpr const char* kLeave = "离开";

struct ScriptDialogUnref {
  void operator()(WebKitScriptDialog* dialog) const {
    if (dialog) webkit_script_dialog_unref(dialog);
  }
};
using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, ScriptDialogUnref>;

void on_dialog_response(GtkDialog* box, gint response, gpointer dialog_ptr) {
  const ScriptDialogPtr held(static_cast<WebKitScriptDialog*>(dialog_ptr));
  WebKitScriptDialog* dialog = held.get();
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (ok) {
        auto* entry = static_cast<GtkEntry*>(g_object_get_data(G_OBJECT(box), "tv-entry"));
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(entry));
      }
      break;
    default:
      break;
  }
  webkit_script_dialog_close(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// A page's alert, confirm, prompt and leave question, as a dialog of the application's own:
// the window's title and Chinese buttons, where the web view would title it with the page's
// address. The page waits until the dialog is answered.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window_ptr) {
  GtkWindow* parent = static_cast<WebWindow*>(window_ptr)->gtk_window();
  if (!parent) return FALSE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  const char* message = leaving ? kLeaveQuestion : webkit_script_dialog_get_message(dialog);
  GtkWidget* box = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", message ? message : "");
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(parent));
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
    gtk_dialog_add_button(GTK_DIALOG(box), leaving ? kStay : "取消", GTK_RESPONSE_CANCEL);
  GtkWidget* ok =
      gtk_dialog_add_button(GTK_DIALOG(box), leaving ? kLeave : "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                      entry);
  }
  g_object_set_data(G_OBJECT(box), "tv-entry", entry);
  // The answer takes this reference along and drops it.
  g_signal_connect(box, "response", G_CALLBACK(&on_dialog_response),
                   ScriptDialogPtr(webkit_script_dialog_ref(dialog)).release());
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(entry ? entry : ok);
  return TRUE;
}

// Where the save dialog starts: the desktop's downloads folder, else the home folder.
std::string default_save_folder() {
  const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads ? downloads : g_get_home_dir();
}

// The desktop's own save dialog (the file chooser portal where the desktop uses one), modal over
// the window that saves; it asks before replacing a file.
void ask_in_save_dialog(GtkWindow* parent, const SaveRequest& request, SaveAnswer answer) {
  GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
      "保存文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  g_object_set_data_full(
      G_OBJECT(dialog.get()), "tarnoveli-answer",
      std::make_unique<SaveAnswer>(std::move(answer)).release(),
      [](gpointer data) { std::unique_ptr<SaveAnswer>(static_cast<SaveAnswer*>(data)); });
  g_signal_connect(
      dialog.get(), "response", G_CALLBACK(+[](GtkNativeDialog* shown, gint response, gpointer) {
        const GObjectPtr<GtkNativeDialog> held(shown);  // the reference it was made with
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(shown)));
          if (file) path = file.get();
        }
        (*static_cast<SaveAnswer*>(g_object_get_data(G_OBJECT(shown), "tarnoveli-answer")))(
            std::move(path));
      }),
      nullptr);
  // The shown dialog's reference passes to its answer.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.release()));
}

// A file the page saves (a link with a download name) waits until the family has chosen where it
// goes; a cancelled dialog cancels it, and nothing is written.
gboolean decide_download_destination(WebKitDownload* download, gchar* suggested_name,
                                     gpointer runtime_ptr) {
  const AppContext& context = static_cast<const Runtime*>(runtime_ptr)->context();
  auto held = std::make_shared<GObjectPtr<WebKitDownload>>(WEBKIT_DOWNLOAD(g_object_ref(download)));
  SaveAnswer answer = [held](std::optional<std::string> path) {
    WebKitDownload* waiting = held->get();
    if (!path) return webkit_download_cancel(waiting);
    webkit_download_set_allow_overwrite(waiting, TRUE);  // the dialog asked before replacing
    webkit_download_set_destination(waiting, path->c_str());
  };
  const SaveRequest request{suggested_name ? suggested_name : "", default_save_folder()};
  if (context.save_chooser) {
    context.save_chooser(request, std::move(answer));
  } else {
    GtkWidget* view = GTK_WIDGET(webkit_download_get_web_view(download));
    GtkWidget* top = view ? gtk_widget_get_toplevel(view) : nullptr;
    ask_in_save_dialog(top && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr, request,
                       std::move(answer));
  }
  return TRUE;  // decided later, when the answer comes
}

void watch_download(WebKitWebContext*, WebKitDownload* download, gpointer runtime_ptr) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_download_destination),
                   runtime_ptr);
}

}  // namespace

void connect_script_dialogs(WebKitWebView* view, WebWindow& window) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(&on_script_dialog), &window);
}

void ask_to_leave(GtkWindow* parent, std::function<void(bool leave)> answer) {
  GtkWidget* box = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kLeaveQuestion);
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(parent));
  gtk_dialog_add_button(GTK_DIALOG(box), kStay, GTK_RESPONSE_CANCEL);
  GtkWidget* leave = gtk_dialog_add_button(GTK_DIALOG(box), kLeave, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  using Answer = std::function<void(bool)>;
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer answer_ptr) {
        const bool leaving = response == GTK_RESPONSE_OK;
        gtk_widget_destroy(GTK_WIDGET(shown));
        (*static_cast<Answer*>(answer_ptr))(leaving);
      }),
      new Answer(std::move(answer)),
      [](gpointer answer_ptr, GClosure*) { delete static_cast<Answer*>(answer_ptr); },
      GConnectFlags(0));
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(leave);
}

void tell(GtkWindow* parent, const std::string& text) {
  GtkWidget* box = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_INFO,
      GTK_BUTTONS_NONE, "%s", text.c_str());
  if (parent) gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(parent));
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(box);
}

void connect_downloads(WebKitWebContext* web_context, Runtime& runtime) {
  g_signal_connect(web_context, "download-started", G_CALLBACK(&watch_download), &runtime);
}

}  // namespace tarnoveli::shell::platform::gtk
