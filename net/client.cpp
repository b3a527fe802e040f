#include "net/client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include <httplib.h>

#include "util/ascii.h"
#include "util/files.h"
#include "util/format.h"

namespace net {

namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string hostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return util::Sprintf("[%s]:%d", host, port);
  return util::Sprintf("%s:%d", host, port);
}

std::string addressOf(const URL& u) { return u.scheme + "://" + hostPort(u.host, u.port) + u.target; }

void setTimeouts(httplib::ClientImpl& cli, const Timeouts& t) {
  auto secs = [](util::Duration d) { return static_cast<time_t>(d / util::Second); };
  auto usecs = [](util::Duration d) { return static_cast<time_t>((d % util::Second) / util::Microsecond); };
  cli.set_connection_timeout(secs(t.connect), usecs(t.connect));
  cli.set_read_timeout(secs(t.read), usecs(t.read));
  cli.set_write_timeout(secs(t.read), usecs(t.read));
}

}  // namespace

util::Result<URL> ParseURL(std::string_view address) {
  auto fail = [address](const std::string& what) -> util::Result<URL> {
    return {URL{}, util::Errorf("parse %q: %s", std::string(address), what)};
  };
  for (char c : address) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("invalid control character in URL");
  }
  URL u;
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return fail("not an absolute http or https address");
  u.scheme = util::ToLowerASCII(address.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return fail(util::Sprintf("unsupported protocol scheme %q", u.scheme));
  std::string_view rest = address.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return fail("user information is not supported");

  std::string_view portText;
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
    size_t colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    if (colon != std::string_view::npos && !isDigits(portText) && !portText.empty()) {
      return fail(util::Sprintf("invalid port %q after host", std::string(authority.substr(colon))));
    }
  }
  if (u.host.empty()) return fail("missing host");
  if (!portText.empty()) {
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

std::string Reply::StatusText() const {
  if (reason.empty()) return util::Sprintf("%d", status);
  return util::Sprintf("%d %s", status, reason);
}

util::Result<Reply> Do(std::string_view method, const URL& url, const std::string& body,
                       const std::string& contentType, const Timeouts& timeouts) {
  std::unique_ptr<httplib::ClientImpl> cli;
  if (url.scheme == "https") {
    cli = std::make_unique<httplib::SSLClient>(url.host, url.port);
  } else {
    cli = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  }
  setTimeouts(*cli, timeouts);
  cli->set_keep_alive(false);
  cli->set_follow_location(false);
  cli->set_url_encode(false);

  httplib::Result r = method == "POST" ? cli->Post(url.target, body, contentType) : cli->Get(url.target);
  if (!r) {
    std::string what;
    switch (r.error()) {
      case httplib::Error::Connection:
      case httplib::Error::ConnectionTimeout:
        if (util::Error e = Dial(url.host, url.port, timeouts.connect)) {
          what = e.Message();
        } else {
          what = "could not connect";
        }
        break;
      case httplib::Error::Read:
        what = util::Sprintf("no complete reply within %s, or the connection broke", util::DurationString(timeouts.read));
        break;
      case httplib::Error::Write:
        what = "sending the request failed";
        break;
      case httplib::Error::SSLConnection:
        what = "TLS connection failed";
        break;
      case httplib::Error::SSLServerVerification:
        what = "the server's certificate could not be verified";
        break;
      default:
        what = httplib::to_string(r.error());
        break;
    }
    return {Reply{}, util::Errorf("%s %q: %s", std::string(method), addressOf(url), what)};
  }
  Reply reply;
  reply.status = r->status;
  reply.reason = r->reason;
  reply.body = std::move(r->body);
  return {std::move(reply), {}};
}

util::Error Dial(const std::string& host, int port, util::Duration timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return util::Errorf("dial tcp %s: lookup %s: %s", hostPort(host, port), host, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(list, ::freeaddrinfo);
  util::Error last = util::Errorf("dial tcp %s: no address", hostPort(host, port));
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char name[NI_MAXHOST] = "";
    ::getnameinfo(ai->ai_addr, ai->ai_addrlen, name, sizeof name, nullptr, 0, NI_NUMERICHOST);
    const std::string where = hostPort(name, port);
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = util::PathError("dial tcp", where + ": socket", errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      const int ms = static_cast<int>(timeout / util::Millisecond);
      int n;
      do {
        n = ::poll(&p, 1, ms > 0 ? ms : 0);
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        ::close(fd);
        last = util::Errorf("dial tcp %s: i/o timeout", where);
        continue;
      }
      socklen_t len = sizeof err;
      if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    ::close(fd);
    if (err == 0) return {};
    last = util::PathError("dial tcp", where + ": connect", err);
  }
  return last;
}

std::string EscapePathSegment(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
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
