// The records of the Trading Economics web API as ratepull reads them, and the
// small parts of its client that need no program state: the endpoint setting,
// the reply decoders and the key mask. The requests themselves are members of
// RatePull (apps/ratepull/ratepull.h), whose counters they update.
//
// The key travels, percent-encoded, in the query parameter "c" of every
// request. It never leaves this layer in clear: every error text that names an
// address shows it as "c=***", and plain http is refused for any host but
// loopback.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/datetime.h"
#include "util/error.h"
#include "util/json5.h"

namespace ratepull {

// One entry of a request list: the system's metric name and the service's
// name for it (an indicator, or a market symbol such as "USDJPY:CUR").
struct Tether {
  std::string Metric;
  std::string Handle;
  bool operator==(const Tether&) const = default;
};

// One day of one market symbol.
struct ForexRate {
  std::string Symbol;
  util::Time Date;  // midnight UTC of the day
  double Open = 0, High = 0, Low = 0, Close = 0;
  // Why the record gives no value to store ("\"Close\" is missing", null,
  // not a finite number); empty when Close holds one.
  std::string Refusal;
};

// One value of one indicator for one country.
struct Indicator {
  std::string Country;
  std::string Category;
  util::Time DateTime;  // UTC
  double Value = 0;
  std::string Frequency;
  std::string HistoricalDataSymbol;
  util::Time LastUpdate;  // UTC
  // Why the record gives no value to store, as for ForexRate; empty when
  // Value holds one.
  std::string Refusal;
};

// The records' own decoding of one element of a reply: keys in any letter
// case, other keys ignored, a missing number or text left 0 or empty. "Date"
// must read dd/mm/yyyy; "DateTime" and "LastUpdate" 2006-01-02T15:04:05, both
// present. A record whose "Close" (or "Value") is missing, null or not finite
// decodes with its Refusal set: it is reported, never stored as 0.
util::Error DecodeJSON(const util::Json& v, ForexRate& r);
util::Error DecodeJSON(const util::Json& v, Indicator& r);

// A whole reply, read as strict JSON (no comments, NaN, hex or bare keys): an
// array of records; null is an empty list. ReadReply hands each record to
// each as it is decoded and keeps nothing of the reply: the first error ends
// the reading (the records before it have been handed on).
util::Error ReadReply(std::string_view body, const std::function<void(ForexRate&&)>& each);
util::Error ReadReply(std::string_view body, const std::function<void(Indicator&&)>& each);

// The public address of the service, and the environment variable that
// replaces it (for a proxy, a test double or a mirror).
inline constexpr const char* kDefaultEndpoint = "https://api.tradingeconomics.com";
inline constexpr const char* kEndpointEnv = "VIREO_TE_BASEURL";

// An endpoint split for the HTTP client: "https://host:8443/base" gives
// scheme "https", host "host", port 8443 and base "/base".
struct Endpoint {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string base;  // no trailing "/"
  std::string text;  // the setting as written, without trailing "/"

  // scheme://host[:port]: what the client connects to.
  std::string Origin() const;
};

// Reads an endpoint setting. http is accepted only for a loopback host
// (127.x.x.x, localhost, ::1), so the key never crosses a network in clear.
util::Result<Endpoint> ParseEndpoint(std::string_view text);

// The endpoint from the environment variable, else the public address.
std::string EndpointSetting();

// The text with the value of every query parameter "c" (a "c=" after "?" or
// "&", up to the next "&", quote, blank or "#") shown as "***".
std::string MaskKey(std::string_view text);

// MaskKey of the text, and every echo of key in it shown as "***" too: a
// service may give the key back anywhere in a reply, written as it is,
// percent-encoded (hex digits in either case), JSON-escaped ("\u003a", and
// a letter past ASCII as the escape of its code point, "\u00ef", or of its
// surrogate pair above U+FFFF) or in any mix of these, also after the
// output's own escaping has doubled a backslash. A head of the key that an error message's excerpt cut short
// ("... (N bytes)") is hidden like the whole key.
std::string HideKey(std::string_view text, std::string_view key);

// The key as the query carries it: percent-encoded, so that a "&", "#" or
// blank in it cannot end it early, but for the ":" between client and
// secret that the service's keys are written with.
std::string KeyInQuery(std::string_view key);

// Environment variables that set the client's waits, as durations such as
// "500ms": the deadline of one reply once connected (default 60s), the pause
// between attempts (5s) and the pause after each batch (1s). For tests, for
// slow links and for a service with other rate limits.
inline constexpr const char* kTimeoutEnv = "VIREO_TE_TIMEOUT";
inline constexpr const char* kRetryPauseEnv = "VIREO_TE_RETRY_PAUSE";
inline constexpr const char* kBatchPauseEnv = "VIREO_TE_BATCH_PAUSE";

}  // namespace ratepull
