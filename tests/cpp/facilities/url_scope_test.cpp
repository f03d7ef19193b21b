#include <gtest/gtest.h>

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
      {"MAILTO:someone@example.org", true},
      {"tel:+4912345", true},
      {"http://example.org/", true},
      {"https://example.org/path?q=1", true},
      {"HTTPS://example.org", true},
      {std::string(kStoreReviewUrl), true},
      // The store scheme admits the one review link, nothing else under it.
      {std::string(kStoreReviewUrl) + "&x=1", false},
      {"ms-windows-store://pdp/?ProductId=9NMDRIFTBETA", false},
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
    SCOPED_TRACE(c.url);
    auto refusal = check_opener_scope(c.url);
    EXPECT_EQ(!refusal.has_value(), c.allowed);
    if (refusal) {
      EXPECT_NE(refusal->find("outside the opener's scope"), std::string::npos);
    }
  }
}

}  // namespace
