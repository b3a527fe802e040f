// The requests of the Trading Economics client: batches, addresses, attempts,
// and the records of a reply that are not what was asked for.
#include <chrono>
#include <set>
#include <thread>

#include "apps/ratepull/ratepull.h"
#include "net/client.h"
#include "util/ascii.h"
#include "util/format.h"
#include "util/text.h"

namespace ratepull {

namespace {

std::string requestDate(const util::Time& t) { return t.Format(util::LayoutDateOnly); }

std::set<std::string> splitList(const std::string& joined) {
  std::set<std::string> out;
  for (std::string_view piece : util::SplitAll(joined, ',')) out.emplace(piece);
  return out;
}

util::Time dayOf(const ForexRate& r) { return r.Date; }
util::Time dayOf(const Indicator& r) { return r.DateTime; }
std::string nameOf(const ForexRate& r) { return r.Symbol; }
std::string nameOf(const Indicator& r) { return r.Category + " (" + r.Country + ")"; }

// The records of a reply that may be stored: each one that was not asked
// for, lies outside the window or holds no usable value is left out, as it is
// read, and refused. The first kShownRefusals refusals are told by name, the
// rest in one line of their number, and all only once the whole reply has
// read well, since a reply that fails stores nothing.
template <class T, class Asked>
util::Result<std::vector<T>> usable(RatePull& app, std::string_view body, const util::Time& start,
                                    const util::Time& end, Asked asked) {
  const std::string first = requestDate(start), last = requestDate(end);
  std::vector<T> out;
  std::vector<std::string> told;
  int64_t refused = 0;
  util::Error err = ReadReply(body, [&](T&& r) {
    const std::string day = dayOf(r).UTC().Format(util::LayoutDateOnly);
    std::string why;
    if (!r.Refusal.empty()) {
      why = r.Refusal;
    } else if (!asked(r)) {
      why = "not asked for";
    } else if (day < first || day > last) {
      why = util::Sprintf("outside the window %s - %s", first, last);
    }
    if (why.empty()) {
      out.push_back(std::move(r));
    } else if (++refused <= kShownRefusals) {
      // The names are the service's own text: escaped, so that none can
      // end the line or pass for a line of the program.
      told.push_back(util::Sprintf("Record refused, nothing stored: %s for %s: %s\n",
                                   util::EscapeControls(nameOf(r)), day, why));
    }
  });
  if (err) return {{}, util::Errorf("error unmarshaling response: %v", err)};
  for (const std::string& line : told) app.Say("%s", line);
  if (refused > kShownRefusals) {
    app.Say("Records refused, nothing stored: %d more, not shown\n", refused - kShownRefusals);
  }
  return {std::move(out), {}};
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
    if (out.empty()) {
      out = std::move(recs);
    } else {
      out.insert(out.end(), std::make_move_iterator(recs.begin()), std::make_move_iterator(recs.end()));
    }
    app.pause(app.BatchPause);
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

std::string RatePull::Hide(std::string text) const { return HideKey(text, APIKey); }

util::Result<std::string> RatePull::httpGet(const std::string& pathAndQuery) {
  auto [ep, eperr] = ParseEndpoint(Endpoint);
  if (eperr) return {{}, eperr};
  const net::URL url{ep.scheme, ep.host, ep.port, ep.base + pathAndQuery};
  const net::Timeouts timeouts{ConnectTimeout, ReadTimeout};

  std::string lastErr;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    ++HTTPGetCalls;
    auto [reply, err] = net::Do("GET", url, "", "", timeouts, MaxReplyBody);
    if (!err && reply.OK()) return {std::move(reply.body), {}};
    ++HTTPGetErrs;
    // The reason phrase is the service's own text, printed in a line of ours.
    reply.reason = util::EscapeControls(reply.reason);
    // A transport failure, a server error or a request to slow down may pass;
    // any other status will not change by asking again.
    const bool again = err || reply.status >= 500 || reply.status == 429;
    lastErr = Hide((err ? err : net::StatusError("GET", url, reply)).Message());
    if (!again) break;
    if (attempt < kAttempts) {
      util::Fprintf(stderr, "attempt %d of %d failed: %s; retrying in %s\n", attempt, kAttempts, lastErr,
                    util::DurationString(RetryPause));
      pause(RetryPause);
    }
  }
  return {{}, util::Errorf("error making request: %v", lastErr)};
}

util::Result<std::vector<ForexRate>> RatePull::doFetchForexRates(const std::string& symbols, const util::Time& start,
                                                                 const util::Time& end) {
  const std::string tail =
      util::Sprintf("%s?c=%s&d1=%s&d2=%s&f=json", symbols, KeyInQuery(APIKey), requestDate(start), requestDate(end));
  auto [body, err] = httpGet("/markets/historical/" + tail);
  if (err) return {{}, err};
  const std::set<std::string> asked = splitList(symbols);
  return usable<ForexRate>(*this, body, start, end, [&](const ForexRate& r) { return asked.count(r.Symbol) > 0; });
}

util::Result<std::vector<Indicator>> RatePull::doFetch(const std::string& countriesText,
                                                       const std::string& indicators, const util::Time& start,
                                                       const util::Time& end) {
  const std::string tail = blanksEscaped(util::Sprintf("%s/indicator/%s/%s/%s?f=json&c=%s", countriesText, indicators,
                                                       requestDate(start), requestDate(end), KeyInQuery(APIKey)));
  const std::string pathAndQuery = "/historical/country/" + tail;
  if (auto [ep, eperr] = ParseEndpoint(Endpoint); !eperr) {
    const size_t length = ep.text.size() + pathAndQuery.size();
    if (length > kLongAddress) {
      Say("The URL is too long now, it is %d characters long.\n", length);
      Say("we need to break it up\n");
    }
  }
  auto [body, err] = httpGet(pathAndQuery);
  if (err) return {{}, err};
  const std::set<std::string> asked = splitList(indicators);
  std::set<std::string> places;
  for (const std::string& c : splitList(countriesText)) places.insert(util::ToLowerASCII(c));
  return usable<Indicator>(*this, body, start, end, [&](const Indicator& r) {
    return asked.count(r.Category) > 0 && places.count(util::ToLowerASCII(r.Country)) > 0;
  });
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
