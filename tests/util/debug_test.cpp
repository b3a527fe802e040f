/*
 * Checks the hex dump printer, the debug printer and the fatal logger by capturing what each
 * writes and comparing it with exact text or an anchored pattern. The dump has 16 columns per
 * line, pads a short last line with blanks and shows unprintable bytes as dots. The fatal logger
 * ends the program, so it runs only inside death-test child processes.
 */
#include "util/debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/log.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Flushes stdout before taking the capture so that text still held in the C stream buffer is
// included.
std::string dump(std::string_view data, int max) {
  CaptureStdout();
  util::PrintHexAndASCII(data, max);
  std::fflush(stdout);
  return GetCapturedStdout();
}

std::string blanks(int n) { return std::string(n, ' '); }

TEST(PrintHexAndASCII, Lines) {
  // Each missing column of the 16 costs three blanks. Three bytes leave 13 columns empty, so 39
  // blanks come before the " | " separator, and the line end shows as a dot.
  EXPECT_EQ(dump("AB\n", 0), "41 42 0A " + blanks(13 * 3) + " | AB.\n");
  EXPECT_EQ(dump("AB\n", 2), "41 42 " + blanks(14 * 3) + " | AB\n");
  // A limit above the data length, or below zero, prints every byte. Empty data prints nothing at
  // all.
  EXPECT_EQ(dump("AB\n", 99), dump("AB\n", 0));
  EXPECT_EQ(dump("AB\n", -1), dump("AB\n", 0));
  EXPECT_EQ(dump("", 0), "");

  // Seventeen bytes make two lines; the second has one column.
  const std::string seventeen = "0123456789abcdefg";
  EXPECT_EQ(dump(seventeen, 0),
            "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  | 0123456789abcdef\n"
            "67 " + blanks(15 * 3) + " | g\n");
}

TEST(PrintHexAndASCII, PrintableBytes) {
  // Space and '~' print; DEL, a C1 control, the no-break space and the soft
  // hyphen do not; the Latin-1 letter 0xE9 prints as its character.
  const std::string bytes("\x20\x7E\x7F\x85\xA0\xAD\xE9\x00", 8);
  EXPECT_EQ(dump(bytes, 0), "20 7E 7F 85 A0 AD E9 00 " + blanks(8 * 3) + " |  ~....\xC3\xA9.\n");
  std::vector<uint8_t> raw = {0x01, 0x41};
  CaptureStdout();
  util::PrintHexAndASCII(raw, 0);
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "01 41 " + blanks(14 * 3) + " | .A\n");
}

TEST(DPrintf, PrefixNoLineEnd) {
  CaptureStdout();
  util::DPrintf("value %d of %q", 7, "x");
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "**DBG** value 7 of \"x\"");
}

const char kStamp[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Registered with atexit inside the child. Its line would break the anchored pattern, so these
// tests pass only if the fatal logger ends the process without running atexit handlers.
void cleanupMustNotRun() { std::fputs("cleanup ran\n", stderr); }

TEST(LogFatalDeathTest, BannerMessageAndStatus) {
  const std::string want = std::string("^") + kStamp + "\\*\\*\\*\\* FATAL ERROR \\*\\*\\*\\*\n" + kStamp +
                           "failed to read config file: open config.json5: no such file\n$";
  EXPECT_EXIT(
      {
        std::atexit(cleanupMustNotRun);
        util::LogFatalf("failed to read config file: %v", util::Error::New("open config.json5: no such file"));
      },
      testing::ExitedWithCode(1), want);
}

TEST(LogFatalDeathTest, ValuesInDefaultForm) {
  const std::string want =
      std::string("^") + kStamp + "\\*\\*\\*\\* FATAL ERROR \\*\\*\\*\\*\n" + kStamp + "count1 2 true\n$";
  // Operands are joined by a space only when neither neighbour is a string. So "count" and 1
  // touch, while 1, 2 and true are spaced.
  EXPECT_EXIT(util::LogFatal("count", 1, 2, true), testing::ExitedWithCode(1), want);
  // A message that already ends in a line end gets no second one.
  const std::string once = std::string("^") + kStamp + "\\*\\*\\*\\* FATAL ERROR \\*\\*\\*\\*\n" + kStamp + "done\n$";
  EXPECT_EXIT(util::LogFatalf("done\n"), testing::ExitedWithCode(1), once);
}

}  // namespace
