// The program's own URI scheme: the page's built files, served from the executable.
#include "config/permissions.h"
#include "platform/core/scheme.h"
#include "platform/gtk_shell_impl.h"

namespace md::platform {

std::string GtkShellImpl::app_url(std::string_view rel) const {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return std::string(config::kAppOrigin) + "/" + std::string(rel);
}

void GtkShellImpl::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShellImpl*>(self);
  if (shell->parking_.serve(request)) return;  // a large answer the page fetches
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = asset_path_for_uri(uri ? uri : "");
  const EmbeddedAsset* asset = path ? find_asset_in(shell->options_.context->assets.assets, *path) : nullptr;
  GObjectPtr<GInputStream> stream;
  GObjectPtr<WebKitURISchemeResponse> response;
  if (asset) {
    // The bytes are static: the stream reads them in place.
    stream = adopt(g_memory_input_stream_new_from_data(asset->data, gssize(asset->size), nullptr));
    response = adopt(webkit_uri_scheme_response_new(stream.get(), gint64(asset->size)));
    std::string type(mime_type_for_path(*path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // Also as a header, so that the page's fetch sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  } else {
    static constexpr char kBody[] = "Not found";
    stream = adopt(g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr));
    response = adopt(webkit_uri_scheme_response_new(stream.get(), sizeof kBody - 1));
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace md::platform
