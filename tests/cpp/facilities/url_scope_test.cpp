/*
 * Runs a table of addresses through check_opener_scope, which gives back an empty optional for an
 * address it admits and a refusal text for any other, and compares each outcome with the row's
 * flag.
 */
#include <gtest/gtest.h>

#include "config/permissions.h"
#include "platform/plugins/url_scope.h"

using namespace md::facilities;

namespace {

struct Case {
  std::string url;
  bool allowed;
};

TEST(OpenerScope, AdmitsMailTelWebAndTheStoreLinkOnly) {
  const Case cases[] = {
      {"mailto:feedback@example.org?subject=MELODRIFT%20BETA%20Feedback&body=%0D%0A", true},
      {"mailto:", true},
      {"tel:+4912345", true},
      {"http://example.org/", true},
      {"https://example.org/path?q=1", true},
      {std::string(md::config::kStoreReviewUrl), true},
      // Schemes as the patterns write them; another spelling is another address.
      {"HTTPS://example.org", false},
      {"ms-windows-store://review/?ProductId=9NMDRIFTBETA", false},
      {"file:///etc/passwd", false},
      {"file://localhost/home/user/a.mp3", false},
      {"/home/user/a.mp3", false},
      {"javascript:alert(1)", false},
      {"melodrift://index.html", false},
      {"ftp://example.org", false},
      {"https:example.org", false},
      {"mailto", false},
      {"", false},
      {" https://example.org", false},
      {"https://example.org/\nfile:///etc", false},
  };
  for (const auto& c : cases) {
    // Names the address in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.url);
    auto refusal = check_opener_scope(c.url);
    EXPECT_EQ(!refusal.has_value(), c.allowed);
    // An admitted address leaves nothing to dereference. A refused one must also give the scope as
    // its reason.
    if (refusal) {
      EXPECT_NE(refusal->find("outside the opener's scope"), std::string::npos);
    }
  }
}

}  // namespace
