#include "driver/connection_uri.h"

#include "driver/adbc_status.h"
#include "driver/adbc_test_util.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Options = std::vector<std::pair<std::string, std::string>>;

struct GoodUri {
  const char* uri;
  const char* service_url;  // with the TLS mode left on
  const char* user;         // null: none
  const char* password;     // null: none
  Options options;
};

void PrintTo(const GoodUri& c, std::ostream* os) { *os << c.uri; }

class ConnectionUriAccepted : public ::testing::TestWithParam<GoodUri> {};

TEST_P(ConnectionUriAccepted, YieldsServiceCredentialsAndOptions) {
  const GoodUri& c = GetParam();
  auto parsed = zv::ParseConnectionUri(c.uri);
  ASSERT_TRUE(parsed.ok()) << parsed.status().ToString();
  EXPECT_EQ(zv::ServiceUrl(*parsed, false), c.service_url);
  EXPECT_EQ(parsed->username, c.user ? std::optional<std::string>(c.user) : std::nullopt);
  EXPECT_EQ(parsed->password.has_value(), c.password != nullptr);
  if (c.password) EXPECT_EQ(parsed->password.view(), c.password);
  EXPECT_EQ(parsed->options, c.options);
}

const GoodUri kGood[] = {
    {"zorvane://alice:s3cret@db.example:8443/?tls=strict",
     "https://db.example:8443",
     "alice",
     "s3cret",
     {{"adbc.zorvane.tls.encrypt", "strict"}}},
    {"zorvane://db.example", "https://db.example", nullptr, nullptr, {}},
    {"ZORVANE+HTTP://u@127.0.0.1:9000", "http://127.0.0.1:9000", "u", nullptr, {}},
    {"zorvane+https://u:@h", "https://h", "u", "", {}},
    // Percent-encoded and raw UTF-8 credentials; the password keeps ':' and '@'.
    {"zorvane://j%C3%B6rg:p%40ss%3Aw%2Fo%25rd@h:1", "https://h:1", "jörg", "p@ss:w/o%rd", {}},
    {"zorvane://jörg:pässwörd@h", "https://h", "jörg", "pässwörd", {}},
    {"zorvane://u:a+b@h", "https://h", "u", "a+b", {}},
    // Unescaped '@' and '/' in a password still end at the last '@'.
    {"zorvane://u:p@ss/w@h:2/", "https://h:2", "u", "p@ss/w", {}},
    {"zorvane://u:p@[::1]:8080/?tls=off",
     "https://[::1]:8080",
     "u",
     "p",
     {{"adbc.zorvane.tls.encrypt", "off"}}},
    {"zorvane://[2001:db8::7]", "https://[2001:db8::7]", nullptr, nullptr, {}},
    {"zorvane://h/prefix/api/?application_name=my%20app&&compute_node=compute-2",
     "https://h/prefix/api",
     nullptr,
     nullptr,
     {{"adbc.zorvane.application_name", "my app"}, {"adbc.zorvane.compute_node", "compute-2"}}},
    {"zorvane://h?connect_timeout_sec=5&trust_server_cert=yes&tls_min_version=1.2",
     "https://h",
     nullptr,
     nullptr,
     {{"adbc.zorvane.connect_timeout_sec", "5"},
      {"adbc.zorvane.tls.trust_server_cert", "yes"},
      {"adbc.zorvane.tls.min_version", "1.2"}}},
};

INSTANTIATE_TEST_SUITE_P(Forms, ConnectionUriAccepted, ::testing::ValuesIn(kGood));

struct BadUri {
  const char* uri;
  const char* message_part;
};

void PrintTo(const BadUri& c, std::ostream* os) { *os << c.uri; }

class ConnectionUriRefused : public ::testing::TestWithParam<BadUri> {};

