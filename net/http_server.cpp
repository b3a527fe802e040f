#include "net/http_server.h"
#include "net/http_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/ascii.h"
#include "util/format.h"
#include "util/log.h"
#include "util/text.h"

namespace net {

namespace {

const std::string* findField(const Fields& f, std::string_view name, bool fold) {
  for (const auto& [k, v] : f) {
    if (fold ? util::EqualFoldASCII(k, name) : k == name) return &v;
  }
  return nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The options set on every listening socket: SO_REUSEADDR only.
void ListenSocketOptions(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The text with %XX escapes decoded (a malformed escape stays as written);
// with plusIsBlank "+" reads as a blank, as in a query.
std::string DecodeURLComponent(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsBlank && c == '+' ? ' ' : c);
  }
  return out;
}

Fields parseQuery(std::string_view query) {
  Fields out;
  for (std::string_view pair : util::SplitAll(query, '&')) {
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    out.emplace_back(DecodeURLComponent(pair.substr(0, eq), true),
                     eq == std::string_view::npos ? "" : DecodeURLComponent(pair.substr(eq + 1), true));
  }
  return out;
}

// True when the body has a content coding other than identity: every
// Content-Encoding line read as one list, empty elements skipped.
bool isCompressed(const Fields& headers) {
  for (const auto& [k, v] : headers) {
    if (!util::EqualFoldASCII(k, "Content-Encoding")) continue;
    for (std::string_view coding : util::SplitAll(v, ',')) {
      coding = util::TrimChars(coding, " \t");
      if (!coding.empty() && !util::EqualFoldASCII(coding, "identity")) return true;
    }
  }
  return false;
}

// The plain-text reply: the status, the body, and no sniffing of its type.
void writePlain(Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::move(body), "text/plain; charset=utf-8");
}

}  // namespace

std::string Request::get_header_value(std::string_view name) const {
  const std::string* v = findField(headers, name, true);
  return v ? *v : std::string();
}

std::string Request::get_param_value(std::string_view key) const {
  const std::string* v = findField(params, key, false);
  return v ? *v : std::string();
}

