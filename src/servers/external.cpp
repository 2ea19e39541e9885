// External (vendor-hosted) MCP servers behind the platform's proxy:
// register-external, approve, disable.
#include "servers/servers.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/json.h"
#include "core/text.h"

#include <string>

namespace pelkin {

namespace {

// Printed through usageExit when no words are given or the first word is --help or -h; a --help in
// any later position reaches scanRegistration and fails there as an unknown option.
constexpr const char* kRegisterHelp =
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

// Printed by changeState when fewer than two words follow the command.
constexpr const char* kApproveHelp =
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

constexpr const char* kDisableHelp =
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

// The --auth-type values accepted, matched exactly and case-sensitively, so "Bearer" is refused.
// The failure message in cmdRegisterExternal spells this same list out by hand, so a change here
// needs that text changed too.
constexpr const char* kAuthTypes[] = {"none",
                                      "bearer",
                                      "api-key",
                                      "oauth2-client-credentials",
                                      "oauth2-authorization-code",
                                      "mtls"};

// A linear search over kAuthTypes; no trimming or case folding is done.
bool knownAuthType(const std::string& t) {
  for (const char* a : kAuthTypes)
    if (t == a) return true;
  return false;
}

// An empty member means the option was never given; cmdRegisterExternal also treats an explicitly
// empty value such as --name "" as missing.
struct Registration {
  std::string name, ns, endpoint, authType, secret;
};

// Every word must be one of the five options followed by its value.
Registration scanRegistration(const Words& words) {
  Registration reg;
  // Maps each accepted option to the Registration member it fills. A repeated option overwrites
  // the earlier value, so "--name a --name b" leaves name as "b".
  const std::pair<const char*, std::string*> options[] = {
      {"--name", &reg.name},         {"--namespace", &reg.ns},
      {"--endpoint-url", &reg.endpoint}, {"--auth-type", &reg.authType},
      {"--credential-secret", &reg.secret},
  };
  // Each matched option consumes two words: one through the loop's ++i and one through the ++i in
  // the assignment. A positional word is not accepted and ends the process as an unknown option.
  for (size_t i = 0; i < words.size(); ++i) {
    std::string* target = nullptr;
    for (const auto& [option, field] : options)
      if (words[i] == option) target = field;
    if (!target) flagError("unknown option: " + words[i]);
    // Only a missing last value is caught. A value that looks like an option is still taken as the
    // value: "--name --namespace" sets name to "--namespace".
    if (i + 1 >= words.size()) flagError(words[i] + " requires a value");
    *target = words[++i];
  }
  return reg;
}

// approve and disable: one POST without a body on an existing registration.
struct StateChange {
  // Usage text shown when the namespace or name word is missing.
  const char* help;
  const char* progress;  // "...%s/%s...\n"
  const char* suffix;    // path after /servers/NS/NAME
  // A prefix that is joined directly to the decoder's error, so it must end in ": ".
  const char* malformed;
};

// Words past the first two are ignored. serverPath ends the process on an empty namespace or name
// before any request is sent. The POST carries no body, and only the "state" member of the answer
// is read.
void changeState(const globalOpts& opts, const Words& words, const StateChange& c) {
  if (words.size() < 2) usageExit(c.help);
  const std::string& ns = words[0];
  const std::string& name = words[1];
  // With namespace "mcp-prod", name "acme-crm" and suffix "/approve", this gives
  // "/servers/mcp-prod/acme-crm/approve".
  const std::string path = serverPath(ns, name) + c.suffix;
  // The format receives the namespace and then the name, so its two %s must appear in that order.
  outf(c.progress, ns.c_str(), name.c_str());
  ApiResult r = apiPost(opts, path);
  if (r.error) fail(*r.error);
  JsonDoc answer;
  if (auto err = decodeObject(r.body, answer)) fail(c.malformed + *err);
  outs("\u2713 External server " + ns + "/" + name + " state: " + safeText(getString(answer.root(), "state")) + "\n");
}

}  // namespace

void cmdRegisterExternal(const globalOpts& opts, const Words& words) {
  if (words.empty() || words[0] == "--help" || words[0] == "-h") usageExit(kRegisterHelp);
  Registration reg = scanRegistration(words);
  // Presence is checked one option at a time in this order, so only the first missing option is
  // reported.
  if (reg.name.empty()) fail("--name is required");
  if (reg.ns.empty()) fail("--namespace is required");
  if (reg.endpoint.empty()) fail("--endpoint-url is required");
  if (reg.authType.empty()) fail("--auth-type is required");
  // Membership is checked only after presence, so an absent --auth-type gets the "is required"
  // message rather than the list of accepted values.
  if (!knownAuthType(reg.authType)) {
    fail("--auth-type must be one of: none, bearer, api-key, oauth2-client-credentials, "
         "oauth2-authorization-code, mtls (got '" + reg.authType + "')");
  }
  // With auth type "none", a secret is optional. If one is given anyway, it is still sent as
  // credential_secret_ref.
  if (reg.authType != "none" && reg.secret.empty())
    fail("--credential-secret is required when --auth-type is '" + reg.authType + "'");

  // Uses the same /servers endpoint as deploy; "type": "external" marks this as a proxy
  // registration rather than a hosted image.
  Json body = {
      {"type", "external"},
      {"name", reg.name},
      {"namespace", reg.ns},
      {"endpoint_url", reg.endpoint},
      {"auth_type", reg.authType},
  };
  if (!reg.secret.empty()) body["credential_secret_ref"] = reg.secret;

  outf("Registering external MCP server %s in namespace %s...\n", reg.name.c_str(), reg.ns.c_str());
  ApiResult r = apiPost(opts, "/servers", body);
  if (r.error) fail(*r.error);
  JsonDoc answer;
  if (auto err = decodeObject(r.body, answer)) fail("malformed registration response: " + *err);
  outs("\u2713 External server registered (state: " + safeText(getString(answer.root(), "state")) + ")\n");
  outs("  Next: an operator must approve this registration before traffic is proxied.\n");
  outs("        (Approval endpoint: forthcoming.)\n");
}

void cmdApprove(const globalOpts& opts, const Words& words) {
  changeState(opts, words,
              {kApproveHelp, "Approving external server %s/%s...\n", "/approve", "malformed approve response: "});
}

void cmdDisable(const globalOpts& opts, const Words& words) {
  changeState(opts, words,
              {kDisableHelp, "Disabling external server %s/%s...\n", "/disable", "malformed disable response: "});
}

}  // namespace pelkin
