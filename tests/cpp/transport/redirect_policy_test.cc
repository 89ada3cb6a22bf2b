#include "transport/redirect_policy_internal.h"

#include <gtest/gtest.h>

namespace {

TEST(IsSameOriginRedirect, FollowsOnlyWithinSchemeHostAndPort) {
  struct Case {
    const char* request;
    const char* location;
    bool same_origin;
  } cases[] = {
      {"https://cp:9443/api/v1/auth/token", "/api/v1/auth/token2", true},
      {"https://cp:9443/api/v1/auth/token", "token2?x=1", true},
      {"https://cp:9443/a", "https://CP:9443/b", true},
      {"HTTPS://cp/a", "https://cp:443/b", true},
      {"http://cp/a", "http://cp:80/b", true},
      // A downgrade, another host, another port: refused.
      {"https://cp:9443/a", "http://cp:9443/a", false},
      {"https://cp/a", "http://cp/a", false},
      {"http://127.0.0.1:8080/a", "http://127.0.0.2:8080/a", false},
      {"http://cp:8080/a", "http://cp:8081/a", false},
      {"http://cp:8080/a", "//elsewhere:8080/a", false},
      {"http://cp/a", "http://cp.evil/a", false},
      {"http://cp/a", "http://cp@evil/a", false},
      {"http://cp/a", "ftp://cp/a", false},
      {"http://cp/a", "https://cp/a", false},
      // Unparseable input is never followed.
      {"not a url", "/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zv::IsSameOriginRedirect(c.request, c.location), c.same_origin)
        << c.request << " -> " << c.location;
  }
}

TEST(RedirectRefusalMessage, NamesTheLocationWithoutItsSecrets) {
  EXPECT_EQ(zv::RedirectRefusalMessage("http://evil:80/x"),
            "refused to follow the redirect to 'http://evil:80/x': a redirect must keep the "
            "scheme, host and port of the request");
  const std::string scrubbed = zv::RedirectRefusalMessage("http://u:hunter2@evil/x?Token=abc");
  EXPECT_EQ(scrubbed.find("hunter2"), std::string::npos) << scrubbed;
  EXPECT_EQ(scrubbed.find("abc"), std::string::npos) << scrubbed;
  EXPECT_LT(zv::RedirectRefusalMessage("http://evil/" + std::string(5000, 'a')).size(), 511u);
}

}  // namespace
