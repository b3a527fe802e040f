// Requests of the programs to HTTP servers (the simulator's updates to the
// dispatcher, the console's requests to simulators, ratepull's requests to the
// market-data service), every wait and every reply bounded.
//
// The functions keep no state and may be called from any thread.
#pragma once

#include <cstddef>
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

// The address of a split URL, as the error texts show it.
std::string AddressOf(const URL& url);

struct Timeouts {
  // Making the connection.
  util::Duration connect = 5 * util::Second;
  // One deadline for the whole exchange once connected: the request sent and
  // the whole reply read, however slowly the server trickles it.
  util::Duration read = 30 * util::Second;
};

// The largest reply body a request reads unless it asks for another bound.
inline constexpr size_t kMaxReplyBody = 64 * 1024 * 1024;

struct Reply {
  int status = 0;
  std::string reason;  // the reason phrase of the status line
  std::string body;
  // The status as "404 Not Found".
  std::string StatusText() const;
  bool OK() const { return status >= 200 && status <= 299; }
};

// Sends one request and reads the whole reply. The target is sent as it
// stands, so it must be escaped already. Redirects are not followed: a 3xx
// comes back as a reply like any other status. A transport failure is an error
// `METHOD "ADDRESS": what failed`; where the connection could not be made, its
// last part is Dial's error; a reply whose body would pass maxBody bytes is
// given up as it streams in.
util::Result<Reply> Do(std::string_view method, const URL& url, const std::string& body,
                       const std::string& contentType, const Timeouts& timeouts, size_t maxBody = kMaxReplyBody);

// The error for a reply whose status is not 2xx: `METHOD "ADDRESS": 500
// Internal Server Error: "first 256 bytes of the body"`.
util::Error StatusError(std::string_view method, const URL& url, const Reply& reply);

// Opens a TCP connection to host and port and closes it at once, trying every
// address of host in turn while the time lasts. The error of the last address
// tried reads "dial tcp ADDRESS:PORT: connect: connection refused" (the
// system's text), or ends with "i/o timeout" when the time ran out.
util::Error Dial(const std::string& host, int port, util::Duration timeout);

// Percent-encodes every byte of text that may not stand in a path segment
// ("/" too), so a text typed by a user can never change the request line.
std::string EscapePathSegment(std::string_view text);

}  // namespace net
