#include "diagnostics/redact.h"

#include <gtest/gtest.h>

namespace {

TEST(Redact, ScrubsEachKindOfSecret) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"Server=a;Pwd=hunter2;User=bob", "Server=a;Pwd=[REDACTED];User=bob"},
      {"password=abc", "password=[REDACTED]"},
      {"PWD=;x", "PWD=[REDACTED];x"},
      {"Token=t1;AccessToken=t2;OAuthToken=t3;client_secret=s",
       "Token=[REDACTED];AccessToken=[REDACTED];OAuthToken=[REDACTED];client_secret=[REDACTED]"},
      {R"({"password":"p\"w","user":"u"})", R"({"password":"[REDACTED]","user":"u"})"},
      {R"({"token" : "abc"})", R"({"token" : "[REDACTED]"})"},
      {R"({"token": 12345})", R"({"token": 12345})"},
      {R"({"session_token":"s","access_token":"a","secret":"x"})",
       R"({"session_token":"[REDACTED]","access_token":"[REDACTED]","secret":"[REDACTED]"})"},
      {R"({"password":"unterminated)", R"({"password":"unterminated)"},
      {"Authorization: Bearer abc.def, next", "Authorization: Bearer [REDACTED], next"},
      {"Bearer \nx", "Bearer \nx"},
      {"bearer tok", "bearer [REDACTED]"},
      {"no secrets here", "no secrets here"},
      {"", ""},
      {"Pwd", "Pwd"},
      {"Connecting to http://user:pass@host:8080/x",
       "Connecting to http://user:[REDACTED]@host:8080/x"},
      {"proxy HTTPS://u:p@ss@proxy (auth)", "proxy HTTPS://u:[REDACTED]@proxy (auth)"},
      {"url=http://u:@h", "url=http://u:[REDACTED]@h"},
      {"http://user@host/a:b@c", "http://user@host/a:b@c"},
      {"http://host:80/path?q=a:b@c", "http://host:80/path?q=a:b@c"},
      {"'http://a:b@h' and 'https://c:d@i'",
       "'http://a:[REDACTED]@h' and 'https://c:[REDACTED]@i'"},
      {"://", "://"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zv::zv_redact(c.input), c.expected) << c.input;
  }
}

TEST(Redact, KeepsNonUtf8BytesAndEmbeddedNuls) {
  const std::string input("a\xff\0Pwd=x;b", 10);
  EXPECT_EQ(zv::zv_redact(input), std::string("a\xff\0Pwd=[REDACTED];b", 19));
}

}  // namespace
