// retention status: the worker, the per-table report and its strict decoding.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// The one endpoint every retention test reads.
const char* const kPath = "/api/v1/admin/database/health";

// Keys are matched regardless of case ("Name" and "ROW_COUNT" still fill sessions), and negative
// counts and sizes are printed as they are. 5000000 bytes is 5000000/1048576 ≈ 4.77, shown as
// 4.8MB, while 1023 stays in bytes.
TEST(Retention, Report) {
  Env e;
  e.p.json("GET", kPath, 200, R"({
    "retention_enabled": true, "next_run_at": "2025-06-01T03:00:00Z",
    "tables": [
      {"name":"audit_events","row_count":1200,"size_bytes":5000000,"oldest_row_unix_sec":1700000000,
       "retention_policy":{"enabled":true,"retention_days":90},
       "last_prune":{"ran_at":"2025-05-31T03:00:00Z","rows_deleted":42,"duration_ms":17,"status":"ok"}},
      {"Name":"sessions","ROW_COUNT":-3,"size_bytes":-2048,
       "retention_policy":{"enabled":false,"retention_days":30},
       "last_prune":{"ran_at":"2025-05-31","rows_deleted":0,"status":""}},
      {"name":"metrics","size_bytes":1023,"retention_policy":null,"last_prune":{"ran_at":"2025-05-3","status":"ok"}},
      null
    ]})");
  // A policy that is disabled or null shows "—" even when it has days. A ran_at too short to hold
  // a full date ("2025-05-3") shows "—" for the whole last-prune cell, and an empty status leaves
  // the parentheses with nothing after the comma. A null table entry becomes an empty row of
  // zeros. oldest_row_unix_sec appears nowhere.
  const std::string expected =
      "Retention worker:  enabled\n"
      "Next run at (UTC): 2025-06-01T03:00:00Z\n"
      "\n"
      "TABLE         ROWS  SIZE    RETENTION  LAST PRUNE\n"
      "audit_events  1200  4.8MB   90d        2025-05-31 (42 rows, ok)\n"
      "sessions      -3    -2048B  \u2014          2025-05-31 (0 rows, )\n"
      "metrics       0     1023B   \u2014          \u2014\n"
      "              0     0B      \u2014          \u2014\n";
  // A bare "retention" runs status, and any words after status are ignored.
  for (const Args& args : {Args{"retention"}, Args{"retention", "status", "more", "words"}}) {
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
  EXPECT_EQ(e.p.last().method, "GET");
  EXPECT_EQ(e.p.last().target, kPath);
}

// A worker that is missing, null or false reads as disabled. An empty next_run_at line is left
// out, and a null or missing tables list still prints the header. The escape byte in next_run_at
// reaches the terminal as the four characters \x1b.
TEST(Retention, HeaderAloneAndTheWorkerLine) {
  struct Case {
    std::string answer;
    std::string out;
  };
  const std::string header = "\nTABLE  ROWS  SIZE  RETENTION  LAST PRUNE\n";
  const std::vector<Case> cases = {
      {"{}", "Retention worker:  disabled\n" + header},
      {"null", "Retention worker:  disabled\n" + header},
      {R"({"retention_enabled":false,"next_run_at":"","tables":[]})", "Retention worker:  disabled\n" + header},
      {R"({"retention_enabled":null,"next_run_at":"soon\u001b[2J","tables":null})",
       "Retention worker:  disabled\nNext run at (UTC): soon\\x1b[2J\n" + header},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", kPath, 200, c.answer);
    const fake::Result r = e.run({"retention"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err, "") << c.answer;
  }
}

// Any field of the wrong type fails decoding. That includes 1e3, whose value is whole but written
// with an exponent, and a row_count too large for the record. The raw body is then printed, and
// stderr gets exactly one non-empty error line, yet the exit status stays 0.
TEST(Retention, AnswerThatDoesNotFitTheRecordsIsShownRaw) {
  const std::vector<std::string> answers = {
      R"({"tables":[{"name":"a","row_count":1.5}]})",
      R"({"tables":[{"name":"a","size_bytes":"10"}]})",
      R"({"tables":[{"name":"a","row_count":1e3}]})",
      R"({"tables":[{"name":"a","row_count":9223372036854775808}]})",
      R"({"tables":[{"retention_policy":{"enabled":"yes"}}]})",
      R"({"tables":[{"last_prune":[]}]})",
      R"({"tables":[{"last_prune":{"ran_at":20250531}}]})",
      R"({"tables":[{"oldest_row_unix_sec":"x"}]})",
      R"({"tables":["a"]})",
      R"({"tables":{}})",
      R"({"retention_enabled":"true"})",
      R"({"next_run_at":5})",
      "[]",
      "not json",
  };
  for (const std::string& a : answers) {
    Env e;
    e.p.json("GET", kPath, 200, a);
    fake::Result r = e.run({"retention", "status"});
    EXPECT_EQ(r.status, 0) << a;
    EXPECT_EQ(r.out, a + "\n") << a;
    EXPECT_EQ(r.err.rfind("Error parsing response: ", 0), 0u) << r.err;
    // The parse error must carry a message after its fixed prefix.
    EXPECT_GT(r.err.size(), std::string("Error parsing response: \n").size()) << a;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

// --json skips record decoding, so row_count 1.5 passes. The body is re-indented by two spaces
// with its keys sorted rather than kept in answer order. --json works before or after the
// subcommand.
TEST(Retention, Json) {
  Env e;
  e.p.json("GET", kPath, 200,
           R"({"tables":[{"row_count":1.5,"last_prune":{"duration_ms":9}}],"oldest_row_unix_sec":1})");
  fake::Result r = e.run({"--json", "retention"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n  \"oldest_row_unix_sec\": 1,\n  \"tables\": [\n    {\n      \"last_prune\": {\n"
            "        \"duration_ms\": 9\n      },\n      \"row_count\": 1.5\n    }\n  ]\n}\n");
  // A body that is not JSON prints "null" under --json and still exits 0.
  e.p.on("GET", kPath, fake::Reply{200, "oops"});
  r = e.run({"retention", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "null\n");
}

// Subcommand matching is case-sensitive, and --help and the empty word are unknown subcommands
// too. Each refusal lists the only subcommand and the note about where policy is set.
TEST(Retention, ErrorsAndOtherWords) {
  const std::string unknown =
      "\nAvailable: status\n"
      "Note: retention policy is set in Helm values (retention.*), not via API.\n";
  Env e;
  fake::expectRefusals(e, {
      {{"retention", "Status"}, "Unknown retention subcommand: Status" + unknown},
      {{"retention", "--help"}, "Unknown retention subcommand: --help" + unknown},
      {{"retention", "prune"}, "Unknown retention subcommand: prune" + unknown},
      {{"retention", ""}, "Unknown retention subcommand: " + unknown},
  });
  // An HTTP error is fatal here, unlike a decoding failure, and the message comes from the body's
  // "error" field.
  e.p.json("GET", kPath, 503, R"({"error":"database unavailable"})");
  const fake::Result r = e.run({"retention"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: HTTP 503: database unavailable\n");
}

}  // namespace
