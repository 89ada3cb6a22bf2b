#pragma once

#include <arrow/result.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/secret_string.h"

namespace zv {

// How the service is reached once a connection URI is taken apart.
enum class UriTransport {
  kHttps,      // zorvane+https://
  kHttp,       // zorvane+http://
  kFollowTls,  // zorvane://: https, or http when the TLS mode is Off
};

// A connection URI of the form
//   zorvane://user:password@host:port/path?name=value&...
// taken apart. User name, password and parameter values are percent-decoded;
// each parameter is already translated to the database option it stands for.
struct ConnectionUri {
  UriTransport transport = UriTransport::kFollowTls;
  std::string authority_and_path;  // "host:port/path", IPv6 hosts in brackets
  std::optional<std::string> username;
  SecretString password;
  std::vector<std::pair<std::string, std::string>> options;  // option key, value
};

// Whether `uri` uses one of the connection-URI schemes (zorvane, zorvane+http,
// zorvane+https; ASCII case-insensitive) rather than being a plain service URL.
bool IsConnectionUri(std::string_view uri);

// Error messages name the faulty part but never repeat the credentials.
arrow::Result<ConnectionUri> ParseConnectionUri(std::string_view uri);

// The http(s) URL of the service: https unless the URI asked for plain http,
// or left the choice to the TLS mode and `tls_mode_off` holds.
std::string ServiceUrl(const ConnectionUri& uri, bool tls_mode_off);

// `uri` with any user information replaced by [REDACTED], for log lines. The
// user information ends at the last '@' before the query, so an unescaped '/'
// or '@' in a password is still hidden.
std::string UriForLog(std::string_view uri);

}  // namespace zv
