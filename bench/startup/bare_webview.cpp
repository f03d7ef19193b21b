// The baseline for the start-up benchmark: one GTK window with one WebKitGTK view that
// loads an empty page from a custom scheme, posts one script message with reply as soon
// as the document is parsed, and reports the answer's time like the program does
// (MELODRIFT_BENCH_PROBE=1). Same web context set-up: persistent data under the XDG
// data folder, document-viewer cache model.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr char kPage[] = "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>bare</title></head>"
                         "<body><div id=\"root\"></div></body></html>";
bool reported = false;

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* s = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, sizeof kPage - 1);
  webkit_uri_scheme_response_set_content_type(r, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(s);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  if (!reported) {
    reported = true;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "md-probe first-answer %lld\n", (long long)ts.tv_sec * 1000000000ll + ts.tv_nsec);
    std::fflush(stderr);
  }
  return TRUE;
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  gchar* data = g_build_filename(g_get_user_data_dir(), "bare-webview", nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), "bare-webview", nullptr);
  WebKitWebsiteDataManager* dm =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, "bare", on_scheme, nullptr, nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  WebKitUserScript* us = webkit_user_script_new("window.webkit.messageHandlers.bare.postMessage('ping');",
                                                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 320, 490);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  g_free(data);
  g_free(cache);
  return 0;
}
