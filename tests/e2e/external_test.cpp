// External server registrations: register-external, approve, disable.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

using Env = fake::Session;

// Printed on standard output with status 1 for both register-external and register, when no
// options follow or when -h or --help comes first.
const std::string kRegisterHelp =
    "Usage: pelkin register-external --name <name> --namespace <ns> \\\n"
    "                                --endpoint-url <url> --auth-type <type> \\\n"
    "                                [--credential-secret <secret-name>]\n"
    "\n"
    "Registers an external (vendor-hosted) MCP server as a proxy registration.\n"
    "Velmora forwards MCP traffic to the endpoint using the referenced K8s Secret.\n"
    "\n"
    "Required:\n"
    "  --name <name>                   Server name (unique per namespace)\n"
    "  --namespace <ns>                Tenant namespace (e.g. mcp-prod)\n"
    "  --endpoint-url <url>            HTTPS URL of the vendor MCP endpoint\n"
    "  --auth-type <type>              How Velmora authenticates to the vendor.\n"
    "                                  One of: none, bearer, api-key,\n"
    "                                  oauth2-client-credentials,\n"
    "                                  oauth2-authorization-code, mtls\n"
    "\n"
    "Conditional:\n"
    "  --credential-secret <name>      Name of the K8s Secret holding credentials.\n"
    "                                  Required unless --auth-type is 'none'.\n"
    "\n"
    "Example:\n"
    "  pelkin register-external \\\n"
    "    --name acme-crm --namespace mcp-prod \\\n"
    "    --endpoint-url https://mcp.acme.example/mcp \\\n"
    "    --auth-type bearer \\\n"
    "    --credential-secret acme-crm-credentials\n"
    "\n"
    "After registration, the server lands in 'Registered' state. An operator\n"
    "with the appropriate role must approve it before traffic is proxied.\n";

const std::string kApproveHelp =
    "Usage: pelkin approve <namespace> <name>\n"
    "\n"
    "Approves an External MCP server registration so Velmora's proxy\n"
    "starts forwarding traffic to its vendor endpoint.\n"
    "\n"
    "Only valid for External (vendor-hosted) MCP servers. Internal and\n"
    "Hybrid servers are deployed directly via 'pelkin deploy'.\n"
    "\n"
    "Example:\n"
    "  pelkin approve mcp-prod acme-crm\n";

const std::string kDisableHelp =
    "Usage: pelkin disable <namespace> <name>\n"
    "\n"
    "Disables an External MCP server registration, blocking proxy traffic\n"
    "to its vendor endpoint. The registration is preserved; call approve\n"
    "to re-enable.\n"
    "\n"
    "Only valid for External (vendor-hosted) MCP servers. To remove an\n"
    "Internal or Hybrid server, use 'pelkin undeploy'.\n"
    "\n"
    "Example:\n"
    "  pelkin disable mcp-prod acme-crm\n";

// Printed after every successful registration, whatever state the answer gives.
const std::string kRegistered =
    "  Next: an operator must approve this registration before traffic is proxied.\n"
    "        (Approval endpoint: forthcoming.)\n";

TEST(Register, HelpText) {
  // The help flag counts only as the first word after the command: later options do not stop it,
  // but an option before it turns it into an unknown option.
  fake::expectRefusals(Env(), {
      {{"register-external"}, kRegisterHelp},
      {{"register"}, kRegisterHelp},
      {{"register-external", "--help"}, kRegisterHelp},
      {{"register", "-h", "--name", "x"}, kRegisterHelp},
  });
}

// Options take only the spaced form, and each consumes the next word whatever it is. Presence is
// checked in the order name, namespace, endpoint URL, auth type, with an empty value counting as
// missing. Only then is the auth type matched case-sensitively against its list, and a credential
// secret demanded for any type but none.
TEST(Register, OptionAndValueErrors) {
  fake::expectRefusals(Env(), {
      {{"--name", "crm", "--help"}, "", "Error: unknown option: --help\n"},
      {{"--name=crm"}, "", "Error: unknown option: --name=crm\n"},
      // "--name" takes the next word whatever it is.
      {{"--name", "--namespace", "mcp-prod"}, "", "Error: unknown option: mcp-prod\n"},
      {{"--name", "crm", "bogus", "--auth-type"}, "", "Error: unknown option: bogus\n"},
      {{"--name", "crm", "--auth-type"}, "", "Error: --auth-type requires a value\n"},
      {{"--auth-type", "x", "--namespace", "ns"}, "", "Error: --name is required\n"},
      {{"--name", "crm", "--namespace", "", "--auth-type", "x"}, "", "Error: --namespace is required\n"},
      {{"--name", "crm", "--namespace", "ns", "--auth-type", "Bearer"}, "", "Error: --endpoint-url is required\n"},
      {{"--name", "crm", "--namespace", "ns", "--endpoint-url", "u"}, "", "Error: --auth-type is required\n"},
      {{"--name", "crm", "--namespace", "ns", "--endpoint-url", "u", "--auth-type", "Bearer"}, "",
       "Error: --auth-type must be one of: none, bearer, api-key, oauth2-client-credentials, "
       "oauth2-authorization-code, mtls (got 'Bearer')\n"},
      {{"--name", "crm", "--namespace", "ns", "--endpoint-url", "u", "--auth-type", "mtls"}, "",
       "Error: --credential-secret is required when --auth-type is 'mtls'\n"},
      {{"--name", "crm", "--namespace", "ns", "--endpoint-url", "u", "--credential-secret", "", "--auth-type",
        "api-key"}, "",
       "Error: --credential-secret is required when --auth-type is 'api-key'\n"},
  }, {"register-external"});
}

