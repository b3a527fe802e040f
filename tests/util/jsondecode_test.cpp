/*
 * Tests util::ObjectDecoder, which binds object keys to typed members through chained Field and
 * Custom calls and fills them when Decode walks a Json value. A nested record decodes through the
 * DecodeFields overload for its type, and a type with its own DecodeJSON overload decodes itself.
 * MakeDecoder binds every member of Rec, so most tests parse JSON5 text and decode it into a fresh
 * Rec. They check member values, key matching, null handling, error wording and the field list the
 * decoder reports.
 */
#include "util/jsondecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using util::Json;

// A parse failure is reported without stopping the test, and the value is returned either way.
Json J5(std::string_view text) {
  auto [v, err] = util::ParseJSON5(text);
  EXPECT_FALSE(err) << err.Message();
  return v;
}

// Decoded both as the Profitability member of Rec and directly through DecodeRecord, using the
// bindings in DecodeFields below.
struct Part {
  bool Enabled = false;
  double Weight = 0;
  bool Locked = false;
};
void DecodeFields(util::ObjectDecoder& d, Part& p) {
  d.Field("Enabled", &p.Enabled).Field("Weight", &p.Weight).Field("Locked", &p.Locked);
}

struct Named {
  std::string Name;
  std::string DNA;
};
void DecodeFields(util::ObjectDecoder& d, Named& n) { d.Field("Name", &n.Name).Field("DNA", &n.DNA); }

// A type that decodes itself from a text: "a-b" gives the two halves.
struct Pair {
  std::string a, b;
};
// Splits the text at its first dash: "left-right" gives "left" and "right", and "a-b-c" gives "a"
// and "b-c". Its error reaches the caller of Decode unchanged, and a default Error means success.
// A null never reaches it, since NullRules decodes P: null without error and leaves P as it was.
util::Error DecodeJSON(const Json& v, Pair& p) {
  if (!v.is_string()) return util::Error::New("pair must be a text");
  const std::string& s = v.get_ref<const std::string&>();
  auto dash = s.find('-');
  if (dash == std::string::npos) return util::Error::New("pair could not be decoded");
  p.a = s.substr(0, dash);
  p.b = s.substr(dash + 1);
  return util::Error();
}

// Holds one member of each kind the decoder supports. custom_calls is bound to no key and only
// counts calls of the Custom callback.
struct Rec {
  bool Flag = false;
  int PopulationSize = 0;
  int64_t Seed = 0;
  unsigned Port = 0;
  double Rate = 0;
  std::string Name;
  std::optional<double> C1InitFunds;
  Part Profitability;
  std::vector<Named> TopInvestors;
  std::vector<int64_t> Numbers;
  std::map<std::string, bool> TradingDays;
  Pair P;
  Json Raw;
  std::string Custom;
  int custom_calls = 0;
};

// The decoder writes through the addresses given here, and the callback captures r by reference,
// so r must outlive the returned decoder and every Decode on it. The binding order here is the
// order Fields() reports.
util::ObjectDecoder MakeDecoder(Rec& r) {
  util::ObjectDecoder d;
  d.Field("Flag", &r.Flag)
      .Field("PopulationSize", &r.PopulationSize)
      .Field("Seed", &r.Seed)
      .Field("Port", &r.Port)
      .Field("Rate", &r.Rate)
      .Field("Name", &r.Name)
      .Field("C1InitFunds", &r.C1InitFunds)
      .Field("Profitability", &r.Profitability)
      .Field("TopInvestors", &r.TopInvestors)
      .Field("Numbers", &r.Numbers)
      .Field("TradingDays", &r.TradingDays)
      .Field("P", &r.P)
      .Field("Raw", &r.Raw)
      .Custom("Custom", [&r](const Json& v) {
        // Counting lets NullRules show that the callback runs once even for a null value.
        ++r.custom_calls;
        r.Custom = v.dump();
        return util::Error();
      });
  return d;
}

util::Error Decode(std::string_view text, Rec& r) { return MakeDecoder(r).Decode(J5(text)); }

