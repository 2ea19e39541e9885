// webhooks: list, get, create, update, delete, test.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// Unlike users, a bare "webhooks" prints usage rather than listing, and an unknown subcommand gets
// a single line without the available list. Create needs a name and a non-blank url, and update
// needs a non-empty --from-file.
TEST(Webhooks, UsageErrorsSendNothing) {
  const std::string createUsage =
      "Usage: pelkin webhooks create --name <name> --url <url> \\\n"
      "         [--secret <shared-secret>] [--namespace <ns-filter>]\n"
      "Or:    pelkin webhooks create --from-file <spec.json>\n";
  const std::string updateError =
      "Error: --from-file <spec.json> is required for update\n"
      "(The webhook PUT replaces the entire record; provide a complete spec)\n";
  // Flag values are taken from the next word whatever it is, so a flag cannot be skipped by
  // leaving its value out.
  fake::expectRefusals(Env(), {
      {{"webhooks"}, "Usage: pelkin webhooks <list|get|create|update|delete|test>\n"},
      {{"webhooks", "get"}, "Usage: pelkin webhooks get <id>\n"},
      {{"webhooks", "update"}, "Usage: pelkin webhooks update <id> [flags]\n"},
      {{"webhooks", "delete"}, "Usage: pelkin webhooks delete <id>\n"},
      {{"webhooks", "test"}, "Usage: pelkin webhooks test <id>\n"},
      {{"webhooks", "--help"}, "Unknown webhooks subcommand: --help\n"},
      {{"webhooks", "List"}, "Unknown webhooks subcommand: List\n"},
      {{"webhooks", "create"}, createUsage},
      {{"webhooks", "create", "--name", "a"}, createUsage},
      {{"webhooks", "create", "--name", "a", "--url", " "}, createUsage},
      // "--url" is taken as the name's value; the address is left over.
      {{"webhooks", "create", "--name", "--url", "https://h"}, createUsage},
      // An empty --from-file counts as absent.
      {{"webhooks", "create", "--from-file=", "--name", "a"}, createUsage},
      {{"webhooks", "update", "7"}, "", updateError},
      {{"webhooks", "update", "7", "--from-file="}, "", updateError},
  });
}