TEST(Register, SendsTheRegistration) {
  struct Case {
    Args options;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"--auth-type", "none", "--endpoint-url", "not a url", "--namespace", "mcp-prod", "--name", "crm"},
       R"({"auth_type":"none","endpoint_url":"not a url","name":"crm","namespace":"mcp-prod","type":"external"})"},
      {{"--name", "old", "--name", "crm", "--namespace", "mcp-prod", "--endpoint-url", "https://v/mcp?a=1&b=2",
        "--auth-type", "none", "--credential-secret", " s "},
       R"({"auth_type":"none","credential_secret_ref":" s ","endpoint_url":"https://v/mcp?a=1\u0026b=2",)"
       R"("name":"crm","namespace":"mcp-prod","type":"external"})"},
      {{"--name", "crm", "--namespace", "mcp-prod", "--endpoint-url", "https://v/mcp", "--auth-type",
        "oauth2-client-credentials", "--credential-secret", "crm-creds"},
       R"({"auth_type":"oauth2-client-credentials","credential_secret_ref":"crm-creds",)"
       R"("endpoint_url":"https://v/mcp","name":"crm","namespace":"mcp-prod","type":"external"})"},
  };
  for (const Case& c : cases) {
    Env e;
    // The answer's state is what the success line reports.
    e.p.json("POST", "/api/v1/servers", 201, R"({"name":"crm","state":"Registered"})");
    Args args = {"register"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const fake::Result r = e.sb.run(args);
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Registering external MCP server crm in namespace mcp-prod...\n"
                     "\u2713 External server registered (state: Registered)\n" +
                         kRegistered);
    // Exactly one POST per registration; its body is compared byte for byte, so key order and
    // escaping matter.
    ASSERT_EQ(e.p.requestCount(), 1u);
    EXPECT_EQ(e.p.last().body, c.body);
  }
}

// The progress line is printed before the request, so it appears on every failure too. The HTTP
// error takes its text from the detail member, an empty body or an array counts as malformed, and
// a null body passes with an empty state.
TEST(Register, AnswerFailures) {
  const Args args = {"register-external", "--name", "crm", "--namespace", "ns", "--endpoint-url", "u",
                     "--auth-type", "none"};
  const std::string progress = "Registering external MCP server crm in namespace ns...\n";
  struct Case {
    int status;
    std::string answer;
    int exit;
    std::string out, errPrefix;
  };
  const std::vector<Case> cases = {
      {403, R"({"detail":"forbidden"})", 1, progress, "Error: HTTP 403: forbidden\n"},
      {201, "", 1, progress, "Error: malformed registration response: "},
      {201, "[]", 1, progress, "Error: malformed registration response: "},
      {201, "null", 0, progress + "\u2713 External server registered (state: )\n" + kRegistered, ""},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.on("POST", "/api/v1/servers", fake::Reply{c.status, c.answer});
    const fake::Result r = e.sb.run(args);
    EXPECT_EQ(r.status, c.exit) << c.answer;
    EXPECT_EQ(r.out, c.out);
    // Only the start of standard error is fixed, since the malformed-response messages end with
    // the parser's own wording.
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
    if (c.exit == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Both commands need a namespace and a name; with fewer words the help goes to standard output,
// the exit status is 1, and nothing is sent.
TEST(ApproveDisable, HelpWithFewerThanTwoWords) {
  fake::expectRefusals(Env(), {
      {{"approve"}, kApproveHelp},
      {{"approve", "mcp-prod"}, kApproveHelp},
      {{"disable"}, kDisableHelp},
      {{"disable", "mcp-prod"}, kDisableHelp},
  });
}

// approve and disable share one path: an empty POST to /api/v1/servers/<ns>/<name>/<command>, a
// progress line, then the state from the answer. A missing state prints as empty, a 204 without
// body or a bare JSON string is malformed, and an HTTP error carries the error member's text.
TEST(ApproveDisable, PostAndReportTheState) {
  struct Case {
    std::string command, progress, malformed;
  };
  for (const Case& c : {Case{"approve", "Approving external server ns/crm...\n", "Error: malformed approve response: "},
                        Case{"disable", "Disabling external server ns/crm...\n", "Error: malformed disable response: "}}) {
    const std::string target = "/api/v1/servers/ns/crm/" + c.command;
    struct Answer {
      int status;
      std::string body;
      int exit;
      std::string out, errPrefix;
    };
    const std::vector<Answer> answers = {
        {200, R"({"state":"Active"})", 0, c.progress + "\u2713 External server ns/crm state: Active\n", ""},
        {200, R"({"name":"crm"})", 0, c.progress + "\u2713 External server ns/crm state: \n", ""},
        {204, "", 1, c.progress, c.malformed},
        {200, R"("Active")", 1, c.progress, c.malformed},
        {409, R"({"error":"not external"})", 1, c.progress, "Error: HTTP 409: not external\n"},
    };
    for (const Answer& a : answers) {
      Env e;
      e.p.on("POST", target, fake::Reply{a.status, a.body});
      // The fourth word is ignored, so the request target holds only the namespace and name.
      const fake::Result r = e.sb.run({c.command, "ns", "crm", "ignored"});
      EXPECT_EQ(r.status, a.exit) << c.command << " " << a.body;
      EXPECT_EQ(r.out, a.out);
      EXPECT_EQ(r.err.rfind(a.errPrefix, 0), 0u) << r.err;
      if (a.exit == 0) {
        EXPECT_EQ(r.err, "");
      }
      // One request only, whatever the answer: no retry and no extra lookup.
      ASSERT_EQ(e.p.requestCount(), 1u);
      EXPECT_EQ(e.p.last().method, "POST");
      EXPECT_EQ(e.p.last().target, target);
      EXPECT_EQ(e.p.last().body, "");
    }
  }
}

}  // namespace
