/*
 * Keeps large answers in memory until the page that asked fetches them as parts over the program's
 * scheme. park stores the text and returns a short mark for the page, and serve streams the stored
 * bytes without copying them. A weak reference on the view and a repeating timer drop what was not
 * fetched. Both call back with a raw pointer to this object, so the destructor has to detach them.
 */
#include "platform/answer_parking.h"

#include <stdexcept>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/gobject_ptr.h"

namespace md::platform {
namespace {

constexpr guint kSweepSeconds = 5;

ParkedAnswers::Owner owner_of(WebKitWebView* view) { return reinterpret_cast<ParkedAnswers::Owner>(view); }

// The allocator may keep freed answer memory in its arenas; large ones go back to the
// system.
void give_back(std::size_t bytes) {
#ifdef __GLIBC__
  // The limit is 1 MiB: 1048576 bytes trigger a trim, 1048575 do not, so small answers skip the
  // cost of walking the heap.
  if (bytes >= (std::size_t{1} << 20)) ::malloc_trim(0);
#else
  (void)bytes;
#endif
}

void answer_status(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const char* type,
                   int status, const char* reason) {
  GObjectPtr<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(stream, size));
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  webkit_uri_scheme_response_set_status(response.get(), guint(status), reason);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

AnswerParking::~AnswerParking() {
  if (sweep_) g_source_remove(sweep_);
  // Views that have gone were erased by on_view_gone, so each pointer left here is still a live
  // object.
  for (GObject* v : watched_) g_object_weak_unref(v, on_view_gone, this);
}

std::optional<std::string> AnswerParking::park(WebKitWebView* view, std::string& text,
                                               std::optional<std::vector<AnswerSpan>> runs) {
  if (!view) return std::nullopt;
  // Both counts are taken before the store is called, since the runs are moved away there and the
  // mark still needs them.
  const std::size_t length = text.size();
  const std::size_t run_count = runs ? runs->size() : 0;
  std::string id;
  try {
    id = runs ? answers_.park(owner_of(view), text, std::move(*runs)) : answers_.park(owner_of(view), text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  watch(view);
  if (!sweep_) sweep_ = g_timeout_add_seconds(kSweepSeconds, on_sweep, this);
  // Id 7 with 300000 bytes in 3 runs gives the mark character and then 7:300000:3. Without runs
  // the last field is absent, which is how the page script tells the two forms apart.
  std::string mark = std::string(1, kParkedAnswerMark) + id + ':' + std::to_string(length);
  if (runs) mark += ':' + std::to_string(run_count);
  return mark;
}

// Inserting into the set first keeps it to one weak reference per view, matching the single unref
// in the destructor.
void AnswerParking::watch(WebKitWebView* view) {
  // A view's answers go with it, before its address can name another view.
  if (watched_.insert(G_OBJECT(view)).second) g_object_weak_ref(G_OBJECT(view), on_view_gone, this);
}

void AnswerParking::on_view_gone(gpointer self, GObject* view) {
  auto* p = static_cast<AnswerParking*>(self);
  p->watched_.erase(view);
  // The view is being disposed by now, so its pointer serves as a key only.
  p->after_drop(p->answers_.drop_owner(reinterpret_cast<ParkedAnswers::Owner>(view)));
}

gboolean AnswerParking::on_sweep(gpointer self) {
  auto* p = static_cast<AnswerParking*>(self);
  p->after_drop(p->answers_.expire());
  if (p->answers_.size() > 0) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE ends the timer. A stale id would keep the next park from starting a
  // new one.
  p->sweep_ = 0;
  return G_SOURCE_REMOVE;
}

void AnswerParking::after_drop(std::size_t bytes) { give_back(bytes); }

bool AnswerParking::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto address = parked_answer_address(uri ? uri : "");
  if (!address) return false;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::optional<AnswerPart> part =
      view ? answers_.take_part(owner_of(view), address->id, address->part) : std::nullopt;
  if (!part) {
    static constexpr char kBody[] = "Not found";
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr));
    answer_status(request, stream.get(), sizeof kBody - 1, "text/plain", 404, "Not Found");
    return true;
  }
  // The stream reads the part where it lies; the answer goes when WebKit lets go of its
  // last part.
  auto* held = new std::shared_ptr<const std::string>(std::move(part->text));
  const gint64 size = gint64(part->length);
  GBytes* bytes = g_bytes_new_with_free_func(
      (*held)->data() + part->offset, part->length,
      [](gpointer p) {
        auto* h = static_cast<std::shared_ptr<const std::string>*>(p);
        // A count of 1 means the delete below frees the text, so its size must be read first.
        const std::size_t n = h->use_count() == 1 ? (*h)->size() : 0;
        delete h;
        give_back(n);
      },
      held);
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference, so the free function runs once the stream is done with the
  // bytes.
  g_bytes_unref(bytes);
  answer_status(request, stream.get(), size, "application/json", 200, "OK");
  return true;
}

}  // namespace md::platform
