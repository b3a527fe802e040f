/*
 * Implements an HTTP/1.1 client on libcurl together with address parsing and escaping. Do dials
 * the TCP connection itself through dialSocket within the connect timeout, then gives that socket
 * to curl through the open-socket callback and pins curl's name lookup to the address reached, so
 * curl neither connects nor resolves on its own. Transfer is the state Do shares with curl's
 * callbacks: the socket and whether curl took it, the body limit, and the reply being filled. Dial
 * uses the same dialer only to test that an address answers, and ParseURL, AddressOf and
 * EscapePathSegment work without curl.
 */
#include "net/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "util/ascii.h"
#include "util/files.h"
#include "util/format.h"

namespace net {

namespace {

// True only for a nonempty run of ASCII digits, so "" and "8a" both give false.
bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A host holding ':' is taken as IPv6 and bracketed: ("::1", 80) gives "[::1]:80", ("a", 80) gives
// "a:80".
std::string hostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return util::Sprintf("[%s]:%d", host, port);
  return util::Sprintf("%s:%d", host, port);
}

using Clock = std::chrono::steady_clock;

// A connected socket to one address of host, made within timeout over all the
// addresses tried; ip names the address it reached.
util::Result<int> dialSocket(const std::string& host, int port, util::Duration timeout, std::string* ip) {
  // The deadline is fixed before the lookup and shared by every address tried, so time spent
  // waiting on one address shortens the wait for the next; the lookup itself is not bounded by it.
  const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(timeout);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  // A failed lookup returns the resolver's message at once; no address is tried.
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return {-1, util::Errorf("dial tcp %s: lookup %s: %s", hostPort(host, port), host, ::gai_strerror(rc))};
  }
  // Frees the address list on every return path below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(list, ::freeaddrinfo);
  // Returned as is only when the list holds no address; each failed attempt overwrites it, so the
  // last attempt's error is the one reported.
  util::Error last = util::Errorf("dial tcp %s: no address", hostPort(host, port));
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char name[NI_MAXHOST] = "";
    ::getnameinfo(ai->ai_addr, ai->ai_addrlen, name, sizeof name, nullptr, 0, NI_NUMERICHOST);
    const std::string where = hostPort(name, port);
    // Non-blocking so that connect returns at once and the wait can be bounded by poll;
    // close-on-exec keeps the socket out of child programs.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = util::PathError("dial tcp", where + ": socket", errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      // poll is retried after EINTR with the time left recomputed on each round; once the deadline
      // has passed the timeout is 0, so poll only checks and returns.
      do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        ::close(fd);
        // The time is spent: the addresses not yet tried would fail the same way.
        return {-1, util::Errorf("dial tcp %s: i/o timeout", where)};
      }
      socklen_t len = sizeof err;
      // Once the socket is writable, the outcome of the connect is read from SO_ERROR; if poll or
      // getsockopt fails, errno becomes the error instead.
      if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    // On success the caller owns fd and must close it.
    if (err == 0) {
      if (ip) *ip = name;
      return {fd, {}};
    }
    ::close(fd);
    last = util::PathError("dial tcp", where + ": connect", err);
    // Only a refused connection is tagged kUnavailable.
    if (err == ECONNREFUSED) last = last.WithKind(util::ErrorKind::kUnavailable);
  }
  return {-1, last};
}

// Whole mebibytes read as "N MiB", anything else in bytes: 2097152 gives "2 MiB", 1500000 gives
// "1500000 bytes".
std::string sizeText(size_t n) {
  constexpr size_t MiB = 1024 * 1024;
  if (n >= MiB && n % MiB == 0) return util::Sprintf("%d MiB", n / MiB);
  return util::Sprintf("%d bytes", n);
}

