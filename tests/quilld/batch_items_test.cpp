// A SaveDNABatch body read into its compact items: each item comes back as
// the record it decodes to, every field and text as it was read (long texts
// and escaped ones too), and a body with one item that does not decode, or
// that is no JSON to its end, keeps none.
#include "apps/quilld/batch_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/jsondecode.h"

namespace {

using Save = net::SaveDNARequest;

std::string fields(const Save& r) {
  return std::to_string(r.DID) + "|" + r.ID + "|" + r.DNAString + "|" + r.FirstName + "|" + r.LastName + "|" +
         r.BirthCertificate + "|" + std::to_string(r.FLAGS);
}

TEST(BatchItems, EachItemComesBackAsItsRecord) {
  const std::string longText(quilld::BatchItems::kMovedText + 5, 'L');
  const std::string body = "[{\"DID\":7,\"ID\":\"i\",\"DNAString\":\"d\",\"FirstName\":\"f\",\"LastName\":\"l\","
                           "\"BirthCertificate\":\"b\",\"FLAGS\":1},"
                           "{},null,{\"dnastring\":\"case\",\"Other\":[1,{\"DID\":3}],\"DID\":-2},"
                           "{\"FirstName\":\"" + longText + "\",\"LastName\":\"" + longText + "x\",\"FLAGS\":-9},"
                           "{\"DNAString\":\"a\\u00e9\\\"\\n\\ud83d\\ude00\",\"ID\":\"\\u0000\",\"DID\":null},"
                           "{\"BirthCertificate\":\"\xff\"}]";
  // What the list of records makes of the same body.
  std::vector<Save> want;
  ASSERT_TRUE(util::DecodeValue(util::ParseJSONRequest(body).value, &want, "").ok());
  ASSERT_EQ(want.size(), 7u);
  EXPECT_EQ(want[4].FirstName, longText);

  auto [items, err] = quilld::ReadBatchItems(body);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(items.size(), want.size());
  Save got;
  got.DNAString = "left from before";
  quilld::BatchItems::Reader next(items);
  for (const Save& w : want) {
    ASSERT_TRUE(next.Next(got));
    EXPECT_EQ(fields(got), fields(w));
  }
  EXPECT_FALSE(next.Next(got));
}

TEST(BatchItems, ABodyWithOneBadItemKeepsNone) {
  struct Case {
    std::string body, err;
  } cases[] = {
      {"[{\"DNAString\":\"d\"},{\"DID\":\"1\"},{}]", "cannot decode string into field \"DID\" of type int64"},
      {"[{\"DNAString\":\"d\"},5]", "cannot decode number into object"},
      {"[{\"DNAString\":\"d\"},{\"FLAGS\":1.5}]", "cannot decode number into field \"FLAGS\" of type int64"},
      {"[{\"DNAString\":\"d\"},{\"DNAString\":\"d\"}", ""},  // no JSON to its end
      {"{\"DNAString\":\"d\"}", "cannot decode object into array of object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto [items, err] = quilld::ReadBatchItems(c.body);
    EXPECT_FALSE(err.ok());
    if (!c.err.empty()) {
      EXPECT_EQ(err.Message(), c.err);
    }
    EXPECT_EQ(items.size(), 0u);
  }
  // Null and an empty list are batches of no items.
  for (const char* none : {"null", "[]"}) {
    auto [items, err] = quilld::ReadBatchItems(none);
    EXPECT_TRUE(err.ok()) << none;
    EXPECT_EQ(items.size(), 0u);
  }
}

}  // namespace
