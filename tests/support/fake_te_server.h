// A stand-in for the Trading Economics web API: a cpp-httplib server on
// 127.0.0.1 at a port the system picks, answering GET requests from a script.
//
//   testsupport::FakeTE te;
//   te.Push({.body = "[]"});                      // the next request's reply
//   te.Push({.kind = FakeTE::Reply::Drop});       // then a dropped connection
//   te.Push({.kind = FakeTE::Reply::Trickle});    // a byte every 100 ms, never done
//   te.Push({.kind = FakeTE::Reply::Endless});    // a chunked body without end
//   te.Default = [](const std::string& target) { ... };   // when nothing is pushed
//   setenv("VIREO_TE_BASEURL", te.URL().c_str(), 1);
//
// Every request's raw target (path and query as sent) is kept, in order.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakeTE {
 public:
  struct Reply {
    enum Kind { Body, Drop, Hang, Trickle, Endless };
    Kind kind = Body;
    int status = 200;
    std::string body = "[]";
    std::string type = "application/json";
  };

  FakeTE() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Reply r = next(req.target);
      if (r.kind == Reply::Hang) {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return released_; });
        return;
      }
      if (r.kind == Reply::Drop) {
        // The head goes out promising a body that never comes: the client
        // sees the connection end without a complete response.
        res.set_content_provider(1000, "application/json",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
      }
      if (r.kind == Reply::Trickle) {
        res.set_content_provider(1000000, "application/json", [this](size_t, size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return !released() && sink.write("[", 1);
        });
        return;
      }
      if (r.kind == Reply::Endless) {
        res.set_chunked_content_provider("application/json", [this](size_t offset, httplib::DataSink& sink) {
          static const std::string chunk = std::string(1, '[') + std::string(4 * 1024 * 1024 - 1, ' ');
          const char* data = chunk.data() + (offset == 0 ? 0 : 1);
          return !released() && sink.write(data, chunk.size() - (offset == 0 ? 0 : 1));
        });
        return;
      }
      res.status = r.status;
      res.set_content(r.body, r.type.c_str());
    };
    server_.Get(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeTE() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FakeTE(const FakeTE&) = delete;
  FakeTE& operator=(const FakeTE&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  void Push(Reply r) {
    std::lock_guard<std::mutex> lk(mu_);
    script_.push_back(std::move(r));
  }
  std::vector<std::string> Targets() {
    std::lock_guard<std::mutex> lk(mu_);
    return targets_;
  }

  bool released() {
    std::lock_guard<std::mutex> lk(mu_);
    return released_;
  }

  // The reply when nothing is pushed; an empty array when unset.
  std::function<Reply(const std::string& target)> Default;

 private:
  Reply next(const std::string& target) {
    std::lock_guard<std::mutex> lk(mu_);
    targets_.push_back(target);
    if (!script_.empty()) {
      Reply r = script_.front();
      script_.pop_front();
      return r;
    }
    return Default ? Default(target) : Reply{};
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::deque<Reply> script_;
  std::vector<std::string> targets_;
};

}  // namespace testsupport
