// The small fixture store of the engine's tests (tests/fixtures/engine): a CSV
// database of 19 days in January 2020 (the 11th missing), USD/EUR rates that
// are exact in binary, and a catalogue of six metrics.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "newdata/database.h"
#include "util/config.h"
#include "util/datetime.h"
#include "util/extres.h"

namespace enginetest {

// The fixture's configuration: USD/EUR, 2020-01-01 to 2020-01-20, a rolling
// window of 3, start funds 1000 USD and 0 EUR, fixed buy and sell amounts of
// 100, no fees, every fitness part enabled with the weights 0.5 (profitability),
// 0.3 (correctness) and 0.2 (consistency).
util::AppConfig FixtureConfig();

// A configuration and its opened and initialised store; not movable (the
// store points at the configuration).
struct Env {
  util::AppConfig cfg;
  util::ExternalResources ext;
  std::unique_ptr<newdata::Database> db;
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
};

// Opens the fixture store over cfg (given, or FixtureConfig()); sub names a
// directory below the fixture's ("badrates": rates of 0, below 0, NaN, Inf and
// below the sale floor on January 2 to 6).
std::unique_ptr<Env> OpenFixture(const util::AppConfig* cfg = nullptr, const std::string& sub = "");

// Midnight UTC of a day.
inline util::Time Day(int y, int m, int d) { return util::Time::Date(y, m, d); }

std::string FixtureDir();

// What f prints on standard output (the file descriptor, so direct writes too).
inline std::string CapturedStdout(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

}  // namespace enginetest
