// cost (alias billing) report: options, the empty-range refusal, the query,
// the period line, the rows table and the total.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// "billing" is accepted in place of "cost", but the subcommand word is matched exactly, so
// "Report" is not taken for "report".
TEST(Cost, UsageAndOtherWords) {
  fake::expectRefusals(Env(), {
      {{"cost"},
       "Usage: pelkin cost report [--view <v>] [--from YYYY-MM-01] [--to YYYY-MM-01] [--server-id <id>]\n"
       "\n"
       "  --view  full | vendor | department | user | service_account   (default: department)\n"
       "  --from  inclusive month start   (default: current month)\n"
       "  --to    EXCLUSIVE month start   (default: next month)\n"},
      {{"billing", "Report"}, "Unknown cost subcommand: Report\n"},
  });
}

TEST(Cost, EmptyRangeIsRefusedBeforeSending) {
  struct Case {
    std::string date;
    std::string month;
    std::string next;
  };
  // The month is the date's first seven characters and the hint suggests the first day of the next
  // month, rolling the year: 2025-12-01 gives 2025-12 and 2026-01-01. Text that is not a
  // YYYY-MM-DD date is still refused: "2025" yields month "2025", and the suggested --to just
  // repeats the input.
  const std::vector<Case> cases = {
      {"2025-03-01", "2025-03", "2025-04-01"},
      {"2025-12-01", "2025-12", "2026-01-01"},
      {"2025", "2025", "2025"},
      {"2025/03/01", "2025/03", "2025/03/01"},
  };
  // One session serves every case, so the request count checked after the loop covers all four
  // runs.
  Env e;
  for (const Case& c : cases) {
    const fake::Result r = e.run({"cost", "report", "--from", c.date, "--to", c.date, "--json"});
    EXPECT_EQ(r.status, 1) << c.date;
    EXPECT_EQ(r.out, "") << c.date;
    EXPECT_EQ(r.err, "Error: --from and --to are identical (" + c.date +
                         "), which is an EMPTY range.\n"
                         "  The range is half-open: --to is EXCLUSIVE.\n"
                         "  For the month of " + c.month + ", use --to " + c.next + "\n");
  }
  // Zero requests for all four runs shows the identical-dates check happens before anything is
  // sent.
  EXPECT_EQ(e.p.requestCount(), 0u);
}

