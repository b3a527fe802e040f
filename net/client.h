// Requests of the programs to HTTP servers (the simulator's updates to the
// dispatcher, the console's requests to simulators), every wait bounded.
//
// The functions keep no state and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/datetime.h"
#include "util/error.h"

namespace net {

// An absolute http or https address split for a request.
struct URL {
  std::string scheme;  // "http" or "https", in small letters
  std::string host;    // a name or an address; an IPv6 address without brackets
  int port = 0;        // given, else 80 or 443
  std::string target;  // path and query as given, "/" when empty; no fragment
};

// Splits an address. Errors read `parse "ADDRESS": what is wrong`, for
// example `parse "http://h:80command": invalid port ":80command" after host`.
util::Result<URL> ParseURL(std::string_view address);

struct Timeouts {
  util::Duration connect = 5 * util::Second;
  util::Duration read = 30 * util::Second;  // also bounds each write
};

struct Reply {
  int status = 0;
  std::string reason;  // the reason phrase of the status line
  std::string body;
  // The status as "404 Not Found".
  std::string StatusText() const;
};

// Sends one request (method "GET" or "POST") and reads the whole reply. The
// target is sent as it stands, so it must be escaped already. A transport
// failure is an error `METHOD "ADDRESS": what failed`; where the connection
// could not be made, its last part is Dial's error.
util::Result<Reply> Do(std::string_view method, const URL& url, const std::string& body,
                       const std::string& contentType, const Timeouts& timeouts);

// Opens a TCP connection to host and port and closes it at once, trying every
// address of host in turn, each within timeout. The error of the last address
// tried reads "dial tcp ADDRESS:PORT: connect: connection refused" (the
// system's text), or ends with "i/o timeout" when the time ran out.
util::Error Dial(const std::string& host, int port, util::Duration timeout);

// Percent-encodes every byte of text that may not stand in a path segment
// ("/" too), so a text typed by a user can never change the request line.
std::string EscapePathSegment(std::string_view text);

}  // namespace net
