#include "util/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(ASCII, OnlyLettersAToZChangeCase) {
  EXPECT_EQ(util::ToLowerASCII("Trading Economics 42_@[`{"), "trading economics 42_@[`{");
  EXPECT_EQ(util::ToLowerASCII("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // ÉTÉ: only the T
  EXPECT_EQ(util::ToLowerASCII("AZ@[az`{"), "az@[az`{");  // both ends of the range, and the bytes beside them
  EXPECT_TRUE(util::EqualFoldASCII("AZ", "az"));
  EXPECT_TRUE(util::EqualFoldASCII("C1InitFunds", "c1initfunds"));
  EXPECT_TRUE(util::EqualFoldASCII("", ""));
  EXPECT_FALSE(util::EqualFoldASCII("Inf", "Infinity"));
  EXPECT_FALSE(util::EqualFoldASCII("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  EXPECT_FALSE(util::EqualFoldASCII("\xC3\x89", "\xC3\xA9"));  // É and é are not ASCII
}

}  // namespace