TEST(Cost, QueryFromTheOptions) {
  struct Case {
    Args words;
    std::string target;
  };
  // Parameters come out in the fixed order view, from, to, server_id, whatever the word order. A
  // repeated option keeps its last value, and --vendor fills the same server_id slot as
  // --server-id, so in the fifth case v1 wins over s2. --to is passed through unchecked
  // ("2025-03"). An empty value, an "--view=full" word and a stray word add nothing.
  const std::vector<Case> cases = {
      {{}, "/api/v1/billing/report"},
      {{"--to", "2025-05-01", "--view", "user"}, "/api/v1/billing/report?view=user&to=2025-05-01"},
      {{"--from", "2025-03-01", "--to", "2025-03"}, "/api/v1/billing/report?from=2025-03-01&to=2025-03"},
      {{"--vendor", "v1", "--server-id", "s2"}, "/api/v1/billing/report?server_id=s2"},
      {{"--server-id", "s2", "--vendor", "v1", "--view", "full", "--view", "vendor"},
       "/api/v1/billing/report?view=vendor&server_id=v1"},
      // A name as the last word is ignored; a name takes the next word whatever it is.
      {{"--from"}, "/api/v1/billing/report"},
      {{"--from", "--to", "2025-04-01"}, "/api/v1/billing/report?from=--to"},
      {{"--view=full", "stray", "--view", ""}, "/api/v1/billing/report"},
      // Values are escaped: one cannot add a parameter of its own.
      {{"--view", "a&b=c", "--from", "2025 03"}, "/api/v1/billing/report?view=a%26b%3Dc&from=2025%2003"},
  };
  for (const Case& c : cases) {
    Env e;
    // "rpt" reaches the same report query as "report".
    Args args = {"cost", "rpt"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    e.run(args);
    // ASSERT ends the whole test, not just this case, when a case sends no request or more than
    // one.
    ASSERT_EQ(e.p.requestCount(), 1u) << c.target;
    EXPECT_EQ(e.p.last().method, "GET");
    EXPECT_EQ(e.p.last().target, c.target);
  }
}

TEST(Cost, ReportTableAndTotal) {
  Env e;
  // The rows mix full objects, sparse objects, a string cost, non-object entries and a row with an
  // empty dept_name, to exercise each fallback of the table.
  e.p.json("GET", "/api/v1/billing/report", 200, R"({
    "period":{"from":"2025-03-01","to":"2025-04-01"},
    "rows":[
      {"dept_name":"Research","caller_display":"alice","server_name":"claude","cost_center":"CC-1","cost_usd":100},
      {"caller_display":"ci_bot","server_name":"gpt","cost_usd":12.25},
      {"server_name":"embed","namespace":"ml","cost_usd":1000000},
      {"namespace":"ml","cost_usd":"12.5"},
      "skipped",
      {"dept_name":"","cost_center":"CC-2"},
      null
    ]})");
  const fake::Result r = e.run({"cost", "report"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The subject is the first present, non-empty field of dept_name, caller_display, server_name
  // and namespace, else "(unattributed)". A missing server prints "—" but a missing cost centre
  // prints blank. The non-object entries get no line. Widths count characters, so the
  // one-character "—" is padded to 8 like "claude". A number cost prints with six significant
  // digits, so 1000000 becomes 1e+06. The total adds only numeric costs: 100 + 12.25 + 1000000 =
  // 1000112.25. The string "12.5" and the missing cost are left out.
  EXPECT_EQ(r.out,
            "Period: 2025-03-01 to 2025-04-01 (exclusive)\n"
            "\n"
            "SUBJECT         SERVER  COST CENTRE  COST (USD)\n"
            "Research        claude  CC-1         100\n"
            "ci_bot          gpt                  12.25\n"
            "embed           embed                1e+06\n"
            "ml              \u2014                    12.5\n"
            "(unattributed)  \u2014       CC-2         <nil>\n"
            "\n"
            "Total: 1000112.25 USD\n");
}

TEST(Cost, PeriodRowsAndDecoding) {
  const std::string noRows =
      "No rated costs in this period.\n"
      "  Costs are rated periodically \u2014 very recent usage may not have settled yet.\n";
  struct Case {
    std::string answer;
    std::string out;
  };
  // A period that is not an object prints no period line. A missing "to" shows <nil>, and
  // non-string ends print as their JSON text. Rows that are null, absent or an object count as no
  // rows. The total has two decimals, so 0.005 shows as 0.01. A top-level array is echoed as sent.
  // Text that is not JSON is echoed with control bytes escaped, so BEL becomes \a.
  const std::vector<Case> cases = {
      {R"({"period":{"from":"a"},"rows":[]})", "Period: a to <nil> (exclusive)\n\n" + noRows},
      {R"({"period":"2025-03","rows":null})", noRows},
      {R"({"period":{"from":1,"to":true},"rows":{"a":1}})", "Period: 1 to true (exclusive)\n\n" + noRows},
      {"null", noRows},
      {R"({"rows":[{"dept_name":"d","cost_usd":0.005}]})",
       "SUBJECT  SERVER  COST CENTRE  COST (USD)\nd        \u2014                    0.005\n\nTotal: 0.01 USD\n"},
      // A list without any object row: no table, but the total.
      {R"({"rows":[1,"x",null]})", "\nTotal: 0.00 USD\n"},
      {R"(["not","an","object"])", "[\"not\",\"an\",\"object\"]\n"},
      {"Bad Gateway\x07", "Bad Gateway\\a\n"},
  };
  // Every answer exits 0 with nothing on stderr, even when the body cannot be decoded.
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", "/api/v1/billing/report", 200, c.answer);
    const fake::Result r = e.run({"cost", "report"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err, "") << c.answer;
  }
}

TEST(Cost, JsonAndRequestErrors) {
  Env e;
  e.p.json("GET", "/api/v1/billing/report", 200, R"({"rows":[{"cost_usd":5}],"period":{"from":"a","to":"b"}})");
  // --json works before the command words and with the "billing" alias. The answer is re-indented
  // by two spaces with keys sorted, so "period" comes before "rows" even though the server sent it
  // second.
  fake::Result r = e.run({"--json", "billing", "report"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\n  \"period\": {\n    \"from\": \"a\",\n    \"to\": \"b\"\n  },\n  \"rows\": [\n    {\n"
            "      \"cost_usd\": 5\n    }\n  ]\n}\n");
  // Replacing the route with a non-JSON body shows that --json then prints null rather than the
  // raw text.
  e.p.on("GET", "/api/v1/billing/report", fake::Reply{200, "nope"});
  r = e.run({"cost", "report", "--json"});
  EXPECT_EQ(r.out, "null\n");

  // Only the URL with ?view=x gets the 400, so the test also confirms the view value reaches the
  // query.
  e.p.json("GET", "/api/v1/billing/report?view=x", 400, R"({"error":"unknown view"})");
  r = e.run({"cost", "report", "--view", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message is taken from the body's "error" field, and nothing goes to stdout on failure.
  EXPECT_EQ(r.err, "Error: HTTP 400: unknown view\n");
}

}  // namespace
