// A plain libmicrohttpd server for quilld_bench to measure the HTTP hop
// against: the daemon in the mode and with the connection memory of
// net::HttpServer's daemon (one thread per connection, poll), listening on
// the port itself, with no gate before it and no routing, answering every
// request with the headers and a body of the size of quilld's
// GenerateRandomName reply.
//
//   build/bench/plain_mhd_server -port 8123
//
// It prints "listening on PORT" once it serves and stops on SIGTERM or
// SIGINT.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "net/http_server.h"
#include "util/flags.h"
#include "util/format.h"

namespace {

constexpr char kBody[] = "{\"FirstName\":\"Ann\",\"LastName\":\"Dee\"}";

// Called once when the head has come and once more per piece of the body and
// at its end, as net::HttpServer's handler is; answers at the end.
MHD_Result OnRequest(void*, MHD_Connection* c, const char*, const char*, const char*, const char*, size_t* size,
                     void** ctx) {
  static int headSeen;
  if (*ctx == nullptr) {
    *ctx = &headSeen;
    return MHD_YES;
  }
  if (*size > 0) {
    *size = 0;
    return MHD_YES;
  }
  MHD_Response* r = MHD_create_response_from_buffer(sizeof kBody - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", "application/json");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  util::FlagSet flags("plain_mhd_server");
  int64_t port = 0;
  flags.Int64(&port, "port", 0, "port of 127.0.0.1 to listen on");
  switch (flags.Parse(argc, argv)) {
    case util::FlagSet::ParseResult::Ok: break;
    case util::FlagSet::ParseResult::Help: return 0;
    case util::FlagSet::ParseResult::Error: return 2;
  }
  if (port <= 0 || port > 65535) {
    util::Fprintf(stderr, "plain_mhd_server: -port: %d is not a port\n", port);
    return 2;
  }

  // The signals that stop it are taken by sigwait below, on this thread only.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  MHD_Daemon* d = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC | MHD_USE_ERROR_LOG,
      static_cast<uint16_t>(port), nullptr, nullptr, &OnRequest, nullptr,                    //
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&addr),                        //
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(net::kConnectionMemory),     //
      MHD_OPTION_CONNECTION_LIMIT, 16384u,                                                   //
      MHD_OPTION_END);
  if (!d) {
    util::Fprintf(stderr, "plain_mhd_server: the daemon does not start on port %d: %s\n", port, std::strerror(errno));
    return 1;
  }
  util::Printf("listening on %d\n", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stops, &sig);
  MHD_stop_daemon(d);
  return 0;
}
