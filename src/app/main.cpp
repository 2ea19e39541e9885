// Program entry: global flags, the command table and the usage text.
#include "admin/accounts.h"
#include "admin/admin.h"
#include "connection/connection.h"
#include "core/cli.h"
#include "core/memory.h"
#include "core/opts.h"
#include "core/platform.h"
#include "core/text.h"
#include "core/verbs.h"
#include "core/version.h"
#include "governance/governance.h"
#include "servers/servers.h"
#include "submission/submit.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace pelkin {
namespace {

// A printf format with one %s, filled with kVersion by printHelp, so any literal percent sign
// added here must be written as "%%".
constexpr const char* kUsage =
    "pelkin v%s \u2014 MCP Corvanex CLI\n"
    "\n"
    "USAGE:\n"
    "  pelkin [global-flags] <command> [arguments]\n"
    "\n"
    "GLOBAL FLAGS:\n"
    "  --insecure, -k        Skip TLS certificate verification (self-signed certs)\n"
    "  --ca-cert <path>      Path to a CA bundle to trust\n"
    "  --json                Emit JSON instead of tables (where applicable)\n"
    "\n"
    "CONNECTION:\n"
    "  login <url> <user> <pass>    Login to corvanex (e.g. https://localhost:30443)\n"
    "  logout                       Clear saved credentials\n"
    "  status                       Show connection status\n"
    "\n"
    "SERVERS:\n"
    "  servers                              List all deployed servers\n"
    "  deploy <name> <ns> <image> [opts]    Deploy a new MCP server (--wait to block on Running)\n"
    "  register-external [opts]             Register an external (vendor-hosted) MCP server proxy\n"
    "  approve <ns> <name>                  Approve an external MCP server registration (\u2192 Active)\n"
    "  disable <ns> <name>                  Disable an external MCP server (block proxy traffic)\n"
    "  undeploy <ns> <name>                 Remove a server\n"
    "  scale <ns> <name> <replicas>         Scale server replicas\n"
    "  restart <ns> <name>                  Rolling restart\n"
    "  logs <ns> <name>                     View server pod logs\n"
    "  history <ns> <name>                  View deployment history\n"
    "  url <ns> <name>                      Print just the gateway URL (pipeline-friendly)\n"
    "\n"
    "ORGS:\n"
    "  orgs list                            List organizations\n"
    "  orgs get <id>                        Get org details\n"
    "\n"
    "SERVICE ACCOUNTS (alias: sa):\n"
    "  sa list --org <id>                   List SAs in an org\n"
    "  sa get <id>                          Get SA details\n"
    "  sa create --name <n> --subject <s> --org <id> \\\n"
    "            --role <r>... [--scope <s>...] \\\n"
    "            [--ttl-days <N>] [--owner-email <e>] [--description <text>]\n"
    "                                       Create SA (prints JWT once \u2014 save it)\n"
    "  sa update <id> [--name <n>] [--description <d>] \\\n"
    "            [--owner-email <e>] [--clear-owner-email] \\\n"
    "            [--role <r>...] [--scope <s>...]\n"
    "                                       Update SA fields\n"
    "  sa rotate <id>                       Rotate SA \u2014 old is revoked, new JWT printed\n"
    "  sa revoke <id>                       Revoke SA (soft delete)\n"
    "  sa expiring [--threshold-days 30]    List SAs expiring within N days\n"
    "\n"
    "USERS:\n"
    "  users list                           List all users\n"
    "  users update-email <user> <email>    Set user's email address\n"
    "  users delete <user>                  Delete a user\n"
    "\n"
    "WEBHOOKS:\n"
    "  webhooks list                        List configured webhooks\n"
    "  webhooks get <id>                    Get webhook details\n"
    "  webhooks create --name <n> --url <u> [--secret <s>] [--namespace <ns>]\n"
    "  webhooks create --from-file <spec.json>\n"
    "                                       Create webhook from full JSON spec\n"
    "  webhooks update <id> --from-file <spec.json>\n"
    "                                       Replace webhook (PUT semantics)\n"
    "  webhooks delete <id>                 Delete a webhook\n"
    "  webhooks test <id>                   Send a test notification\n"
    "\n"
    "RETENTION:\n"
    "  retention status                     Show retention policy + per-table stats\n"
    "\n"
    "GOVERNANCE:\n"
    "  governance list                      List all policies\n"
    "  governance evaluate <file>           Evaluate spec against policies\n"
    "  governance export [file]             Export policies as JSON\n"
    "\n"
    "OBSERVABILITY:\n"
    "  audit [limit]                        View audit log\n"
    "\n"
    "EXAMPLES:\n"
    "  pelkin login https://localhost:30443 admin plume --insecure\n"
    "  pelkin deploy weather mcp-prod ghcr.io/example/weather-mcp \\\n"
    "    --upstream-path /http --port 8080 --wait\n"
    "  pelkin servers --json | jq '.[] | select(.state==\"Running\")'\n"
    "\n"
    "  pelkin orgs list\n"
    "  pelkin sa list --org 11111111-1111-1111-1111-111111111111\n"
    "  pelkin sa create --name ci-bot --subject ci_bot \\\n"
    "    --org 11111111-1111-1111-1111-111111111111 \\\n"
    "    --role system:platform-admin --ttl-days 90 \\\n"
    "    --owner-email ops@example.com\n"
    "  pelkin sa rotate <id>\n"
    "  pelkin sa expiring --threshold-days 14\n"
    "  # (--subject must be lowercase a-z, 0-9, '-', or '_' only)\n"
    "\n"
    "  pelkin webhooks create --name ops-alerts \\\n"
    "    --url https://hooks.example.com/services/T000/B000/XXXX --secret v7ondu\n"
    "  pelkin webhooks test <id>\n"
    "\n"
    "  pelkin retention status\n"
    "  pelkin users update-email alice alice@example.com\n"
    "\n"
    "NOTES:\n"
    "  Default Velmora gateway is HTTPS on port 30443 (TLS+ext_authz unified\n"
    "  in v1.6.0). Plain HTTP listeners on 8080/30080 were removed in that\n"
    "  release. Use --insecure for self-signed certs typical of fresh helm\n"
    "  installs, or --ca-cert to pin the CA bundle.\n"
    "\n"
    "  pelkin v2.x targets Velmora platform v2.x (sync-at-majors).\n";

// Prints the usage text with the version filled in; the words after the command are ignored.
void printHelp(const globalOpts&, const Words&) { outs(strf(kUsage, kVersion)); }

// Prints only the version line; it takes no arguments.
void printVersion(const globalOpts&, const Words&) { outf("pelkin v%s\n", kVersion); }

// The command words and their aliases. Handlers that take only the options
// record, or nothing, ignore the words after the command word.
const VerbTable kCommands{
    .defaultVerb = "help",
    .unknownBefore = "Unknown command: ",
    .unknownAfter = "\nRun 'pelkin help' for usage.\n",
    .verbs = {
        {.words = {"help", "-h", "--help"}, .run = printHelp},
        {.words = {"version"}, .run = printVersion},
        {.words = {"login"}, .run = cmdLogin},
        {.words = {"logout"}, .run = [](const globalOpts&, const Words&) { cmdLogout(); }},
        {.words = {"status"}, .run = [](const globalOpts& o, const Words&) { cmdStatus(o); }},
        {.words = {"servers", "list"}, .run = [](const globalOpts& o, const Words&) { cmdListServers(o); }},
        {.words = {"undeploy"}, .run = cmdUndeploy},
        {.words = {"scale"}, .run = cmdScale},
        {.words = {"restart"}, .run = cmdRestart},
        {.words = {"logs"}, .run = cmdLogs},
        {.words = {"history"}, .run = cmdHistory},
        {.words = {"url"}, .run = cmdURL},
        {.words = {"deploy"}, .run = cmdDeploy},
        {.words = {"register-external", "register"}, .run = cmdRegisterExternal},
        {.words = {"approve"}, .run = cmdApprove},
        {.words = {"disable"}, .run = cmdDisable},
        {.words = {"governance", "gov"}, .run = cmdGovernance},
        {.words = {"audit"}, .run = cmdAudit},
        {.words = {"inventory", "inv"}, .run = cmdInventory},
        {.words = {"submit"}, .run = cmdSubmit},
        {.words = {"orgs"}, .run = cmdOrgs},
        {.words = {"service-accounts", "sa"}, .run = cmdServiceAccounts},
        {.words = {"users"}, .run = cmdUsers},
        {.words = {"webhooks"}, .run = cmdWebhooks},
        {.words = {"retention"}, .run = cmdRetention},
        {.words = {"routing", "routes"}, .run = cmdRouting},
        {.words = {"cost", "billing"}, .run = cmdCost},
        {.words = {"departments", "depts"}, .run = cmdDepartments},
    }};

// The global flags are taken out first, so runVerb sees the command word first and each handler
// receives the words after it. With no command word at all, the table's default verb "help" runs.
void dispatch(const std::vector<std::string>& args) {
  // stripped.opts carries --insecure, --ca-cert and --json to every handler through the globalOpts
  // record.
  StrippedArgs stripped = stripGlobalFlags(args);
  runVerb(kCommands, stripped.opts, stripped.words);
}

}  // namespace
}  // namespace pelkin

int main(int argc, char** argv) {
  // Both platform calls run before any command, so every command writes under the same descriptor
  // and signal setup.
  pelkin::platform::holdStandardDescriptors();
  pelkin::platform::ignoreFileSizeSignal();
  // argv[0], the program name, is skipped; args holds only what the user typed.
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  // Commands end early by throwing Exit with a status rather than exiting in place, so the stack
  // unwinds and destructors run before output is finished.
  try {
    pelkin::dispatch(args);
  } catch (const pelkin::Exit& e) {
    // The status carried by Exit becomes the candidate exit status, and a command that returns
    // normally leaves it at 0.
    status = e.status;
  } catch (const std::bad_alloc& e) {
    // Everything the command held is freed by now, so the line can be written.
    status = pelkin::reportFailure(pelkin::memoryFailureText(e));
  }
  // The exit status is whatever finishOutput returns, given the status chosen above.
  return pelkin::finishOutput(status);
}