TEST(JSONDecode, FieldsOfEveryKind) {
  Rec r;
  // Covers a negative 64-bit seed, an integer into a double, hex in a list, map keys that differ
  // only in case, a string decoded by Pair, and a raw object kept whole.
  ASSERT_FALSE(Decode(R"({
    Flag: true, PopulationSize: 500, Seed: -1687802336231490000, Port: 8080, Rate: 2,
    Name: "run", C1InitFunds: 0, Profitability: {Enabled: true, Weight: 0.5},
    TopInvestors: [{Name: "a", DNA: "x"}, {Name: "b"}], Numbers: [1, 0x10],
    TradingDays: {Monday: true, monday: false}, P: "left-right", Raw: {z: [1]}, Custom: 'c',
  })",
                      r));
  EXPECT_TRUE(r.Flag);
  EXPECT_EQ(r.PopulationSize, 500);
  EXPECT_EQ(r.Seed, -1687802336231490000);
  EXPECT_EQ(r.Port, 8080u);
  EXPECT_EQ(r.Rate, 2.0);  // an integer into a double
  EXPECT_EQ(r.Name, "run");
  ASSERT_TRUE(r.C1InitFunds.has_value());
  EXPECT_EQ(*r.C1InitFunds, 0.0);  // 0 counts as given
  EXPECT_TRUE(r.Profitability.Enabled);
  EXPECT_EQ(r.Profitability.Weight, 0.5);
  ASSERT_EQ(r.TopInvestors.size(), 2u);
  EXPECT_EQ(r.TopInvestors[1].Name, "b");
  EXPECT_EQ(r.TopInvestors[1].DNA, "");
  EXPECT_EQ(r.Numbers, (std::vector<int64_t>{1, 16}));
  // Map keys keep their letter case.
  EXPECT_EQ(r.TradingDays, (std::map<std::string, bool>{{"Monday", true}, {"monday", false}}));
  EXPECT_EQ(r.P.a, "left");
  EXPECT_EQ(r.P.b, "right");
  EXPECT_EQ(r.Raw.dump(), R"({"z":[1]})");
  EXPECT_EQ(r.Custom, "\"c\"");
}

// A value given up decodes as one kept, of every kind of field and of every
// error, and its long texts become the record's without a copy.
TEST(JSONDecode, AValueGivenUpDecodesAsOneKept) {
  // Every outcome must match, including members filled before an error. The first text ends with
  // name: "later", which case-folds onto Name, so both decodings must end with "later". The later
  // texts hold wrong-typed values or are not objects at all.
  const std::string longText(1000, 'n');
  const std::string texts[] = {
      R"({Flag: true, PopulationSize: 500, Name: "run", C1InitFunds: 1.5, Profitability: {Enabled: true, Weight: 0.5},
          TopInvestors: [{Name: "a", DNA: "x"}, {Name: "b"}], Numbers: [1, 0x10], TradingDays: {Monday: true},
          P: "left-right", Raw: {z: ["y"]}, Custom: 'c', name: "later"})",
      R"({TopInvestors: [{Name: "a"}, {DNA: 7}]})",
      R"({Name: "kept", Numbers: [1, "2"]})",
      R"({C1InitFunds: null, TradingDays: {a: "no"}})",
      R"([1])",
      R"(null)",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Rec kept, given;
    const Json doc = J5(text);
    const util::Error keptErr = MakeDecoder(kept).Decode(doc);
    // Json(doc) gives the decoder a temporary to take from, while doc stays intact for the first
    // decoding.
    const util::Error givenErr = MakeDecoder(given).Decode(Json(doc));
    EXPECT_EQ(givenErr.Message(), keptErr.Message());
    EXPECT_EQ(given.Name, kept.Name);
    EXPECT_EQ(given.C1InitFunds, kept.C1InitFunds);
    EXPECT_EQ(given.TopInvestors.size(), kept.TopInvestors.size());
    for (size_t i = 0; i < kept.TopInvestors.size() && i < given.TopInvestors.size(); ++i) {
      EXPECT_EQ(given.TopInvestors[i].Name, kept.TopInvestors[i].Name);
      EXPECT_EQ(given.TopInvestors[i].DNA, kept.TopInvestors[i].DNA);
    }
    EXPECT_EQ(given.Numbers, kept.Numbers);
    EXPECT_EQ(given.TradingDays, kept.TradingDays);
    EXPECT_EQ(given.P.a + "-" + given.P.b, kept.P.a + "-" + kept.P.b);
    EXPECT_EQ(given.Raw, kept.Raw);
    EXPECT_EQ(given.Custom, kept.Custom);
  }

  // The texts of fields, of lists and of records in lists are moved.
  Json doc = {{"Name", longText}, {"TopInvestors", {{{"DNA", longText}}}}};
  // The buffer addresses are taken before the move. Finding the same addresses in the record
  // afterwards shows the strings were handed over, not copied. The 1000-character text is long
  // enough to keep its buffer outside the string object.
  const char* name = doc["Name"].get_ref<std::string&>().data();
  const char* dna = doc["TopInvestors"][0]["DNA"].get_ref<std::string&>().data();
  Rec r;
  ASSERT_FALSE(MakeDecoder(r).Decode(std::move(doc)));
  EXPECT_EQ(r.Name.data(), name);
  ASSERT_EQ(r.TopInvestors.size(), 1u);
  EXPECT_EQ(r.TopInvestors[0].DNA.data(), dna);
  std::vector<std::string> list;
  Json strings = {longText};
  const char* first = strings[0].get_ref<std::string&>().data();
  ASSERT_FALSE(util::DecodeValue(std::move(strings), &list, ""));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].data(), first);
}

