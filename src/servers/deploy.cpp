// deploy: asks the platform to run an image as a hosted MCP server and,
// with --wait, follows its state until it runs, fails its probe, or five
// minutes pass.
#include "servers/servers.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/json.h"
#include "core/platform.h"
#include "core/text.h"

#include <string>

namespace pelkin {

namespace {

constexpr const char* kDeployUsage =
    "Usage: pelkin deploy <name> <namespace> <image> [options]\n"
    "\n"
    "Options:\n"
    "  --tag <tag>             Image tag (default: latest)\n"
    "  --port <port>           MCP port (default: 8080)\n"
    "  --replicas <n>          Replicas (default: 1)\n"
    "  --transport <type>      streamable_http|sse|stdio (default: streamable_http)\n"
    "  --upstream-path <path>  Path the MCP server listens on (default: /).\n"
    "                          Set to /http for mcp-clock, /mcp for Relayhouse,\n"
    "                          /sse for SSE-transport servers.\n"
    "  --cpu-limit <limit>     CPU limit in cores (default: 1.0)\n"
    "  --memory <mb>           Memory limit in MB (default: 512)\n"
    "  --team <name>           Team label\n"
    "  --wait                  Block until server reaches Running or ProbeFailed\n"
    "\n"
    "Example:\n"
    "  pelkin deploy weather mcp-prod ghcr.io/example/weather-mcp \\\n"
    "    --upstream-path /http --port 8080 --wait\n";

constexpr double kWaitLimitSeconds = 300;
constexpr double kPollPauseSeconds = 2;

// The request body with every member at its default.
Json defaultBody(const std::string& name, const std::string& ns, const std::string& image) {
  Json body = Json::object();
  body["name"] = name;
  body["namespace"] = ns;
  body["image"] = image;
  body["image_tag"] = "latest";
  body["mcp_port"] = int64_t{8080};
  body["replicas"] = int64_t{1};
  body["transport"] = "streamable_http";
  body["upstream_path"] = "/";
  body["cpu_limit"] = 1.0;
  body["memory_limit_mb"] = int64_t{512};
  body["labels"] = Json::object();
  return body;
}

// Reads the options from the fourth word on into the body; returns whether
// --wait was given. Every error ends the process at the word that caused it.
bool scanOptions(const Words& words, Json& body) {
  bool wait = false;
  for (size_t i = 3; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--wait") {
      wait = true;
      continue;
    }
    static const char* const kValueOptions[] = {"--tag",       "--port",   "--replicas", "--transport",
                                                "--upstream-path", "--cpu-limit", "--memory", "--team"};
    bool known = false;
    for (const char* o : kValueOptions) known = known || word == o;
    if (!known) flagError("unknown option: " + word);
    if (i + 1 >= words.size()) flagError(word + " requires a value");
    const std::string& value = words[++i];

    if (word == "--tag") {
      body["image_tag"] = value;
    } else if (word == "--port") {
      body["mcp_port"] = parseIntFlag("--port", value);
    } else if (word == "--replicas") {
      body["replicas"] = parseIntFlag("--replicas", value);
    } else if (word == "--transport") {
      body["transport"] = value;
    } else if (word == "--upstream-path") {
      body["upstream_path"] = !value.empty() && value[0] == '/' ? value : "/" + value;
    } else if (word == "--cpu-limit") {
      body["cpu_limit"] = parseFloatFlag("--cpu-limit", value);
    } else if (word == "--memory") {
      body["memory_limit_mb"] = parseIntFlag("--memory", value);
    } else {  // --team
      body["labels"] = Json{{"team", value}};
    }
  }
  return wait;
}

// A piece of the wait's progress, written now for a person watching; output
// that cannot be written ends the wait.
void progress(const std::string& text) {
  outs(text);
  flushOut();
  stopIfOutputFailed();
}

// Polls the server until it is Running (returns) or its probe failed or the
// time is up (ends the process with 1). Everything goes to standard output,
// flushed as it is printed, for a person watching.
void waitForRunning(const globalOpts& opts, const std::string& path, std::string last) {
  // A monotonic clock, so a change of the system time does not move this.
  const double deadline = platform::monotonicSeconds() + kWaitLimitSeconds;
  progress("  Waiting for Running");
  for (;;) {
    if (platform::monotonicSeconds() >= deadline) {
      outs("\n\u2717 Timed out waiting for Running state (5 min). Use 'pelkin servers' to check.\n");
      exitWith(1);
    }
    platform::sleepSeconds(kPollPauseSeconds);
    ApiResult r = apiGet(opts, path);
    if (r.error) {
      progress("\n  Poll error: " + safeText(*r.error) + "\n");
      continue;
    }
    JsonDoc doc;
    if (decodeObject(r.body, doc)) continue;  // try again on the next pass
    const JsonValue server = doc.root();

    std::string state = getString(server, "state");
    progress(state == last ? "." : "\n  \u2192 " + safeText(state));
    last = state;

    if (state == "Running") {
      outs("\n\u2713 Server is Running\n");
      std::string gateway = getString(server, "gateway_url");
      if (!gateway.empty()) outs("  Gateway URL: " + safeText(gateway) + "\n");
      return;
    }
    if (state == "ProbeFailed") {
      outs("\n\u2717 Probe failed: " + safeText(getString(server, "error_reason")) + "\n");
      exitWith(1);
    }
  }
}

}  // namespace

void cmdDeploy(const globalOpts& opts, const Words& words) {
  if (words.size() < 3) usageExit(kDeployUsage);
  // The first three words are the positionals, whatever they look like.
  const std::string& name = words[0];
  const std::string& ns = words[1];
  const std::string& image = words[2];
  Json body = defaultBody(name, ns, image);
  bool wait = scanOptions(words, body);

  // The wait polls the new server by its path: a word that cannot make one
  // is refused before the deployment is sent, the name first, as the command
  // line has it.
  if (wait) requireIdentifier(name, "<name>");
  const std::string serverAt = wait ? serverPath(ns, name) : std::string();

  outf("Deploying %s to %s...\n", name.c_str(), ns.c_str());
  flushOut();
  ApiResult r = apiPost(opts, "/servers", body);
  if (r.error) fail(*r.error);
  JsonDoc server;
  if (auto err = decodeObject(r.body, server)) fail("malformed deploy response: " + *err);
  std::string state = getString(server.root(), "state");
  outs("\u2713 Server accepted (state: " + safeText(state) + ")\n");

  if (!wait) {
    outs("  Use 'pelkin servers' to check status, or pass --wait next time.\n");
    return;
  }
  waitForRunning(opts, serverAt, state);
}

}  // namespace pelkin