bool isNumericHost(const std::string& host) {
  // The buffer is sized for an IPv6 address, the larger of the two forms tried.
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// What one transfer hands to curl and gets back from its callbacks.
struct Transfer {
  int fd = -1;           // connected by us; curl owns it once handed over
  // Set by openSocket once curl has taken fd; while it is false, Do still owns the socket and
  // closes it.
  bool handed = false;
  // The largest number of body bytes takeBody keeps.
  size_t maxBody = 0;
  // Set when takeBody refuses data, so Do can tell that write error from any other.
  bool tooLarge = false;
  Reply reply;
};

// Gives curl the already connected socket the first time only; any later request gets
// CURL_SOCKET_BAD, so curl cannot open a second connection.
curl_socket_t openSocket(void* p, curlsocktype, curl_sockaddr*) {
  auto* t = static_cast<Transfer*>(p);
  if (t->handed || t->fd < 0) return CURL_SOCKET_BAD;
  t->handed = true;
  return t->fd;
}

// Tells curl that the socket is already connected, so it skips its own connect.
int socketReady(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

size_t takeBody(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t len = size * n;
  // The limit is checked before appending, so the kept body never exceeds maxBody.
  if (t->reply.body.size() + len > t->maxBody) {
    t->tooLarge = true;
    return 0;  // curl ends the transfer with a write error
  }
  t->reply.body.append(data, len);
  return len;
}

// Keeps the reason phrase of the last status line (a 100 Continue comes first).
size_t takeHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t len = size * n;
  std::string_view line(data, len);
  // Only status lines change the reason: "HTTP/1.1 404 Not Found\r\n" gives "Not Found", while
  // "HTTP/1.1 200" has no second space and gives an empty reason.
  if (line.substr(0, 5) == "HTTP/") {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const size_t a = line.find(' ');
    const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    t->reply.reason = b == std::string_view::npos ? std::string() : std::string(line.substr(b + 1));
  }
  return len;
}

void curlOnce() {
  static std::once_flag once;
  // call_once makes the global init run once per process, however many threads call Do.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}


}  // namespace

util::Result<URL> ParseURL(std::string_view address) {
  auto fail = [address](const std::string& what) -> util::Result<URL> {
    return {URL{}, util::Errorf("parse %q: %s", std::string(address), what)};
  };
  // A control character anywhere in the address rejects it before any other check.
  for (char c : address) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("invalid control character in URL");
  }
  URL u;
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return fail("not an absolute http or https address");
  u.scheme = util::ToLowerASCII(address.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return fail(util::Sprintf("unsupported protocol scheme %q", u.scheme));
  std::string_view rest = address.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#'; tail keeps that character and all that
  // follows.
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return fail("user information is not supported");

  std::string_view portText;
  // A bracketed literal: "[::1]:8080" gives host "::1" and port text "8080"; anything but ':'
  // after ']' is rejected.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail(util::Sprintf("invalid port %q after host", std::string(after)));
      portText = after.substr(1);
    }
  } else {
    // The last colon splits host and port, so "a:" gives an empty port text and falls back to the
    // scheme's default port.
    size_t colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    if (colon != std::string_view::npos && !isDigits(portText) && !portText.empty()) {
      return fail(util::Sprintf("invalid port %q after host", std::string(authority.substr(colon))));
    }
  }
  if (u.host.empty()) return fail("missing host");
  if (!portText.empty()) {
    // At most five digits are taken before stoi, so it cannot overflow; the range check then
    // rejects ":0" and ":70000".
    if (!isDigits(portText) || portText.size() > 5) {
      return fail(util::Sprintf("invalid port %q after host", ":" + std::string(portText)));
    }
    u.port = std::stoi(std::string(portText));
    if (u.port < 1 || u.port > 65535) return fail(util::Sprintf("invalid port %q after host", ":" + std::string(portText)));
  } else {
    u.port = u.scheme == "https" ? 443 : 80;
  }
  size_t hash = tail.find('#');
  u.target = std::string(tail.substr(0, hash));
  if (u.target.empty() || u.target.front() == '?') u.target.insert(0, "/");
  return {u, {}};
}

std::string AddressOf(const URL& u) { return u.scheme + "://" + hostPort(u.host, u.port) + u.target; }

std::string Reply::StatusText() const {
  if (reason.empty()) return util::Sprintf("%d", status);
  return util::Sprintf("%d %s", status, reason);
}

util::Error StatusError(std::string_view method, const URL& url, const Reply& reply) {
  return util::Errorf("%s %q: %s: %q", std::string(method), AddressOf(url), reply.StatusText(),
                      util::Excerpt(reply.body));
}

