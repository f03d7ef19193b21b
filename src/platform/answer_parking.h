#pragma once
// The GTK side of parked answers: parks a large answer for the web view that asked, serves
// it from the program's scheme to that view once, and drops what nobody fetched when the
// view goes or its time is up. Main thread only.
#include <webkit2/webkit2.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/parked_answers.h"

namespace md::platform {

class AnswerParking {
 public:
  AnswerParking() = default;
  ~AnswerParking();
  AnswerParking(const AnswerParking&) = delete;
  AnswerParking& operator=(const AnswerParking&) = delete;

  // Parks `text` for `view`'s page and returns the reply that names it; nullopt (and
  // `text` untouched) when it cannot be parked, so the caller answers with it directly.
  // Given `runs` (array_element_runs of the text), the page fetches those as the parts.
  std::optional<std::string> park(WebKitWebView* view, std::string& text,
                                  std::optional<std::vector<AnswerSpan>> runs = std::nullopt);

  // Answers the request when its address is one of a parked answer: the answer's text to
  // the view it was parked for, once, and "404 Not Found" to anyone else or again.
  // false for every other address, which the caller serves.
  bool serve(WebKitURISchemeRequest* request);

 private:
  static void on_view_gone(gpointer self, GObject* view);
  static gboolean on_sweep(gpointer self);
  void watch(WebKitWebView* view);
  void after_drop(std::size_t bytes);

  ParkedAnswers answers_;
  std::set<GObject*> watched_;
  guint sweep_ = 0;
};

}  // namespace md::platform