void Response::set_header(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (util::EqualFoldASCII(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::get_header_value(std::string_view name) const {
  const std::string* v = findField(headers, name, true);
  return v ? *v : std::string();
}

void Response::set_content(std::string content, std::string_view contentType) {
  body = std::move(content);
  set_header("Content-Type", std::string(contentType));
}

// What a body's buffer first holds.
constexpr size_t kFirstBodyBuffer = size_t{1} << 20;

// One request from its request line to its end.
struct Exchange {
  Request req;
  bool headersRead = false;
  int refuseStatus = 0;  // the refusal the request gets once its body is read
  uint64_t number = 0;   // on its connection, from 1
  std::shared_ptr<GateLink> link;
  size_t charged = 0;    // of the body budget, until the request ends
  size_t announced = 0;  // the Content-Length
};

// What the daemon keeps of one connection: the gate's word on its requests,
// and how many began.
struct ConnectionState {
  std::shared_ptr<GateLink> link;
  uint64_t requests = 0;
};

// A connection as the head time-out sees it: waiting for a request head since
// a time, or busy with a request.
struct Watched {
  int fd = -1;
  std::chrono::steady_clock::time_point since;
  bool busy = false;
  bool cut = false;  // shut down, its close under way
};

struct HttpServer::Impl {
  ServerOptions opts;
  std::map<std::string, Handler, std::less<>> exact;
  std::vector<std::pair<std::string, Handler>> prefixes;  // longest first
  Handler fallback;

  int fd = -1;
  MHD_Daemon* daemon = nullptr;
  // Connections are accepted here and pass the gate on their way to the
  // daemon; wake ends the accepting.
  std::thread acceptor;
  int wake[2] = {-1, -1};
  // When a connection without threads was last logged, under noThreadsMu:
  // the accepting thread and the daemon's both find such connections.
  std::mutex noThreadsMu;
  bool loggedNoThreads = false;
  std::chrono::steady_clock::time_point lastNoThreads;
  // The connection the daemon took up last, and when: read and written by
  // the daemon's own thread only, which announces a connection, then makes
  // its thread, and announces its close at once when it could not.
  const MHD_Connection* lastStarted = nullptr;
  std::chrono::steady_clock::time_point lastStartedAt;
  // Set once the daemon is being stopped, which closes every connection
  // left: those are no connections without a thread.
  std::atomic<bool> stopping{false};
  // The daemon's end of each pair until the daemon takes it up.
  std::mutex linksMu;
  std::map<int, std::shared_ptr<GateLink>> links;

  // Requests between their request line and their end.
  std::mutex mu;
  std::condition_variable cv;
  int inProgress = 0;
  int gates = 0;  // relay threads still running
  int heads = 0;  // heads the gates are still reading, which the daemon has not seen

  // The body bytes that the requests in progress hold, under mu.
  size_t bodiesHeld = 0;

  // The daemon's messages while it starts, which say why it could not.
  std::mutex logMu;
  std::string startLog;
  bool starting = false;

  // The connections that the head time-out watches (none when there is no
  // such time-out), each from its start to its close; the watcher shuts down
  // the socket of one that has waited too long, and the daemon's thread of
  // that connection closes it. A socket stays open until its connection's
  // close is announced, which removes it here first: the watcher never meets
  // a number that another socket has taken since.
  std::mutex watchMu;
  std::condition_variable watchCv;
  std::map<const MHD_Connection*, Watched> watched;
  bool watchStop = false;
  std::thread watcher;

  // The daemon is stopped by then: ~HttpServer shuts a serving server down.
  ~Impl() {
    stopWatching();
    if (fd >= 0) ::close(fd);
    for (int w : wake) {
      if (w >= 0) ::close(w);
    }
  }

  void watch() {
    const auto limit = std::chrono::nanoseconds(opts.headTimeout);
    const auto tick = std::clamp<std::chrono::nanoseconds>(limit / 10, std::chrono::milliseconds(10), std::chrono::seconds(1));
    std::unique_lock<std::mutex> lock(watchMu);
    while (!watchStop) {
      watchCv.wait_for(lock, tick);
      const auto now = std::chrono::steady_clock::now();
      for (auto& [c, w] : watched) {
        if (w.busy || w.cut || now - w.since < limit) continue;
        ::shutdown(w.fd, SHUT_RDWR);
        w.cut = true;
      }
    }
  }

  void stopWatching() {
    {
      std::lock_guard<std::mutex> lock(watchMu);
      watchStop = true;
    }
    watchCv.notify_all();
    if (watcher.joinable()) watcher.join();
  }

  // A connection's head has come (busy) or its reply has gone (waiting again).
  void setBusy(const MHD_Connection* c, bool busy) {
    if (opts.headTimeout <= 0) return;
    std::lock_guard<std::mutex> lock(watchMu);
    auto it = watched.find(c);
    if (it == watched.end()) return;
    it->second.busy = busy;
    it->second.since = std::chrono::steady_clock::now();
  }

  // Takes n more bytes of the body budget for x; false when they do not fit.
  bool charge(Exchange& x, size_t n) {
    if (opts.bodyBudget == 0) return true;
    std::lock_guard<std::mutex> lock(mu);
    if (n > opts.bodyBudget - bodiesHeld) return false;
    bodiesHeld += n;
    x.charged += n;
    return true;
  }
  // Whether n bytes would fit in the budget now.
  bool fits(size_t n) {
    if (opts.bodyBudget == 0) return true;
    std::lock_guard<std::mutex> lock(mu);
    return n <= opts.bodyBudget - bodiesHeld;
  }
  void release(Exchange& x) {
    if (x.charged == 0) return;
    std::lock_guard<std::mutex> lock(mu);
    bodiesHeld -= std::exchange(x.charged, 0);
  }

  const Handler* find(std::string_view path) const {
    if (auto it = exact.find(path); it != exact.end()) return &it->second;
    for (const auto& [p, h] : prefixes) {
      if (path.starts_with(p)) return &h;
    }
    return fallback ? &fallback : nullptr;
  }

  void refusal(const Request& req, Response& res, int status, const std::string& why) const {
    if (opts.refuse) {
      opts.refuse(req, res, status, why);
      return;
    }
    writePlain(res, status, why + "\n");
  }

  void run(const Request& req, Response& res) const {
    const Handler* h = find(req.path);
    if (!h) {
      writePlain(res, 404, kNotFoundBody);
      return;
    }
    std::string what;
    try {
      (*h)(req, res);
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    util::Logf("request %s %s failed: %s", util::EscapeControls(util::Excerpt(req.method)),
               util::EscapeControls(util::Excerpt(req.path)), util::EscapeControls(what));
    res = Response();
    refusal(req, res, 500, "Internal Server Error");
  }

  static MHD_Result send(MHD_Connection* c, Response& res) {
    struct Sent {
      std::string body;
      std::shared_ptr<const void> keep;
    };
    if (res.handedOver) res.handedOver(res.body.size());
    auto* sent = new Sent{std::move(res.body), std::move(res.keep)};
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        sent->body.size(), sent->body.data(), [](void* p) { delete static_cast<Sent*>(p); }, sent);
    if (!r) {
      delete sent;
      return MHD_NO;
    }
    for (const auto& [k, v] : res.headers) {
      // The daemon writes the length itself.
      if (util::EqualFoldASCII(k, "Content-Length")) continue;
      MHD_add_response_header(r, k.c_str(), v.c_str());
    }
    const MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(res.status), r);
    MHD_destroy_response(r);
    return ok;
  }

  // The checks on a request's header block. A refused request's body is read
  // to its end and dropped before the refusal goes out: a reply sent before
  // the whole body was read would be lost to the reset that closing on unread
  // data sends. Only a client that waits for "100-continue" is told at once.
  MHD_Result checkHeaders(MHD_Connection* c, Exchange& x) {
    const Request& req = x.req;
    if (req.headers.size() > kMaxHeaderLines) {
      x.refuseStatus = 431;
    } else if (isCompressed(req.headers)) {
      x.refuseStatus = 415;
    } else if (const std::string* len = findField(req.headers, "Content-Length", true)) {
      // The daemon has checked that it is a number.
      const unsigned long long n = std::strtoull(len->c_str(), nullptr, 10);
      if (n > opts.maxBody) {
        x.refuseStatus = 413;
      } else if (!fits(static_cast<size_t>(n))) {
        x.refuseStatus = 503;
      } else {
        // Bounded, so that a length that is announced and never sent costs
        // little; the rest once more than that has come.
        x.announced = static_cast<size_t>(n);
        x.req.body.reserve(std::min(x.announced, kFirstBodyBuffer));
      }
    }
    if (x.refuseStatus != 0 && util::EqualFoldASCII(req.get_header_value("Expect"), "100-continue")) return refuse(c, x);
    return MHD_YES;
  }

  // The reason of a refusal, by its status.
  std::string refuseWhy(int status) const {
    switch (status) {
      case 413: return util::Sprintf("request body larger than %d bytes", opts.maxBody);
      case 503: return util::Sprintf("the request bodies in progress would pass %d bytes: try again later", opts.bodyBudget);
      case 415: return "compressed request bodies are not accepted";
      default: return util::Sprintf("more than %d header lines", kMaxHeaderLines);  // 431
    }
  }

  MHD_Result refuse(MHD_Connection* c, const Exchange& x) const {
    Response res;
    refusal(x.req, res, x.refuseStatus, refuseWhy(x.refuseStatus));
    // The bodies in progress end within seconds.
    if (x.refuseStatus == 503) res.set_header("Retry-After", "1");
    return send(c, res);
  }

  // A reply as the client reads it, for the gate to send in the daemon's
  // place; the connection ends with it.
  static std::string wire(const Response& res) {
    std::string out = util::Sprintf("HTTP/1.1 %d %s\r\n", res.status, MHD_get_reason_phrase_for(static_cast<unsigned>(res.status)));
    for (const auto& [k, v] : res.headers) {
      if (util::EqualFoldASCII(k, "Content-Length") || util::EqualFoldASCII(k, "Connection")) continue;
      out += k + ": " + v + "\r\n";
    }
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    out += util::Sprintf("Date: %s\r\nConnection: close\r\nContent-Length: %d\r\n\r\n", date, res.body.size());
    return out + res.body;
  }

  // Whether the daemon is reading x's body, as the gate times it: from the
  // head of a request that may have a body until that body has all come.
  void readingBody(MHD_Connection* c, const Exchange& x, bool reading) const {
    if (!x.link || (opts.bodyWindow <= 0 && opts.bodyTime <= 0)) return;
    if (!reading) {
      std::lock_guard<std::mutex> lock(x.link->mu);
      if (x.link->reading == x.number) x.link->reading = 0;
      return;
    }
    if (!MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length") &&
        !MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Transfer-Encoding")) {
      return;
    }
    Response slow, overdue;
    refusal(x.req, slow, 408, util::Sprintf("request body slower than %d bytes a second", opts.bodyRate));
    refusal(x.req, overdue, 408, util::Sprintf("request body took longer than %s", util::DurationString(opts.bodyTime)));
    std::string late = wire(slow), due = wire(overdue);
    std::lock_guard<std::mutex> lock(x.link->mu);
    x.link->reading = x.number;
    x.link->late = std::move(late);
    x.link->overdue = std::move(due);
  }

  // The gate's refusal of this request, if it made one: what follows it on
  // the connection is never read, so the connection ends with the reply.
  MHD_Result gateRefusal(MHD_Connection* c, const Exchange& x, bool& refused) const {
    int status = 0;
    std::string why;
    refused = x.link && x.link->RefusalOf(x.number, status, why);
    if (!refused) return MHD_YES;
    Response res;
    refusal(x.req, res, status, why);
    res.set_header("Connection", "close");
    return send(c, res);
  }

  static MHD_Result onRequest(void* cls, MHD_Connection* c, const char*, const char* method,
                              const char*, const char* data, size_t* size, void** ctx) {
    Impl& self = *static_cast<Impl*>(cls);
    // onURI made it with the request line.
    auto* x = static_cast<Exchange*>(*ctx);
    if (!x->headersRead) {
      x->headersRead = true;
      self.setBusy(c, true);
      Request& req = x->req;
      req.method = method;
      const std::string_view target = req.target;
      const size_t q = target.find('?');
      req.path = DecodeURLComponent(target.substr(0, q), false);
      if (q != std::string_view::npos) req.params = parseQuery(target.substr(q + 1));
      MHD_get_connection_values(
          c, MHD_HEADER_KIND,
          [](void* out, MHD_ValueKind, const char* k, const char* v) {
            static_cast<Fields*>(out)->emplace_back(k, v ? v : "");
            return MHD_YES;
          },
          &req.headers);
      bool refused = false;
      const MHD_Result r = self.gateRefusal(c, *x, refused);
      if (refused) return r;
      self.readingBody(c, *x, true);
      return self.checkHeaders(c, *x);
    }
    if (*size > 0) {
      if (x->refuseStatus == 0) {
        if (x->req.body.size() + *size > self.opts.maxBody) {
          x->refuseStatus = 413;
        } else if (!self.charge(*x, *size)) {
          x->refuseStatus = 503;
        } else {
          // Grown once to the whole announced length, not copied at each
          // doubling.
          std::string& body = x->req.body;
          if (body.size() + *size > body.capacity() && x->announced >= body.size() + *size) body.reserve(x->announced);
          body.append(data, *size);
        }
        if (x->refuseStatus != 0) {
          std::string().swap(x->req.body);
          self.release(*x);
        }
      }
      *size = 0;
      return MHD_YES;
    }
    self.readingBody(c, *x, false);
    // A chunked body that the gate found malformed was ended early for the
    // daemon: it is refused, never served.
    bool refused = false;
    if (const MHD_Result r = self.gateRefusal(c, *x, refused); refused) return r;
    if (x->refuseStatus != 0) return self.refuse(c, *x);
    Response res;
    self.run(x->req, res);
    if (res.afterClose) {
      // The connection ends with this reply, and the gate runs what follows
      // once the reply has gone.
      res.set_header("Connection", "close");
      if (x->link) {
        std::lock_guard<std::mutex> lock(x->link->mu);
        x->link->afterClose = std::move(res.afterClose);
      }
    }
    return send(c, res);
  }

  static void* onURI(void* cls, const char* uri, MHD_Connection* c) {
    Impl& self = *static_cast<Impl*>(cls);
    {
      std::lock_guard<std::mutex> lock(self.mu);
      ++self.inProgress;
    }
    auto* x = new Exchange;
    x->req.target = uri;
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (auto* cs = ci ? static_cast<ConnectionState*>(ci->socket_context) : nullptr) {
      x->number = ++cs->requests;
      x->link = cs->link;
    }
    return x;
  }

  static void onCompleted(void* cls, MHD_Connection* c, void** ctx, MHD_RequestTerminationCode) {
    Impl& self = *static_cast<Impl*>(cls);
    auto* x = static_cast<Exchange*>(*ctx);
    if (x) {
      self.release(*x);
      delete x;
    }
    *ctx = nullptr;
    self.setBusy(c, false);
    std::lock_guard<std::mutex> lock(self.mu);
    if (--self.inProgress == 0 && self.heads == 0) self.cv.notify_all();
  }

  static void onConnection(void* cls, MHD_Connection* c, void** ctx, MHD_ConnectionNotificationCode code) {
    Impl& self = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      const int err = errno;
      auto* cs = static_cast<ConnectionState*>(*ctx);
      bool cut = false;
      if (self.opts.headTimeout > 0) {
        std::lock_guard<std::mutex> lock(self.watchMu);
        if (auto it = self.watched.find(c); it != self.watched.end()) {
          cut = it->second.cut;
          self.watched.erase(it);
        }
      }
      // The daemon makes a connection's thread after announcing it, and
      // when it cannot, announces the close straight away and closes the
      // socket without a word: the gate answers in its place. A connection
      // whose thread ran and ended as fast never began a request and was
      // not cut, nor closed by the daemon's stop: its client has gone.
      const bool unstarted = c == self.lastStarted && !cut && !self.stopping && cs && cs->requests == 0 && cs->link &&
                             std::chrono::steady_clock::now() - self.lastStartedAt < std::chrono::seconds(1);
      self.lastStarted = nullptr;
      if (unstarted) {
        std::string reply = self.noThreadsReply(err == 0 ? EAGAIN : err);
        std::lock_guard<std::mutex> lock(cs->link->mu);
        cs->link->noThread = std::move(reply);
      }
      delete cs;
      *ctx = nullptr;
      return;
    }
    self.lastStarted = c;
    self.lastStartedAt = std::chrono::steady_clock::now();
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!ci) return;
    auto* cs = new ConnectionState;
    {
      std::lock_guard<std::mutex> lock(self.linksMu);
      if (auto it = self.links.find(ci->connect_fd); it != self.links.end()) {
        cs->link = std::move(it->second);
        self.links.erase(it);
      }
    }
    *ctx = cs;
    if (self.opts.headTimeout <= 0) return;
    std::lock_guard<std::mutex> lock(self.watchMu);
    self.watched[c] = Watched{ci->connect_fd, std::chrono::steady_clock::now(), false, false};
  }

  // The reply to a connection whose threads could not be made (err says
  // why): a close without a reply would look to the client like a fault of
  // its request. The log says so at most once a second.
  std::string noThreadsReply(int err) {
    {
      std::lock_guard<std::mutex> lock(noThreadsMu);
      const auto now = std::chrono::steady_clock::now();
      if (!loggedNoThreads || now - lastNoThreads >= std::chrono::seconds(1)) {
        util::Logf("no thread for a new connection: %s; such connections are answered 503 (logged at most once a second)",
                   std::strerror(err));
        loggedNoThreads = true;
        lastNoThreads = now;
      }
    }
    Request req;
    req.method = "GET";
    req.target = req.path = "/";
    Response res;
    refusal(req, res, 503, "no thread for the connection: try again later");
    res.set_header("Retry-After", "1");
    return wire(res);
  }

  // A connection that has no relay thread is told to come back, and closed,
  // on the accepting thread.
  void noThreads(int client, int err) {
    const std::string reply = noThreadsReply(err);
    // What the client has sent is read first: closing on unread bytes would
    // reset the connection under the reply.
    char buf[4096];
    while (::recv(client, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(client, SHUT_WR);
    while (::recv(client, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    ::close(client);
  }

  // Takes up one accepted connection: its gate relays to a socket pair whose
  // other end the daemon serves.
  void admit(const std::shared_ptr<Impl>& keep, int client, const int (&pair)[2], const sockaddr_storage& addr,
             socklen_t len) {
    // A reply goes out in one write; without Nagle a reply that does not
    // cannot wait for the client's delayed acknowledgement either.
    int yes = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (opts.testThreadCeiling > 0) {
      bool full;
      {
        std::lock_guard<std::mutex> lock(mu);
        full = gates >= opts.testThreadCeiling;
      }
      if (full) {
        ::close(pair[0]);
        ::close(pair[1]);
        noThreads(client, EAGAIN);
        return;
      }
    }
    auto link = std::make_shared<GateLink>();
    {
      std::lock_guard<std::mutex> lock(linksMu);
      links[pair[1]] = link;
    }
    // The daemon owns its end from here, and closes it on a failure too: its
    // thread for the connection could not be made, or it has as many
    // connections as it takes.
    if (MHD_add_connection(daemon, pair[1], reinterpret_cast<const sockaddr*>(&addr), len) != MHD_YES) {
      const int err = errno;
      {
        std::lock_guard<std::mutex> lock(linksMu);
        links.erase(pair[1]);
      }
      ::close(pair[0]);
      noThreads(client, err);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      ++gates;
    }
    try {
      // A reply that the client takes nothing of is waited on as long as
      // a head or an idle client would be.
      const util::Duration stall = opts.headTimeout > 0 ? opts.headTimeout : opts.idleTimeout;
      const auto ms = [](util::Duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(d));
      };
      const BodyPace pace{ms(opts.bodyWindow), opts.bodyRate, ms(opts.bodyTime)};
      const std::chrono::milliseconds replyTime = ms(opts.replyTime);
      std::thread([keep, client, gateSide = pair[0], link, stall, pace, replyTime] {
        Impl& im = *keep;
        RunGate(
            client, gateSide, *link,
            [&im](bool reading) {
              std::lock_guard<std::mutex> lock(im.mu);
              im.heads += reading ? 1 : -1;
              if (im.heads == 0 && im.inProgress == 0) im.cv.notify_all();
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(stall)), pace, replyTime);
        std::lock_guard<std::mutex> lock(keep->mu);
        if (--keep->gates == 0) keep->cv.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      // The daemon sees its client leave.
      ::close(pair[0]);
      {
        std::lock_guard<std::mutex> lock(mu);
        --gates;
      }
      noThreads(client, e.code().value());
    }
  }

  void acceptLoop(const std::shared_ptr<Impl>& keep) {
    // The pair of the next connection is made before it is accepted: a
    // client accepted with no descriptors left for its pair would be closed
    // unanswered, where one not yet accepted waits in the listen queue until
    // the time-out has freed some.
    int pair[2] = {-1, -1};
    for (;;) {
      if (pair[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        pair[0] = pair[1] = -1;
        if (!waitForRoom()) return;
        continue;
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents != 0) break;
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        admit(keep, c, pair, addr, len);
        pair[0] = pair[1] = -1;
      } else if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) && !waitForRoom()) {
        break;
      }
    }
    for (int e : pair) {
      if (e >= 0) ::close(e);
    }
  }

  // Out of descriptors or memory: the waiting connections stay queued until
  // some are freed, without a busy loop meanwhile. False once the accepting
  // is to end.
  bool waitForRoom() {
    pollfd w{wake[0], POLLIN, 0};
    return ::poll(&w, 1, 10) <= 0;
  }

  static void onLog(void* cls, const char* fmt, va_list ap) {
    Impl& self = *static_cast<Impl*>(cls);
    std::lock_guard<std::mutex> lock(self.logMu);
    // Once serving, the daemon's messages are about one client's connection,
    // which that client sees for itself.
    if (!self.starting) return;
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::string line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '.' || line.back() == ' ')) line.pop_back();
    if (!self.startLog.empty()) self.startLog += "; ";
    self.startLog += line;
  }
};

HttpServer::HttpServer(ServerOptions opts) : impl_(std::make_shared<Impl>()) { impl_->opts = std::move(opts); }

HttpServer::~HttpServer() {
  if (impl_->daemon) (void)Shutdown(impl_->opts.idleTimeout > 0 ? impl_->opts.idleTimeout : 5 * util::Second);
}

void HttpServer::Route(std::string path, Handler h) { impl_->exact[std::move(path)] = std::move(h); }

void HttpServer::RoutePrefix(std::string prefix, Handler h) {
  auto& p = impl_->prefixes;
  p.emplace_back(std::move(prefix), std::move(h));
  std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void HttpServer::Fallback(Handler h) { impl_->fallback = std::move(h); }

util::Error HttpServer::Listen(const std::string& host, int port) {
  const std::string where = util::Sprintf("listen tcp %s:%d", host, port);
  if (impl_->fd >= 0) return util::Errorf("%s: already bound to port %d", where, port_);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
    return util::Errorf("%s: lookup %s: %s", where, host, ::gai_strerror(rc));
  }
  const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int e = errno;
    ::freeaddrinfo(res);
    return util::Errorf("%s: socket: %s", where, std::strerror(e));
  }
  ListenSocketOptions(fd);
  const char* step = nullptr;
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0) {
    step = "bind";
  } else if (::listen(fd, kListenBacklog) != 0) {
    step = "listen";
  }
  ::freeaddrinfo(res);
  if (step) {
    const int e = errno;
    ::close(fd);
    return util::Errorf("%s: %s: %s", where, step, std::strerror(e));
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  impl_->fd = fd;
  port_ = ntohs(bound.sin_port);
  return {};
}

