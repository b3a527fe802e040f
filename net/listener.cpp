#include "net/listener.h"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "util/format.h"

namespace net {

namespace {

// Serves every connection on a thread of its own; shutdown waits until they
// have all ended. The count lives in shared state so that a thread that ends
// last never touches a queue that its waiter has already destroyed.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    auto c = count_;
    {
      std::lock_guard<std::mutex> lock(c->mu);
      ++c->active;
    }
    auto body = [c](std::function<void()>& f) {
      f();
      std::lock_guard<std::mutex> lock(c->mu);
      if (--c->active == 0) c->cv.notify_all();
    };
    try {
      std::thread([body, f = std::move(fn)]() mutable { body(f); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve this connection on the accepting thread.
      body(fn);
    }
  }

  void shutdown() override {
    std::unique_lock<std::mutex> lock(count_->mu);
    count_->cv.wait(lock, [this] { return count_->active == 0; });
  }

 private:
  struct Count {
    std::mutex mu;
    std::condition_variable cv;
    int active = 0;
  };
  std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

}  // namespace

void ListenSocketOptions(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

struct Listener::State {
  httplib::Server svr;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool done = false;
};

Listener::Listener() : st_(std::make_shared<State>()) {
  httplib::Server& svr = st_->svr;
  svr.set_socket_options(ListenSocketOptions);
  svr.new_task_queue = [] { return new ThreadPerConnection; };
  const auto secs = static_cast<time_t>(kRequestReadTimeout / util::Second);
  svr.set_read_timeout(secs, 0);
  svr.set_write_timeout(secs, 0);
  svr.set_keep_alive_timeout(secs);
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) res.set_content(kNotFoundBody, "text/plain; charset=utf-8");
  });
}

Listener::~Listener() {
  // The server closes its socket only when a serving loop ends: a port bound
  // and never served is served for a moment so that it is released.
  if (port_ > 0 && !serving_.joinable()) Start();
  if (serving_.joinable()) (void)Shutdown(kRequestReadTimeout);
}

httplib::Server& Listener::Server() { return st_->svr; }

bool Listener::Bind(const std::string& host, int port) {
  if (!st_->svr.bind_to_port(host, port)) return false;
  port_ = port;
  return true;
}

int Listener::BindAny(const std::string& host) {
  int port = st_->svr.bind_to_any_port(host);
  if (port <= 0) return -1;
  port_ = port;
  return port;
}

int Listener::BindFirstFree(const std::string& host, int first, int last, const std::function<bool()>& stop) {
  for (int port = first; port <= last; ++port) {
    if (Bind(host, port)) return port;
    if (stop && stop()) return -1;
  }
  return -1;
}

void Listener::Start(std::function<void()> onFailure) {
  serving_ = std::thread([st = st_, onFailure = std::move(onFailure)] {
    const bool ok = st->svr.listen_after_bind();
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(st->mu);
      st->done = true;
      stopping = st->stopping;
    }
    st->cv.notify_all();
    if (!ok && !stopping && onFailure) onFailure();
  });
}

util::Error Listener::Shutdown(util::Duration grace) {
  if (!serving_.joinable()) return {};
  State& st = *st_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(grace);
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.stopping = true;
  }
  // stop() takes effect only once the serving loop runs: a shutdown that
  // follows Start at once waits for it.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(st.mu);
      if (st.done) break;
    }
    if (st.svr.is_running() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  st.svr.stop();
  bool done;
  {
    std::unique_lock<std::mutex> lock(st.mu);
    done = st.cv.wait_until(lock, deadline, [&st] { return st.done; });
  }
  if (done) {
    serving_.join();
    return {};
  }
  serving_.detach();
  return util::Errorf("shutdown: connections still open after %s", util::DurationString(grace));
}

}  // namespace net
