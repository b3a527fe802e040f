// The requests of the Trading Economics client: batches, addresses, attempts.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "apps/ratepull/ratepull.h"
#include "util/format.h"

namespace ratepull {

namespace {

constexpr const char* kCABundle = "/etc/ssl/certs/ca-certificates.crt";

std::string requestDate(const util::Time& t) { return t.Format(util::LayoutDateOnly); }

std::string describe(httplib::Error e) {
  switch (e) {
    case httplib::Error::Connection: return "could not connect";
    case httplib::Error::ConnectionTimeout: return "connection timed out";
    case httplib::Error::Read: return "no complete response (connection closed or read timed out)";
    case httplib::Error::Write: return "could not send the request";
    case httplib::Error::SSLConnection: return "TLS handshake failed";
    case httplib::Error::SSLLoadingCerts: return "could not load the trusted certificates";
    case httplib::Error::SSLServerVerification: return "server certificate could not be verified";
    case httplib::Error::Canceled: return "request canceled";
    default: return "request failed (" + httplib::to_string(e) + ")";
  }
}

// Every handle of a list joined by ",", 13 at a time.
std::vector<std::string> batches(const std::vector<Tether>& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); i += kBatchSize) {
    std::string joined;
    for (size_t j = i; j < list.size() && j < i + kBatchSize; ++j) {
      if (j > i) joined.push_back(',');
      joined += list[j].Handle;
    }
    out.push_back(std::move(joined));
  }
  return out;
}

// Every blank as "%20"; nothing else is escaped.
std::string blanksEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ') {
      out += "%20";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

template <class T, class Fetch>
util::Result<std::vector<T>> fetchAll(RatePull& app, const std::vector<Tether>& list, Fetch fetch) {
  std::vector<T> out;
  for (const std::string& joined : batches(list)) {
    auto [recs, err] = fetch(joined);
    if (err) return {{}, err};
    out.insert(out.end(), std::make_move_iterator(recs.begin()), std::make_move_iterator(recs.end()));
    app.pause(kBatchPause);
  }
  return {std::move(out), {}};
}

}  // namespace

void RatePull::pause(util::Duration d) {
  if (Sleep) {
    Sleep(d);
  } else {
    std::this_thread::sleep_for(std::chrono::nanoseconds(d));
  }
}

util::Result<std::string> RatePull::httpGet(const std::string& pathAndQuery) {
  auto [ep, eperr] = ParseEndpoint(Endpoint);
  if (eperr) return {{}, eperr};
  const std::string path = ep.base + pathAndQuery;
  const std::string address = ep.text + pathAndQuery;
  // The key in clear never leaves this function: the mask covers the "c"
  // parameter, and the literal replacement a key that holds an "&".
  auto hidden = [this](std::string text) {
    text = MaskKey(text);
    if (!APIKey.empty()) {
      for (size_t p = text.find(APIKey); p != std::string::npos; p = text.find(APIKey, p + 3)) {
        text.replace(p, APIKey.size(), "***");
      }
    }
    return text;
  };

  httplib::Client cli(ep.Origin());
  cli.set_url_encode(false);
  cli.set_connection_timeout(std::chrono::nanoseconds(ConnectTimeout));
  cli.set_read_timeout(std::chrono::nanoseconds(ReadTimeout));
  cli.set_write_timeout(std::chrono::nanoseconds(ReadTimeout));
  cli.set_keep_alive(false);
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  if (ep.scheme == "https") {
    cli.enable_server_certificate_verification(true);
    if (std::filesystem::exists(kCABundle)) cli.set_ca_cert_path(kCABundle);
  }
#endif

  std::string lastErr;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    ++HTTPGetCalls;
    httplib::Result res = cli.Get(path);
    if (res) return {std::move(res->body), {}};
    ++HTTPGetErrs;
    lastErr = util::Sprintf("Get %q: %s", hidden(address), describe(res.error()));
    if (attempt < kAttempts) pause(kRetryPause);
  }
  return {{}, util::Errorf("error making request: %v", lastErr)};
}

util::Result<std::vector<ForexRate>> RatePull::doFetchForexRates(const std::string& symbols, const util::Time& start,
                                                                 const util::Time& end) {
  const std::string tail =
      util::Sprintf("%s?c=%s&d1=%s&d2=%s&f=json", symbols, APIKey, requestDate(start), requestDate(end));
  auto [body, err] = httpGet("/markets/historical/" + tail);
  if (err) return {{}, err};
  auto [recs, derr] = DecodeForexReply(body);
  if (derr) return {{}, util::Errorf("error unmarshaling response: %v", derr)};
  return {std::move(recs), {}};
}

util::Result<std::vector<Indicator>> RatePull::doFetch(const std::string& countriesText,
                                                       const std::string& indicators, const util::Time& start,
                                                       const util::Time& end) {
  const std::string tail = blanksEscaped(util::Sprintf("%s/indicator/%s/%s/%s?f=json&c=%s", countriesText, indicators,
                                                       requestDate(start), requestDate(end), APIKey));
  const std::string pathAndQuery = "/historical/country/" + tail;
  if (auto [ep, eperr] = ParseEndpoint(Endpoint); !eperr) {
    const size_t length = ep.text.size() + pathAndQuery.size();
    if (length > kLongAddress) {
      util::Printf("The URL is too long now, it is %d characters long.\n", length);
      util::Printf("we need to break it up\n");
    }
  }
  auto [body, err] = httpGet(pathAndQuery);
  if (err) return {{}, err};
  auto [recs, derr] = DecodeIndicatorReply(body);
  if (derr) return {{}, util::Errorf("error unmarshaling response: %v", derr)};
  return {std::move(recs), {}};
}

util::Result<std::vector<ForexRate>> RatePull::FetchForexRates(const util::Time& start, const util::Time& end,
                                                               const std::vector<Tether>& list) {
  return fetchAll<ForexRate>(*this, list,
                             [&](const std::string& symbols) { return doFetchForexRates(symbols, start, end); });
}

util::Result<std::vector<Indicator>> RatePull::FetchIndicators(const util::Time& start, const util::Time& end,
                                                               const std::vector<Tether>& list) {
  std::string joined;
  for (size_t i = 0; i < countries.size(); ++i) {
    if (i) joined.push_back(',');
    joined += countries[i];
  }
  return fetchAll<Indicator>(*this, list, [&](const std::string& inds) { return doFetch(joined, inds, start, end); });
}

}  // namespace ratepull