TEST_P(ConnectionUriRefused, NamesTheFaultButNotTheSecret) {
  const BadUri& c = GetParam();
  auto parsed = zv::ParseConnectionUri(c.uri);
  ASSERT_FALSE(parsed.ok());
  zv::testing::ScopedError error;
  EXPECT_EQ(ADBC_STATUS_INVALID_ARGUMENT, zv::ReportStatus(parsed.status(), error.get()));
  EXPECT_EQ(error.sqlstate(), "HY009");
  EXPECT_THAT(error.message(), HasSubstr(c.message_part));
  EXPECT_THAT(error.message(), Not(HasSubstr("hunter2")));
}

const BadUri kBad[] = {
    {"zorvane://u:hunter2@", "has no host"},
    {"zorvane://u:hunter2@:443", "has no host"},
    {"zorvane://", "has no host"},
    {"zorvane://u:hunter2@h:0", "port must be a number from 1 to 65535"},
    {"zorvane://u:hunter2@h:65536", "port must be a number from 1 to 65535"},
    {"zorvane://u:hunter2@h:http", "port must be a number from 1 to 65535"},
    {"zorvane://u:hunter2@::1:80", "IPv6 host must be written in brackets"},
    {"zorvane://u:hunter2@[::1", "malformed IPv6 host"},
    {"zorvane://u:hunter2@[fe80::zz]:1", "malformed IPv6 host"},
    {"zorvane://u:hunter2@[::1]x", "after the closing ']'"},
    {"zorvane://:hunter2@h", "has a password but no user name"},
    {"zorvane://u:hunter2%4@h", "the password has a '%'"},
    {"zorvane://u%zz:hunter2@h", "the user name has a '%'"},
    {"zorvane://u:hunter2%00@h", "encoded NUL"},
    {"zorvane://u:hunter2@h/?tsl=strict", "unknown parameter 'tsl' (known parameters: tls,"},
    {"zorvane://u:hunter2@h/?tls", "parameter 'tls' has no value"},
    {"zorvane://u:hunter2@h/?tls=off&tls=strict", "parameter 'tls' is given more than once"},
    {"zorvane://h/?session_token=hunter2", "parameter 'session_token' is not accepted"},
    {"zorvane://h/?password=hunter2", "parameter 'password' is not accepted"},
    {"zorvane://u:hunter2@h/#frag", "must not have a fragment"},
    {"postgresql://u:hunter2@h", "scheme must be zorvane://"},
    {"zorvane:h", "has no scheme"},
};

INSTANTIATE_TEST_SUITE_P(Faults, ConnectionUriRefused, ::testing::ValuesIn(kBad));

TEST(ConnectionUri, PlainHttpFollowsTheTlsModeOnlyWithoutAnExplicitScheme) {
  auto follow = zv::ParseConnectionUri("zorvane://h:1/");
  auto https = zv::ParseConnectionUri("zorvane+https://h:1/");
  auto http = zv::ParseConnectionUri("zorvane+http://h:1/");
  ASSERT_TRUE(follow.ok() && https.ok() && http.ok());
  EXPECT_EQ(zv::ServiceUrl(*follow, true), "http://h:1");
  EXPECT_EQ(zv::ServiceUrl(*https, true), "https://h:1");
  EXPECT_EQ(zv::ServiceUrl(*http, false), "http://h:1");
}

TEST(ConnectionUri, SchemesAreRecognisedWithoutRegardToCase) {
  EXPECT_TRUE(zv::IsConnectionUri("zorvane://h"));
  EXPECT_TRUE(zv::IsConnectionUri("Zorvane+HTTP://h"));
  EXPECT_FALSE(zv::IsConnectionUri("https://h"));
  EXPECT_FALSE(zv::IsConnectionUri("zorvane"));
}

TEST(ConnectionUri, LogFormHidesTheUserInformation) {
  EXPECT_EQ(zv::UriForLog("zorvane://u:hunter2@h:1/?tls=off"), "zorvane://[REDACTED]@h:1/?tls=off");
  EXPECT_EQ(zv::UriForLog("zorvane://u:hun/ter@2@h"), "zorvane://[REDACTED]@h");
  EXPECT_EQ(zv::UriForLog("zorvane://h/?application_name=a@b"),
            "zorvane://h/?application_name=a@b");
  EXPECT_EQ(zv::UriForLog("http://h"), "http://h");
}

}  // namespace
