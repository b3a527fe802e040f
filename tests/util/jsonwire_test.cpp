#include "util/jsonwire.h"

#include <gtest/gtest.h>

namespace {

constexpr size_t kStep = util::kJSONChargeStep;

TEST(JSONWriter, EscapesFloatsAndOrder) {
  util::JSONWriter w;
  w.BeginObject().Key("s").String("a<b>&\"\\\n\x01\u2028\u2029é").Key("f").BeginArray();
  for (double v : {100.0, 1e-07, 0.1, -2.5, 1e21, 0.0}) w.Float(v);
  w.EndArray().Key("i").Int(-7).Key("b").Bool(false).Key("n").Null();
  w.Key("t").Time(util::Time::Date(2024, 3, 5, 10, 30, 0, 500000000, util::Location::UTC()));
  w.Key("e").BeginArray().EndArray().Key("o").BeginObject().EndObject().EndObject();
  EXPECT_EQ(w.Text(),
            "{\"s\":\"a\\u003cb\\u003e\\u0026\\\"\\\\\\n\\u0001\\u2028\\u2029é\","
            "\"f\":[100,1e-07,0.1,-2.5,1e+21,0],\"i\":-7,\"b\":false,\"n\":null,"
            "\"t\":\"2024-03-05T10:30:00.5Z\",\"e\":[],\"o\":{}}");
}

// n replacement characters (U+FFFD).
std::string Replaced(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xef\xbf\xbd";
  return out;
}

TEST(ParseJSONRequest, FirstValueDepthAndUTF8) {
  struct Case {
    std::string text;
    bool ok;
    std::string dump;  // of the value read
  } cases[] = {
      {"{\"a\":1} [2]", true, "{\"a\":1}"},
      {"  [1,2]xyz", true, "[1,2]"},
      {"null", true, "null"},
      {"", false, ""},
      {"{", false, ""},
      {"{\"a\":}", false, ""},
      {std::string(util::kJSONWireMaxDepth, '[') + std::string(util::kJSONWireMaxDepth, ']'), true, ""},
      {std::string(util::kJSONWireMaxDepth + 1, '['), false, ""},
      {std::string(1000000, '['), false, ""},
      {"\"\xff\xc3\xa9\xe2\x82\"", true, "\"\xef\xbf\xbd\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\"\xed\xa0\x80\"", true, "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate is not UTF-8
      // Past U+10FFFF: each of its four bytes reads as U+FFFD.
      {"\"\xf4\x90\x80\x80\"", true, "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      // The bounds met exactly: U+0080, U+0800, U+D7FF, U+E000, U+10000 and
      // U+10FFFF are UTF-8; U+DFFF, and U+007F, U+07FF and U+FFFF written
      // long, are not, nor is a lead byte past F4.
      {"\"\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"", true,
       "\"\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\""},
      {"\"\xed\xbf\xbf|\xc1\xbf|\xe0\x9f\xbf|\xf0\x8f\xbf\xbf|\xf5\x80\x80\x80\"", true,
       "\"" + Replaced(3) + "|" + Replaced(2) + "|" + Replaced(3) + "|" + Replaced(4) + "|" + Replaced(4) + "\""},
  };
  for (const Case& c : cases) {
    auto [v, err] = util::ParseJSONRequest(c.text);
    EXPECT_EQ(err.ok(), c.ok) << c.text.substr(0, 30) << ": " << err.Message();
    if (c.ok && !c.dump.empty()) {
      EXPECT_EQ(v.dump(), c.dump);
    }
  }
  EXPECT_EQ(util::ParseJSONRequest(std::string(600, '[')).err.Message(), "nesting too deep");
}

// n texts made by item(i), joined by commas.
template <class F>
std::string commaJoined(int64_t n, F item) {
  std::string out;
  for (int64_t i = 0; i < n; ++i) out += (i ? "," : "") + item(i);
  return out;
}

TEST(ParseJSONRequest, ListItemsAndKeysAreBounded) {
  const auto zero = [](int64_t) { return std::string("0"); };
  const auto key = [](int64_t i) { return "\"k" + std::to_string(i) + "\":0"; };
  const std::string keys100 = "{" + commaJoined(util::kJSONWireMaxObjectKeys, key) + "}";
  const std::string items = "more than 200000 list items in one request";
  struct Case {
    std::string text;
    std::string refusal;  // empty: read
  } cases[] = {
      {"[" + commaJoined(util::kJSONWireMaxListItems, zero) + "]", ""},
      {"[" + commaJoined(util::kJSONWireMaxListItems + 1, zero) + "]", items},
      // The items of all lists count together, nested ones too.
      {"{\"a\":[" + commaJoined(100000, zero) + "],\"b\":[" + commaJoined(100001, zero) + "]}", items},
      {"[[" + commaJoined(199998, zero) + "],[]]", ""},
      {"[[" + commaJoined(199998, zero) + "],[0]]", items},
      {keys100, ""},
      {"{" + commaJoined(util::kJSONWireMaxObjectKeys + 1, key) + "}", "more than 100 keys in one object"},
      // A repeated key counts each time.
      {"{" + commaJoined(util::kJSONWireMaxObjectKeys + 1, [](int64_t) { return std::string("\"k\":0"); }) + "}",
       "more than 100 keys in one object"},
      // 20,000 objects of 100 keys, the last with one more in an object of its own.
      {"[" + commaJoined(20000, [&](int64_t) { return keys100; }) + "]", ""},
      {"[" + commaJoined(20000, [&](int64_t) { return keys100; }) + ",{\"x\":0}]", "more than 2000000 object keys in one request"},
  };
  for (const Case& c : cases) {
    auto [v, err] = util::ParseJSONRequest(c.text);
    if (c.refusal.empty()) {
      EXPECT_TRUE(err.ok()) << c.text.substr(0, 30) << ": " << err.Message();
      continue;
    }
    EXPECT_EQ(err.Message(), c.refusal) << c.text.substr(0, 30);
    EXPECT_TRUE(err.Is(util::ErrorKind::kTooLarge)) << c.text.substr(0, 30);
  }
  // Other refusals are of no kind.
  EXPECT_FALSE(util::ParseJSONRequest(std::string(600, '[')).err.Is(util::ErrorKind::kTooLarge));
  EXPECT_FALSE(util::ParseJSONRequest("[tru]").err.Is(util::ErrorKind::kTooLarge));
}

// A text with bytes that are no UTF-8 reads as the text with each of them
// replaced: the same value, and the same error at the same byte.
TEST(ParseJSONRequest, BytesThatAreNoUTF8ReadAsTheirReplacement) {
  const std::string texts[] = {
      "{\"a\":\"x\xff\xfey\",\"\xc3\":[\"\xe2\x82\"]}",
      "[\"\xff\"] \xff",
      "[\xff]",
      "{\"a\":1,\xff}",
      "[\"\xf0\x9f\x98\x80\xf0\x9f\",\"\xed\xa0\x80\"]",
      "\"\xff" + std::string(1000, '\xfe'),
      "[\"\xff\", tru]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(util::ValidUTF8(text).substr(0, 40));
    auto [v, err] = util::ParseJSONRequest(text);
    auto [clean, cleanErr] = util::ParseJSONRequest(util::ValidUTF8(text));
    EXPECT_EQ(err.Message(), cleanErr.Message());
    EXPECT_EQ(v, clean);
  }
}

// The readers of part of a value read by the same rules and bounds as the
// whole reading, with the same errors, but keep only their part.
TEST(ParseJSONRequest, PartReadersKeepOnlyTheirPart) {
  const auto zero = [](int64_t) { return std::string("0"); };
  const std::string keys101 = "{" + commaJoined(101, [](int64_t i) { return "\"k" + std::to_string(i) + "\":0"; }) + "}";
  struct Case {
    std::string text;
    std::string record;  // the value ParseJSONRecord keeps of it for the keys A and b
    std::string list;    // the items ParseJSONList hands over, then the value it gives back
    std::string records;  // the same when the items are records of the keys A and b
  } cases[] = {
      {R"({"A":1,"x":{"deep":[1,2]},"b":[{"k":"v"}],"A":2})", R"({"A":2,"b":[{"k":"v"}]})", R"(|{})", R"(|{})"},
      // a record's reader matches no letter case of its own
      {R"({"a":1,"B":2})", R"({})", R"(|{})", R"(|{})"},
      {R"([1,{"a":[2]},"s",[3,[]],null])", R"([])", R"(1 {"a":[2]} "s" [3,[]] null |[])", R"(1 {} "s" [3,[]] null |[])"},
      // Of an item only its own keys are the record's: what a kept key holds
      // is kept whole.
      {R"([{"A":1,"x":{"A":2},"b":{"x":1,"A":[{"x":2}]}},[{"x":1}],{"B":1}])", R"([])",
       R"({"A":1,"x":{"A":2},"b":{"x":1,"A":[{"x":2}]}} [{"x":1}] {"B":1} |[])",
       R"({"A":1,"b":{"x":1,"A":[{"x":2}]}} [{"x":1}] {} |[])"},
      {R"([])", R"([])", R"(|[])", R"(|[])"},
      {R"("s")", R"("s")", R"(|"s")", R"(|"s")"},
      {R"(null)", R"(null)", R"(|null)", R"(|null)"},
      {"{\"b\":\"\xff\",\"x\":\"\xff\"} tail", "{\"b\":\"\xef\xbf\xbd\"}", R"(|{})", R"(|{})"},
      {"[{\"b\":\"\xff\",\"x\":\"\xff\"}] tail", "[]", "{\"b\":\"\xef\xbf\xbd\",\"x\":\"\xef\xbf\xbd\"} |[]",
       "{\"b\":\"\xef\xbf\xbd\"} |[]"},
      // Errors and refusals, in what is kept and in what is not.
      {R"([{"x":[tru]}])", "", "", ""},
      {"[{\"x\":" + keys101 + "}]", "", "", ""},
      // Errors and refusals, in what is kept and in what is not.
      {R"({"x":[tru]})", "", "", ""},
      {R"([1,2)", "", "", ""},
      {"{\"x\":[" + commaJoined(util::kJSONWireMaxListItems + 1, zero) + "]}", "", "", ""},
      {"[" + commaJoined(util::kJSONWireMaxListItems + 1, zero) + "]", "", "", ""},
      {"{\"x\":" + keys101 + "}", "", "", ""},
      {"[" + keys101 + "]", "", "", ""},
      {std::string(600, '['), "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto [whole, wholeErr] = util::ParseJSONRequest(c.text);
    auto [rec, recErr] = util::ParseJSONRecord(c.text, [](std::string_view k) { return k == "A" || k == "b"; });
    std::string items, records;
    auto [top, listErr] = util::ParseJSONList(c.text, [&](util::Json&& item) { items += item.dump() + " "; });
    auto [recordsTop, recordsErr] = util::ParseJSONList(
        c.text, [&](util::Json&& item) { records += item.dump() + " "; }, {},
        [](std::string_view k) { return k == "A" || k == "b"; });
    for (const util::Error* e : {&recErr, &listErr, &recordsErr}) {
      EXPECT_EQ(e->Message(), wholeErr.Message());
      EXPECT_EQ(e->Is(util::ErrorKind::kTooLarge), wholeErr.Is(util::ErrorKind::kTooLarge));
    }
    if (wholeErr) continue;
    EXPECT_EQ(rec.dump(), c.record);
    EXPECT_EQ(items + "|" + top.dump(), c.list);
    EXPECT_EQ(records + "|" + recordsTop.dump(), c.records);
  }
}

// The part readers reckon what they build and charge it past the first
// step; a refused charge ends the reading with the charge's own error.
TEST(ParseJSONRequest, PartReadersChargeWhatTheyBuild) {
  const auto zero = [](int64_t) { return std::string("0"); };
  const std::string items = "[" + commaJoined(200000, zero) + "]";
  const std::string keys = "{\"A\":[" + commaJoined(100000, zero) + "],\"x\":[" + commaJoined(100000, zero) + "]}";
  const std::string invalid = "{\"A\":\"" + std::string(kStep, '\xff') + "\"}";
  struct Case {
    std::string text;
    int64_t least, most;  // the last cost charged
  } cases[] = {
      {"{\"A\":[1,2,3]}", 0, 0},  // below the first step: no charge
      {items, 200000 * util::kJSONValueCost, 200001 * util::kJSONValueCost + 2 * 400001},
      // Values that are not kept are not charged.
      {keys, 100000 * util::kJSONValueCost, 100003 * util::kJSONValueCost + 2 * 400020},
      // A text that is no UTF-8 is charged as what it reads as, twice.
      {invalid, 6 * kStep, 6 * kStep + 3 * util::kJSONValueCost + 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    int64_t last = 0;
    const util::JSONCharge charge = [&](int64_t cost) {
      EXPECT_GT(cost, last);
      last = cost;
      return util::Error();
    };
    if (c.text[0] == '[') {
      EXPECT_TRUE(util::ParseJSONList(c.text, [](util::Json&&) {}, charge).err.ok());
    } else {
      EXPECT_TRUE(util::ParseJSONRecord(c.text, [](std::string_view k) { return k == "A"; }, charge).err.ok());
    }
    EXPECT_GE(last, c.least);
    EXPECT_LE(last, c.most);
  }
  const util::Error full = util::Error::New("full for now").WithKind(util::ErrorKind::kBusy);
  for (const std::string& text : {items, invalid}) {
    int calls = 0;
    const util::JSONCharge refuse = [&](int64_t) {
      ++calls;
      return full;
    };
    auto [v, err] = text[0] == '[' ? util::ParseJSONList(text, [](util::Json&&) {}, refuse)
                                   : util::ParseJSONRecord(text, [](std::string_view) { return true; }, refuse);
    EXPECT_EQ(err.Message(), "full for now");
    EXPECT_TRUE(err.Is(util::ErrorKind::kBusy));
    EXPECT_EQ(calls, 1);
  }
}

TEST(ParseJSONRequest, ErrorQuotesAtMostAnExcerptOfTheToken) {
  // A string that never closes, one cut by a raw line end, and numbers too
  // large for a double, each 100,000 bytes long: the message quotes their
  // start and gives the whole length.
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"{\"DNAString\": \"" + std::string(100000, 'a'), "last read: '"},
      {"[\"" + std::string(100000, 'b') + "\n\"]", "last read: '"},
      {"{\"GID\": " + std::string(100000, '9') + "}", "number overflow parsing '"},
      {"[-" + std::string(100000, '7') + "]", "number overflow parsing '"},
  };
  for (const Case& c : cases) {
    auto [v, err] = util::ParseJSONRequest(c.text);
    ASSERT_FALSE(err.ok());
    EXPECT_LT(err.Message().size(), 600u) << err.Message().substr(0, 200);
    EXPECT_NE(err.Message().find(c.quoted), std::string::npos) << err.Message().substr(0, 200);
    EXPECT_NE(err.Message().find(" bytes)'"), std::string::npos) << err.Message().substr(0, 200);
    EXPECT_EQ(err.Message().find("[json.exception"), std::string::npos);
  }
  // A short token is quoted whole.
  EXPECT_EQ(util::ParseJSONRequest("[tru]").err.Message(),
            "parse error at line 1, column 5: syntax error while parsing value - invalid literal; last read: '[tru]'");
}

}  // namespace
