#include "platform/navigation_policy.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "config/permissions.h"
#include "platform/gobject_ptr.h"

namespace md::platform {

gboolean decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view uri = raw ? raw : "";
  // about:blank is never navigated to: a main frame sent there would stay blank with no
  // bridge to close it. Subframes still start on their own empty about:blank document,
  // which is no navigation (an iframe without a source, or with about:blank as source).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (config::is_app_document(uri) || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Every other address leaves the program: the page stays, and addresses the opener
  // admits go to the system's handler for them.
  webkit_policy_decision_ignore(decision);
  if (!config::is_app_document(uri) && config::permission_table().url_in_opener_scope(uri)) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &err)) {
      GErrorPtr owned(err);
      std::fprintf(stderr, "[Melodrift] could not open %s: %s\n", std::string(uri).c_str(),
                   owned ? owned->message : "unknown error");
    }
  }
  return TRUE;
}

}  // namespace md::platform
