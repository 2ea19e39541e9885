// servers / list, and the commands that act on one hosted server by its
// namespace and name: undeploy, scale, restart, logs, history, url.
#include "servers/servers.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/json.h"
#include "core/table.h"
#include "core/text.h"

#include <cinttypes>
#include <cmath>
#include <string>

namespace pelkin {

// ---- servers / list --------------------------------------------------------

ServerList listServers(const globalOpts& opts) {
  ServerList list;
  ApiResult r = apiGet(opts, "/servers");
  if (r.error) {
    list.error = r.error;
    return list;
  }
  std::string err;
  if (!parseJSON(r.body, list.doc, err)) {
    list.error = "decode servers list: " + err;
    return list;
  }
  list.body = std::move(r.body);
  JsonValue at;
  switch (walkObjectList(list.servers(), at)) {
    case ObjectListFault::NotAList:
      list.error = strf("decode servers list: json: cannot decode %s into a list of servers", at.typeName());
      break;
    case ObjectListFault::NotAnObject:
      list.error = strf("decode servers list: json: cannot decode %s into a server object", at.typeName());
      break;
    case ObjectListFault::None:
    case ObjectListFault::Stopped:
      break;
  }
  return list;
}

namespace {

// A count as "%.0f" writes it; whole numbers, the usual case, without
// going through printf.
std::string wholeNumber(double x) {
  if (x == std::trunc(x) && std::fabs(x) < 1e15 && !(x == 0 && std::signbit(x))) {
    return std::to_string(static_cast<int64_t>(x));
  }
  return strf("%.0f", x);
}

// The REPLICAS and TARGET cells of a server that the platform runs itself.
std::string internalTarget(JsonValue s) {
  std::string target = getString(s, "image");
  std::string tag = getString(s, "image_tag");
  if (!tag.empty() && tag != "latest") target += ":" + tag;
  std::string gateway = getString(s, "gateway_url");
  if (!gateway.empty()) target += "  " + gateway;
  return target;
}

}  // namespace

void cmdListServers(const globalOpts& opts) {
  ServerList list = listServers(opts);
  if (list.error) fail(*list.error);
  // "--json" shows the answer as it came, an empty or null list included.
  const JsonValue servers = list.servers();
  if (!tableFollows(opts.json, servers, "No servers deployed.\n")) return;
  TableWriter tw;
  tw.reuse(std::move(list.body));
  tw.row({"NAME", "NAMESPACE", "TYPE", "STATE", "REPLICAS", "TARGET"});
  for (JsonValue s : servers) {
    std::string type = getString(s, "server_type");
    if (type.empty()) type = "internal";
    std::string replicas, target;
    if (type == "external") {
      replicas = "-";
      target = getString(s, "endpoint_url");
    } else {
      replicas = wholeNumber(getNumber(s, "ready_replicas")) + "/" + wholeNumber(getNumber(s, "replicas"));
      target = internalTarget(s);
    }
    tw.row({getString(s, "name"), getString(s, "namespace"), type, getString(s, "state"), replicas, target});
  }
  tw.flush();
}

// ---- per-server commands ----------------------------------------------------

std::string serverPath(const std::string& ns, const std::string& name) {
  const std::string nsSegment = pathSegment(ns, "<namespace>");  // named first when both are empty
  return "/servers/" + nsSegment + "/" + pathSegment(name, "<name>");
}

namespace {

// The namespace and name of a per-server command; too few words print the
// usage line and end the process.
struct Target {
  std::string ns;    // as typed, for the texts
  std::string name;
  std::string base;  // "/servers/NS/NAME", each word in its own segment
  std::string path(std::string_view suffix = "") const { return base + std::string(suffix); }
};

Target takeTarget(const Words& words, size_t needed, const char* usage) {
  if (words.size() < needed) usageExit(std::string(usage) + "\n");
  return Target{words[0], words[1], serverPath(words[0], words[1])};
}

}  // namespace

void cmdUndeploy(const globalOpts& opts, const Words& words) {
  Target t = takeTarget(words, 2, "Usage: pelkin undeploy <namespace> <name>");
  outf("Undeploying %s/%s...\n", t.ns.c_str(), t.name.c_str());
  if (auto err = apiDelete(opts, t.path())) fail(*err);
  outf("\u2713 Server %s/%s undeployed\n", t.ns.c_str(), t.name.c_str());
}

void cmdScale(const globalOpts& opts, const Words& words) {
  Target t = takeTarget(words, 3, "Usage: pelkin scale <namespace> <name> <replicas>");
  int64_t replicas = parseIntFlag("<replicas>", words[2]);
  outf("Scaling %s/%s to %" PRId64 " replicas...\n", t.ns.c_str(), t.name.c_str(), replicas);
  Json body = Json::object();
  body["replicas"] = replicas;
  ApiResult r = apiPost(opts, t.path("/scale"), body);
  if (r.error) fail(*r.error);
  outf("\u2713 Scaled to %" PRId64 " replicas\n", replicas);
}

void cmdRestart(const globalOpts& opts, const Words& words) {
  Target t = takeTarget(words, 2, "Usage: pelkin restart <namespace> <name>");
  outf("Restarting %s/%s...\n", t.ns.c_str(), t.name.c_str());
  ApiResult r = apiPost(opts, t.path("/restart"));
  if (r.error) fail(*r.error);
  outs("\u2713 Restart initiated\n");
}

void cmdLogs(const globalOpts& opts, const Words& words) {
  Target t = takeTarget(words, 2, "Usage: pelkin logs <namespace> <name>");
  ApiResult r = apiGet(opts, t.path("/logs"));
  if (r.error) fail(*r.error);
  JsonDoc answer;
  if (decodeObject(r.body, answer)) {
    // Not the JSON we expect: show whatever the platform sent.
    outs(r.body);
    outs("\n");
    return;
  }
  // A log goes out as the platform sent it, like other cluster tools do.
  outs(getString(answer.root(), "logs"));
  outs("\n");
}

void cmdHistory(const globalOpts& opts, const Words& words) {
  Target t = takeTarget(words, 2, "Usage: pelkin history <namespace> <name>");
  ApiResult r = apiGet(opts, t.path("/history"));
  if (r.error) fail(*r.error);
  JsonDoc answer;
  if (auto err = decodeObject(r.body, answer)) fail("malformed history response: " + *err);
  const JsonValue items = getArray(answer.root(), "items");
  if (!tableFollows(opts.json, items, "No deployment history.\n")) return;
  TableWriter tw;
  tw.row({"TIME", "EVENT", "ACTOR", "DETAIL"});
  for (JsonValue e : items) {
    // An element that is not an object reads as one without members.
    tw.row({getString(e, "timestamp"), getString(e, "kind"), getString(e, "actor"), cutWithDots(getString(e, "detail"), 60)});
  }
  tw.flush();
}

void cmdURL(const globalOpts& opts, const Words& words) {
  Target t = takeTarget(words, 2, "Usage: pelkin url <namespace> <name>");
  ApiResult r = apiGet(opts, t.path());
  if (r.error) fail(*r.error);
  JsonDoc answer;
  if (auto err = decodeObject(r.body, answer)) fail("malformed response: " + *err);
  std::string url = getString(answer.root(), "gateway_url");
  if (url.empty()) {
    errs("Server has no gateway_url (may not be Running yet)\n");
    exitWith(1);
  }
  outs(safeText(url) + "\n");
}

}  // namespace pelkin