int HttpServer::BindAny(const std::string& host) { return Bind(host, 0) ? port_ : -1; }

int HttpServer::BindFirstFree(const std::string& host, int first, int last, const std::function<bool()>& stop) {
  for (int port = first; port <= last; ++port) {
    if (Bind(host, port)) return port;
    if (stop && stop()) return -1;
  }
  return -1;
}

util::Error HttpServer::Start() {
  Impl& im = *impl_;
  if (im.fd < 0) return util::Error::New("no port is bound");
  if (im.daemon) return util::Error::New("already serving");
  {
    std::lock_guard<std::mutex> lock(im.logMu);
    im.starting = true;
    im.startLog.clear();
  }
  const unsigned timeout = static_cast<unsigned>(im.opts.idleTimeout / util::Second);
  // The C library reads the time zone on its first local-time conversion and
  // keeps its names in memory it allocates then. The server's threads convert
  // times too (the Date header): the zone is read here, before they start, so
  // that no later reader on another thread meets memory one of them wrote.
  ::tzset();
  im.daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC |
          MHD_USE_ERROR_LOG | MHD_USE_NO_LISTEN_SOCKET,
      0, nullptr, nullptr, &Impl::onRequest, &im,                                  //
      // First, so that the library's own warnings about the options come
      // here too and none goes to standard error.
      MHD_OPTION_EXTERNAL_LOGGER, &Impl::onLog, &im,                                 //
      MHD_OPTION_CONNECTION_TIMEOUT, timeout,                                        //
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(kConnectionMemory),    //
      MHD_OPTION_CONNECTION_LIMIT, 16384u,                                           //
      MHD_OPTION_URI_LOG_CALLBACK, &Impl::onURI, &im,                                //
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, &im,                          //
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, &im,                        //
      MHD_OPTION_END);
  const int e = errno;
  std::lock_guard<std::mutex> lock(im.logMu);
  im.starting = false;
  if (!im.daemon) {
    return util::Error::New(im.startLog.empty() ? std::string(std::strerror(e)) : im.startLog);
  }
  if (::pipe2(im.wake, O_CLOEXEC) != 0) {
    const int pe = errno;
    MHD_stop_daemon(std::exchange(im.daemon, nullptr));
    return util::Error::New(std::strerror(pe));
  }
  try {
    im.acceptor = std::thread([&im, keep = impl_] { im.acceptLoop(keep); });
  } catch (const std::system_error& err) {
    MHD_stop_daemon(std::exchange(im.daemon, nullptr));
    return util::Error::New(err.what());
  }
  if (im.opts.headTimeout > 0) {
    im.watchStop = false;
    im.watcher = std::thread([&im] { im.watch(); });
  }
  return {};
}