TEST(JSONDecode, KeyMatching) {
  Rec r;
  // Any letter case; unknown keys ignored.
  ASSERT_FALSE(Decode("{populationsize: 3, NAME: 'n', c1initfunds: 7, Unknown: [1, {}], profitability: {WEIGHT: 2}}", r));
  EXPECT_EQ(r.PopulationSize, 3);
  EXPECT_EQ(r.Name, "n");
  EXPECT_EQ(r.C1InitFunds, 7.0);
  EXPECT_EQ(r.Profitability.Weight, 2.0);
  // Of two keys for one field the later in the document wins, whatever their case.
  Rec a;
  ASSERT_FALSE(Decode("{PopulationSize: 1, populationsize: 2}", a));
  EXPECT_EQ(a.PopulationSize, 2);
  Rec b;
  ASSERT_FALSE(Decode("{populationsize: 2, PopulationSize: 1}", b));
  EXPECT_EQ(b.PopulationSize, 1);
  // An exact match is preferred over a case-folded one.
  struct Two {
    int lower = 0, upper = 0;
  } t;
  util::ObjectDecoder d;
  d.Field("abc", &t.lower).Field("ABC", &t.upper);
  // ABC matches the field ABC exactly and sets upper to 1. Abc has no exact match, so it goes to
  // abc, the earlier declared field that folds equal, and sets lower to 2.
  ASSERT_FALSE(d.Decode(J5("{ABC: 1, Abc: 2}")));
  EXPECT_EQ(t.upper, 1);
  EXPECT_EQ(t.lower, 2);  // no exact field: the first that folds equal
  // Case folding is ASCII only: the Kelvin sign is not a K.
  int k = 0;
  util::ObjectDecoder dk;
  dk.Field("k", &k);
  ASSERT_FALSE(dk.Decode(J5("{'\u212a': 5}")));
  EXPECT_EQ(k, 0);
}

// A null leaves scalars, strings, records and self-decoding types as they were. It makes an
// optional absent, empties lists and maps, leaves Raw null and is handed to a custom callback.
// Every member is first set away from its default, so a reset can be told from a skip.
TEST(JSONDecode, NullRules) {
  Rec r;
  r.Flag = true;
  r.PopulationSize = 9;
  r.Name = "kept";
  r.Rate = 1.5;
  r.Profitability.Weight = 3;
  r.C1InitFunds = 5;
  r.Numbers = {1};
  r.TradingDays = {{"Monday", true}};
  r.P = {"x", "y"};
  ASSERT_FALSE(Decode("{Flag: null, PopulationSize: null, Name: null, Rate: null, Profitability: null, P: null,"
                      " C1InitFunds: null, Numbers: null, TradingDays: null, Raw: null, Custom: null}",
                      r));
  EXPECT_TRUE(r.Flag);
  EXPECT_EQ(r.PopulationSize, 9);
  EXPECT_EQ(r.Name, "kept");
  EXPECT_EQ(r.Rate, 1.5);
  EXPECT_EQ(r.Profitability.Weight, 3.0);
  EXPECT_EQ(r.P.a, "x");
  EXPECT_FALSE(r.C1InitFunds.has_value());  // null means absent
  EXPECT_TRUE(r.Numbers.empty());
  EXPECT_TRUE(r.TradingDays.empty());
  EXPECT_TRUE(r.Raw.is_null());
  EXPECT_EQ(r.custom_calls, 1);  // a custom field sees the null
  EXPECT_EQ(r.Custom, "null");
  // A later null for an optional makes it absent again.
  Rec s;
  ASSERT_FALSE(Decode("{C1InitFunds: 4, c1initfunds: null}", s));
  EXPECT_FALSE(s.C1InitFunds.has_value());
}