util::Result<Reply> Do(std::string_view method, const URL& url, const std::string& body,
                       const std::string& contentType, const Timeouts& timeouts, size_t maxBody) {
  const std::string address = AddressOf(url);
  auto fail = [&](const std::string& what) -> util::Result<Reply> {
    return {Reply{}, util::Errorf("%s %q: %s", std::string(method), address, what)};
  };
  // The connection is made here rather than by curl, so that its failure
  // reads as Dial's and its time counts apart from the reply's deadline.
  Transfer t;
  t.maxBody = maxBody;
  std::string ip;
  auto [fd, derr] = dialSocket(url.host, url.port, timeouts.connect, &ip);
  // A dial failure is wrapped with the method and address; no curl handle is made.
  if (derr) return {Reply{}, util::Errorf("%s %q: %w", std::string(method), address, derr)};
  t.fd = fd;

  curlOnce();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  // curl has not taken the socket yet, so Do closes it itself.
  if (!h) {
    ::close(fd);
    return fail("the HTTP client could not start");
  }
  CURL* c = h.get();
  char errbuf[CURL_ERROR_SIZE] = "";
  // The address handed to curl always names the port and brackets an IPv6 host, matching how
  // dialSocket reached it.
  const std::string bracketed = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  const std::string full = url.scheme + "://" + bracketed + ":" + std::to_string(url.port) + url.target;
  curl_slist* resolve = nullptr;
  // For a named host, an entry "host:port:address" makes curl's lookup return the address
  // dialSocket reached instead of resolving again.
  if (!isNumericHost(url.host)) {
    const std::string ipText = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    resolve = curl_slist_append(resolve, (url.host + ":" + std::to_string(url.port) + ":" + ipText).c_str());
  }
  // "Expect:" with no value removes curl's Expect header, so a request body is sent without
  // waiting for a 100 Continue.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  if (!contentType.empty()) headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
  // Both lists are freed only when Do returns, after the transfer that uses them.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> holdResolve(resolve, curl_slist_free_all);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> holdHeaders(headers, curl_slist_free_all);

  curl_easy_setopt(c, CURLOPT_URL, full.c_str());
  // The target is sent as written, without curl collapsing dot segments.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // No proxy for any host, no redirects, and no reuse, since each transfer runs over its own
  // dialed socket.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The read timeout in milliseconds, at least 1, because 0 would mean no timeout to curl: 500
  // microseconds rounds down to 0 and is raised to 1.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, timeouts.read / util::Millisecond)));
  // Lets curl refuse a reply whose announced length exceeds maxBody; takeBody enforces the same
  // limit on the bytes as they arrive.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody));
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, socketReady);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, takeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, takeHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // POST is curl's default once POSTFIELDS is set, so only other methods need a custom request
    // name.
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    // curl does not copy POSTFIELDS, so body must outlive curl_easy_perform, which it does as Do's
    // parameter.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  const CURLcode rc = curl_easy_perform(c);
  // If curl never asked for the socket, it is still Do's and is closed here; otherwise curl closes
  // it.
  if (!t.handed) ::close(fd);
  if (rc != CURLE_OK) {
    std::string what;
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        what = util::Sprintf("no complete reply within %s", util::DurationString(timeouts.read));
        break;
      case CURLE_FILESIZE_EXCEEDED:
        what = util::Sprintf("the reply's body is larger than %s", sizeText(maxBody));
        break;
      case CURLE_WRITE_ERROR:
        // A write error caused by takeBody's limit reads like the size check above; any other
        // write error does not.
        what = t.tooLarge ? util::Sprintf("the reply's body is larger than %s", sizeText(maxBody))
                          : std::string("the reply could not be kept");
        break;
      case CURLE_GOT_NOTHING:
        what = "the server closed the connection without a reply";
        break;
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
        what = "the connection ended before the reply was complete";
        break;
      case CURLE_SEND_ERROR:
        what = "sending the request failed";
        break;
      case CURLE_SSL_CONNECT_ERROR:
        what = "TLS connection failed";
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
        what = "the server's certificate could not be verified";
        break;
      default:
        // Any other failure uses curl's detailed message when it wrote one, else the generic text
        // for the code.
        what = *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        break;
    }
    return fail(what);
  }
  long status = 0;
  // The status is read only after a completed transfer; any status, 4xx and 5xx included, returns
  // without an error, and StatusError turns a reply into one.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.reply.status = static_cast<int>(status);
  return {std::move(t.reply), {}};
}

// Only tests that the address answers within timeout: the socket is closed as soon as it connects.
util::Error Dial(const std::string& host, int port, util::Duration timeout) {
  auto [fd, err] = dialSocket(host, port, timeout, nullptr);
  if (err) return err;
  ::close(fd);
  return {};
}

std::string EscapePathSegment(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Only unreserved characters are kept; every other byte becomes %XX in uppercase hex, one
    // escape per byte, so "a b/c" gives "a%20b%2Fc".
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace net