util::Error HttpServer::Shutdown(util::Duration grace) {
  Impl& im = *impl_;
  if (!im.daemon) return {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(grace);
  // No new connections from here on.
  if (im.acceptor.joinable()) {
    const char stop = 0;
    (void)!::write(im.wake[1], &stop, 1);
    im.acceptor.join();
  }
  for (int& w : im.wake) {
    if (w >= 0) ::close(std::exchange(w, -1));
  }
  ::close(im.fd);
  im.fd = -1;
  bool drained;
  {
    std::unique_lock<std::mutex> lock(im.mu);
    drained = im.cv.wait_until(lock, deadline, [&im] { return im.inProgress == 0 && im.heads == 0; });
  }
  MHD_Daemon* d = std::exchange(im.daemon, nullptr);
  im.stopping = true;
  if (drained) {
    im.stopWatching();
    // Stopping closes the daemon's ends, which ends the gates.
    MHD_stop_daemon(d);
    std::unique_lock<std::mutex> lock(im.mu);
    im.cv.wait_until(lock, deadline, [&im] { return im.gates == 0; });
    return {};
  }
  // Stopping waits for the handlers still running; the state they use lives
  // until then.
  std::thread([d, keep = impl_] {
    keep->stopWatching();
    MHD_stop_daemon(d);
  }).detach();
  return util::Errorf("shutdown: connections still open after %s", util::DurationString(grace));
}

}  // namespace net