// URLs are capped at 60 bytes. The 60-byte url60 stays whole, while the 61-byte url61 is cut to 57
// bytes plus "..." for 60 in all. The 42 two-byte letters take 84 bytes, so their 57-byte cut
// holds 28 whole letters and one stray byte.
TEST(Webhooks, ListTable) {
  Env e;
  const std::string url60(60, 'u');
  const std::string url61 = "https://" + std::string(53, 'x');
  // Multi-byte characters are cut by bytes: 42 two-byte letters keep 28
  // letters and half of the 29th before the dots.
  std::string wide;
  for (int i = 0; i < 42; ++i) wide += "\u00e9";
  e.p.json("GET", "/api/v1/webhooks", 200,
           R"({"total":4,"items":[
             {"name":"ops","url":")" + url60 + R"(","enabled":true,"namespace":"prod"},
             {"name":"long","url":")" + url61 + R"(","enabled":false,"namespace":""},
             {"url":")" + wide + R"(","namespace":null},
             {"name":7,"enabled":"yes"},
             null
           ]})");
  const fake::Result r = e.run({"webhooks", "ls", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string cut61 = url61.substr(0, 57) + "...";
  const std::string cutWide = wide.substr(0, 57) + "...";
  // Widths count code points: the cut wide URL is 28 + 1 + 3 of them.
  const size_t urlWidth = 62;
  // pad appends spaces so that each row reaches the URL column width of 62 code points, the
  // 60-point widest URL plus two. For example "<nil>" has 5 points and gets 57 spaces.
  auto pad = [](const std::string& s, size_t cps) { return s + std::string(cps, ' '); };
  // An empty, null or missing namespace prints "*". Non-string name and enabled values print as
  // their text (7, yes), and missing ones, or a null item, print "<nil>".
  const std::string expected =
      "NAME   " + pad("URL", urlWidth - 3) + "ENABLED  NAMESPACE\n" +
      "ops    " + pad(url60, 2) + "true     prod\n" +
      "long   " + pad(cut61, 2) + "false    *\n" +
      "<nil>  " + pad(cutWide, urlWidth - (28 + 1 + 3)) + "<nil>    *\n" +
      "7      " + pad("<nil>", urlWidth - 5) + "yes      *\n" +
      "<nil>  " + pad("<nil>", urlWidth - 5) + "<nil>    *\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(e.p.last().target, "/api/v1/webhooks");
}

// The table is drawn only when the answer is an object whose items is an array of objects or nulls
// and whose total, if present, is an integer. A missing items counts as empty. Any other answer is
// printed as received, with escape bytes made visible, and exits with status 0. --json
// pretty-prints the whole answer with sorted keys, or null for text that is not JSON.
TEST(Webhooks, ListDecodingDecidesBetweenTableAndRawPrint) {
  struct Case {
    std::string answer;
    std::string out;       // without --json
    std::string jsonOut;   // with --json
  };
  const std::vector<Case> cases = {
      {R"({"items":[],"total":0})", "No webhooks configured.\n", "{\n  \"items\": [],\n  \"total\": 0\n}\n"},
      {"null", "No webhooks configured.\n", "null\n"},
      {R"({"total":1})", "No webhooks configured.\n", "{\n  \"total\": 1\n}\n"},
      // Not the record: printed as it came, status 0, nothing on stderr.
      {R"({"items":[],"total":1.5})", "{\"items\":[],\"total\":1.5}\n",
       "{\n  \"items\": [],\n  \"total\": 1.5\n}\n"},
      {R"({"items":{"name":"a"}})", "{\"items\":{\"name\":\"a\"}}\n", "{\n  \"items\": {\n    \"name\": \"a\"\n  }\n}\n"},
      {R"({"items":["a"]})", "{\"items\":[\"a\"]}\n", "{\n  \"items\": [\n    \"a\"\n  ]\n}\n"},
      {R"([1])", "[1]\n", "[\n  1\n]\n"},
      {"not json\x1b[2J", "not json\\x1b[2J\n", "null\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", "/api/v1/webhooks", 200, c.answer);
    fake::Result r = e.run({"webhooks", "list"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err, "") << c.answer;
    r = e.run({"webhooks", "list", "--json"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.jsonOut) << c.answer;
  }
}

// Get pretty-prints a JSON answer with sorted keys whether or not --json is given, and --json may
// also come before the command word. A non-JSON body is printed raw without --json and as null
// with it.
TEST(Webhooks, Get) {
  Env e;
  e.p.json("GET", "/api/v1/webhooks/w1", 200, R"({"url":"https://h","name":"ops","enabled":true})");
  const std::string pretty = "{\n  \"enabled\": true,\n  \"name\": \"ops\",\n  \"url\": \"https://h\"\n}\n";
  for (const Args& args : {Args{"webhooks", "get", "w1", "more"}, Args{"--json", "webhooks", "get", "w1"}}) {
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, pretty);
  }
  e.p.on("GET", "/api/v1/webhooks/w2", fake::Reply{200, "plain text"});
  fake::Result r = e.run({"webhooks", "get", "w2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "plain text\n");
  r = e.run({"webhooks", "get", "w2", "--json"});
  EXPECT_EQ(r.out, "null\n");
}

// The request body is built from the flags with sorted keys and enabled always true. An empty
// --secret or --namespace is left out, the name is trimmed (" ops " becomes "ops"), "--flag=value"
// works, flag order is free, and a stray word is ignored.
TEST(Webhooks, CreateFlagForm) {
  struct Case {
    Args args;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"--name", "ops", "--url", "https://h/x"}, R"({"enabled":true,"name":"ops","url":"https://h/x"})"},
      {{"--name", "ops", "--url", "https://h", "--secret", "", "--namespace="},
       R"({"enabled":true,"name":"ops","url":"https://h"})"},
      {{"--namespace", "prod", "--secret", "s3", "--url=https://h", "--name", " ops ", "stray"},
       R"({"enabled":true,"name":"ops","namespace":"prod","secret":"s3","url":"https://h"})"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("POST", "/api/v1/webhooks", 201, R"({"id":"w9","name":"ops"})");
    Args args = {"webhooks", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.out, "Webhook created: ops\n(Use 'pelkin webhooks list' to find the ID for update/delete/test.)\n");
    EXPECT_EQ(e.p.last().body, c.body);
  }
}

// The success line takes the name from the answer, not from --name. An answer without a string
// name, such as an object with only an id, an array or plain text, shows "<nil>", and escape bytes
// are made visible. A 200 succeeds as well as a 201.
TEST(Webhooks, CreateAnswerForms) {
  struct Case {
    std::string answer;
    bool json;
    std::string out;
  };
  const std::string hint = "(Use 'pelkin webhooks list' to find the ID for update/delete/test.)\n";
  const std::vector<Case> cases = {
      {R"({"id":"w9"})", false, "Webhook created: <nil>\n" + hint},
      {R"(["x"])", false, "Webhook created: <nil>\n" + hint},
      {"created", false, "Webhook created: <nil>\n" + hint},
      {R"({"name":"a\u001b[31m"})", false, "Webhook created: a\\x1b[31m\n" + hint},
      {R"({"name":"a","id":1})", true, "{\n  \"id\": 1,\n  \"name\": \"a\"\n}\n"},
      {"created", true, "null\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("POST", "/api/v1/webhooks", 200, c.answer);
    Args args = {"webhooks", "create", "--name", "a", "--url", "u"};
    if (c.json) args.push_back("--json");
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
  }
}

// The spec file is parsed and re-encoded compactly with sorted keys, so 12345678901234567890 goes
// out as 12345678901234567000 and 2.50 as 2.5.
TEST(Webhooks, FileFormForCreateAndUpdate) {
  Env e;
  e.sb.writeFile("spec.json", R"({ "url": "https://h", "name": "f", "n": 12345678901234567890, "x": [1, 2.50] })");
  e.sb.writeFile("null.json", "null");
  e.sb.writeFile("array.json", "[1]");
  e.sb.writeFile("bad.json", "{nope");
  e.p.json("POST", "/api/v1/webhooks", 200, R"({"name":"f"})");
  e.p.json("PUT", "/api/v1/webhooks/w1", 200, R"({"ignored":true})");
  const std::string spec = e.sb.path("spec.json");
  const std::string sent = R"({"n":12345678901234567000,"name":"f","url":"https://h","x":[1,2.5]})";

  // The file wins over the flags; its members are re-encoded sorted.
  fake::Result r = e.run({"webhooks", "create", "--name", "other", "--from-file", spec});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e.p.last().body, sent);

  // "--help" is ignored among update's words, and the confirmation line uses the id from the
  // arguments, not the answer.
  r = e.run({"webhooks", "update", "w1", "--help", "--from-file=" + spec});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Webhook updated: w1\n");
  EXPECT_EQ(e.p.last().method, "PUT");
  EXPECT_EQ(e.p.last().body, sent);

  // A file holding null is sent as the body "null".
  r = e.run({"webhooks", "create", "--from-file", e.sb.path("null.json")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e.p.last().body, "null");

  // The request count taken here shows, at the end, that none of the failing files caused a
  // request.
  const size_t before = e.p.requestCount();
  for (const std::string sub : {"create", "update"}) {
    Args base = sub == "create" ? Args{"webhooks", "create"} : Args{"webhooks", "update", "w1"};
    for (const std::string file : {"array.json", "bad.json", "missing.json"}) {
      Args args = base;
      args.push_back("--from-file");
      args.push_back(e.sb.path(file));
      r = e.run(args);
      EXPECT_EQ(r.status, 1) << file;
      EXPECT_EQ(r.out, "") << file;
      // A readable file that is not a JSON object, like the top-level array, fails with the parse
      // message, the same as broken JSON. Only a file that cannot be read gets "Error reading".
      const std::string prefix =
          (file == "missing.json" ? "Error reading " : "Error parsing JSON in ") + e.sb.path(file) + " : ";
      EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
      // The prefix must be followed by more than one character, so that a reason is actually
      // given.
      EXPECT_GT(r.err.size(), prefix.size() + 1) << r.err;
    }
  }
  EXPECT_EQ(e.p.requestCount(), before);
}

// Delete prints its fixed line even with --json. Test sends an empty POST body and pretty-prints
// the answer only under --json.
TEST(Webhooks, DeleteAndTest) {
  Env e;
  e.p.json("DELETE", "/api/v1/webhooks/w1", 200, R"({"whatever":1})");
  fake::Result r = e.run({"webhooks", "delete", "w1", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Webhook deleted: w1\n");

  e.p.json("POST", "/api/v1/webhooks/w1/test", 200, R"({"delivered":true})");
  r = e.run({"webhooks", "test", "w1", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Test notification sent. Check the webhook receiver.\n");
  EXPECT_EQ(e.p.last().body, "");
  r = e.run({"webhooks", "test", "w1", "--json"});
  EXPECT_EQ(r.out, "{\n  \"delivered\": true\n}\n");
}

// The error text comes from the answer's "error" or "detail" member. A failed test call adds a
// second line with a hint about reachability and the secret.
TEST(Webhooks, RequestErrors) {
  Env e;
  e.p.json("GET", "/api/v1/webhooks", 500, R"({"error":"db down"})");
  e.p.json("GET", "/api/v1/webhooks/w1", 404, R"({"error":"not found"})");
  e.p.json("POST", "/api/v1/webhooks", 400, R"({"detail":"bad url"})");
  e.p.json("DELETE", "/api/v1/webhooks/w1", 403, R"({"error":"forbidden"})");
  e.p.json("POST", "/api/v1/webhooks/w1/test", 502, R"({"error":"receiver unreachable"})");
  e.sb.writeFile("spec.json", "{}");
  e.p.json("PUT", "/api/v1/webhooks/w1", 409, R"({"error":"conflict"})");
  fake::expectFailures(e, {
      {{"webhooks", "list", "--json"}, "", "Error: HTTP 500: db down\n"},
      {{"webhooks", "get", "w1"}, "", "Error: HTTP 404: not found\n"},
      {{"webhooks", "create", "--name", "a", "--url", "u"}, "", "Error: HTTP 400: bad url\n"},
      {{"webhooks", "update", "w1", "--from-file", e.sb.path("spec.json")}, "", "Error: HTTP 409: conflict\n"},
      {{"webhooks", "delete", "w1"}, "", "Error: HTTP 403: forbidden\n"},
      {{"webhooks", "test", "w1"}, "",
       "Error: HTTP 502: receiver unreachable\n"
       "(Check the webhook URL is reachable from inside the cluster, and that the secret matches what the "
       "receiver expects.)\n"},
  });
}

}  // namespace
