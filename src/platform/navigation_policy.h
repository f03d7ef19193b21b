#pragma once
// Where a window's page may go: the program's own documents (and srcdoc subframes) load;
// every other address is refused, and those the opener admits go to the system's handler.
#include <webkit2/webkit2.h>

namespace md::platform {

// A web view's "decide-policy" handler for navigations and new-window requests; FALSE
// (WebKit decides) for every other kind of decision. Main thread.
gboolean decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

}  // namespace md::platform
