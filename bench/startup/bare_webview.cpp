// The baseline for the start-up benchmark: one GTK window with one WebKitGTK view that
// loads a page from a custom scheme whose root element holds one line of text, and
// reports its first frame with the program's own probe (MELODRIFT_BENCH_PROBE=1). Same web
// context set-up: persistent data under the XDG data folder, document-viewer cache model;
// it draws the way WEBKIT_DISABLE_COMPOSITING_MODE in its environment says.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/frame_probe.h"

namespace {

constexpr char kPage[] = "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>bare</title></head>"
                         "<body><div id=\"root\"><p>bare</p></div></body></html>";

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* s = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, sizeof kPage - 1);
  webkit_uri_scheme_response_set_content_type(r, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(s);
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
  md::platform::add_first_frame_probe(ucm);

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