TEST(JSONDecode, TypeErrors) {
  struct Case {
    std::string in;
    std::string msg;
  };
  const Case cases[] = {
      {"{PopulationSize: '5'}", "cannot decode string into field \"PopulationSize\" of type int"},
      {"{PopulationSize: 1.0}", "cannot decode number into field \"PopulationSize\" of type int"},
      {"{PopulationSize: 1e3}", "cannot decode number into field \"PopulationSize\" of type int"},
      {"{PopulationSize: 2147483648}", "cannot decode number into field \"PopulationSize\" of type int"},
      {"{PopulationSize: true}", "cannot decode bool into field \"PopulationSize\" of type int"},
      {"{PopulationSize: NaN}", "cannot decode number into field \"PopulationSize\" of type int"},
      {"{Seed: 9223372036854775808}", "cannot decode number into field \"Seed\" of type int64"},
      {"{Seed: [1]}", "cannot decode array into field \"Seed\" of type int64"},
      {"{Port: -1}", "cannot decode number into field \"Port\" of type uint32"},
      {"{Flag: 1}", "cannot decode number into field \"Flag\" of type bool"},
      {"{Rate: '1.5'}", "cannot decode string into field \"Rate\" of type float64"},
      {"{Name: 5}", "cannot decode number into field \"Name\" of type string"},
      {"{Name: {}}", "cannot decode object into field \"Name\" of type string"},
      {"{C1InitFunds: 'x'}", "cannot decode string into field \"C1InitFunds\" of type float64"},
      {"{Profitability: 1}", "cannot decode number into field \"Profitability\" of type object"},
      {"{Profitability: {Weight: 'w'}}", "cannot decode string into field \"Profitability.Weight\" of type float64"},
      {"{TopInvestors: {}}", "cannot decode object into field \"TopInvestors\" of type array of object"},
      {"{TopInvestors: [{Name: 1}]}", "cannot decode number into field \"TopInvestors.Name\" of type string"},
      {"{Numbers: [1, 2.5]}", "cannot decode number into field \"Numbers\" of type int64"},
      {"{TradingDays: {Monday: 'yes'}}", "cannot decode string into field \"TradingDays\" of type bool"},
      {"{TradingDays: [true]}", "cannot decode array into field \"TradingDays\" of type map of bool"},
      {"{P: 'nodash'}", "pair could not be decoded"},  // a type's own error, unchanged
  };
  for (const auto& c : cases) {
    Rec r;
    EXPECT_EQ(Decode(c.in, r).Message(), c.msg) << c.in;
  }
  Rec r;
  EXPECT_EQ(MakeDecoder(r).Decode(J5("[1]")).Message(), "cannot decode array into object");
}

// Rate is decoded three times into the same record, each value overwriting the last. UINT64_MAX
// rounds to a double, and infinities and NaN pass through as they are.
TEST(JSONDecode, DoublesTakeEveryNumber) {
  Rec r;
  ASSERT_FALSE(Decode("{Rate: 18446744073709551615}", r));
  EXPECT_EQ(r.Rate, 18446744073709551615.0);
  ASSERT_FALSE(Decode("{Rate: -Infinity}", r));
  EXPECT_EQ(r.Rate, -INFINITY);
  ASSERT_FALSE(Decode("{Rate: NaN}", r));
  EXPECT_TRUE(std::isnan(r.Rate));
}

// One decoder serves both documents. Each message must name field and types but contain no part of
// the value.
TEST(JSONDecode, ErrorsNeverQuoteValues) {
  struct Secret {
    int64_t Dbport = 0;
    int Env = 0;
  } s;
  util::ObjectDecoder d;
  d.Field("Dbport", &s.Dbport).Field("Env", &s.Env);
  for (const char* doc : {"{Dbport: 'hunter2-secret'}", "{Env: 'hunter2-secret'}"}) {
    util::Error e = d.Decode(J5(doc));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message().find("hunter2"), std::string::npos) << e.Message();
  }
}

// DecodeRecord fills a Part straight from its DecodeFields bindings, with keys matched in any
// letter case.
TEST(JSONDecode, DecodeRecord) {
  Part p;
  ASSERT_FALSE(util::DecodeRecord(J5("{enabled: true, locked: true, weight: 0.25}"), p));
  EXPECT_TRUE(p.Enabled);
  EXPECT_TRUE(p.Locked);
  EXPECT_EQ(p.Weight, 0.25);
}



// What a decoder lists of its fields is what it binds, in declaration order.
TEST(JSONDecode, FieldsListTheDecodedTypes) {
  // Each entry carries the bound name and a type name worded as in the type errors. The optional
  // double reports float64, Pair reports object although it decodes from a text, Raw reports json,
  // and the custom callback has an empty type.
  Rec r;
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : MakeDecoder(r).Fields()) got.emplace_back(f.name, f.type);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Flag", "bool"},           {"PopulationSize", "int"},
      {"Seed", "int64"},          {"Port", "uint32"},
      {"Rate", "float64"},        {"Name", "string"},
      {"C1InitFunds", "float64"}, {"Profitability", "object"},
      {"TopInvestors", "array of object"}, {"Numbers", "array of int64"},
      {"TradingDays", "map of bool"},      {"P", "object"},
      {"Raw", "json"},            {"Custom", ""},
  };
  EXPECT_EQ(got, want);
}
}  // namespace
