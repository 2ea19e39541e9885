/*
 * Pins down the command-line word helpers. flagValue, flagValuesMulti and flagPresent each pull
 * one option out of a word list and return the other words in rest. parseInt64 and parseFloat64
 * accept or refuse number text. stripGlobalFlags removes global options wherever they stand and
 * fills an options record. Each test builds its own lists, so the tests share no state and may run
 * in any order.
 */
#include "core/cli.h"
#include "core/opts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelkin {
namespace {

TEST(FlagValue, Cases) {
  struct Case {
    Words words;
    const char* name;
    std::string value;
    Words rest;
  };
  // The cases fix the matching rules. A flag that ends the list with no value yields an empty
  // value and is dropped. The next word is taken even when it looks like a flag. A later
  // occurrence overrides an earlier one. Only the exact double-dash name matches.
  const Case cases[] = {
      {{"list", "--org"}, "org", "", {"list"}},                      // trailing option dropped
      {{"--name", "--org", "x"}, "name", "--org", {"x"}},             // value taken whatever it is
      {{"--org", "a", "--org=b"}, "org", "b", {}},                    // last wins, "=" form
      {{"--org", "a", "--org="}, "org", "", {}},                      // "=" with nothing
      {{"--org", "  a b \t"}, "org", "a b", {}},                      // trimmed
      {{"--org", "\xc2\xa0x\xe3\x80\x80"}, "org", "x", {}},           // Unicode blanks trimmed
      {{"--organisation", "x"}, "org", "", {"--organisation", "x"}},  // not an occurrence
      {{"-org", "x"}, "org", "", {"-org", "x"}},                      // single dash is not a flag
  };
  for (const auto& c : cases) {
    FlagValue r = flagValue(c.words, c.name);
    EXPECT_EQ(r.value, c.value) << c.words.size();
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST(FlagValue, LeavesInputUntouched) {
  const Words words = {"a", "--org", "x", "b"};
  FlagValue r = flagValue(words, "org");
  EXPECT_EQ(words.size(), 4u);
  EXPECT_EQ(r.rest, (Words{"a", "b"}));
}

TEST(FlagValuesMulti, CollectsInOrder) {
  // Spaced and equals forms are collected in order. --role= followed by blanks yields an empty
  // value after trimming. The final bare --role has no word after it and adds no value, so three
  // values and the single leftover x remain.
  FlagValues r = flagValuesMulti({"--role", "a", "x", "--role=b", "--role= ", "--role"}, "role");
  EXPECT_EQ(r.values, (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(r.rest, (Words{"x"}));
  FlagValues none = flagValuesMulti({"x"}, "role");
  EXPECT_TRUE(none.values.empty());
}

TEST(FlagPresent, OnlyTheBareWord) {
  FlagPresent r = flagPresent({"--clear-owner-email", "--clear-owner-email=true", "v"}, "clear-owner-email");
  EXPECT_TRUE(r.present);
  EXPECT_EQ(r.rest, (Words{"--clear-owner-email=true", "v"}));
  EXPECT_FALSE(flagPresent({"--clear"}, "clear-owner-email").present);
}

TEST(ParseInt64, AcceptsAndRefuses) {
  EXPECT_EQ(parseInt64("+5"), 5);
  EXPECT_EQ(parseInt64("007"), 7);
  EXPECT_EQ(parseInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parseInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  // Only an optional sign followed by decimal digits is accepted. Whitespace, underscores, hex,
  // exponents, a lone sign and anything one past either int64 bound are refused.
  for (const char* bad : {"5.0", " 5", "5 ", "", "+", "-", "9223372036854775808", "-9223372036854775809",
                          "1_000", "0x10", "1e3", "abc"}) {
    EXPECT_FALSE(parseInt64(bad).has_value()) << bad;
  }
}

TEST(ParseFloat64, AcceptsAndRefuses) {
  struct Case {
    const char* text;
    double value;
  };
  // Unlike parseInt64, this takes underscores between digits, hex mantissas with a p exponent, and
  // a bare leading or trailing dot. An underflowing 1e-400 becomes zero instead of failing.
  const Case good[] = {{"1e3", 1000},      {".5", 0.5},      {"1.", 1},          {"-2.5E-1", -0.25},
                       {"1_000", 1000},    {"1_0.2_5", 10.25}, {"0x1p-2", 0.25}, {"0X_1.8P1", 3},
                       {"0x1_0p0", 16},    {"1e1_0", 1e10},  {"1e-400", 0},      {"+7", 7}};
  for (const auto& c : good) {
    auto v = parseFloat64(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
  }
  for (const char* s : {"inf", "+Inf", "INFINITY"}) EXPECT_TRUE(std::isinf(*parseFloat64(s))) << s;
  EXPECT_LT(*parseFloat64("-inf"), 0);
  EXPECT_TRUE(std::isnan(*parseFloat64("NaN")));
  for (const char* bad : {"1,5", "1e400", "-1e400", "", ".", "e5", "1e", "_1", "1_", "1__0", "1_.5", "1._5",
                          "0x1.8", "0x", "0xp1", " 1", "1 ", "+nan", "infinit", "0x1p", "1e+"}) {
    EXPECT_FALSE(parseFloat64(bad).has_value()) << bad;
  }
}

TEST(StripGlobalFlags, Cases) {
  StrippedArgs a = stripGlobalFlags({"servers", "-k", "--json"});
  StrippedArgs b = stripGlobalFlags({"-k", "--json", "servers"});
  EXPECT_EQ(a.words, b.words);
  EXPECT_TRUE(a.opts.insecure && a.opts.json && b.opts.insecure && b.opts.json);

  // The first --ca-cert takes --json as its value, which is why json stays false, and the later
  // --ca-cert x overrides it. --json=1 is not the bare global flag and stays among the words.
  StrippedArgs c = stripGlobalFlags({"--ca-cert", "--json", "servers", "--ca-cert", "x", "--json=1"});
  EXPECT_EQ(c.opts.caCert, "x");  // the last one wins
  EXPECT_TRUE(c.opts.json == false);
  EXPECT_EQ(c.words, (Words{"servers", "--json=1"}));

  StrippedArgs d = stripGlobalFlags({"sa", "list", "--org", "-k"});
  EXPECT_EQ(d.words, (Words{"sa", "list", "--org"}));
  EXPECT_TRUE(d.opts.insecure);
  EXPECT_FALSE(d.opts.cfg.has_value());
}

}  // namespace
}  // namespace pelkin
