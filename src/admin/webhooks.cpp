// webhooks: list, get, create, update, delete and test the notifications
// the platform sends to a receiver's URL.
#include "admin/admin.h"

#include "core/cli.h"
#include "core/files.h"
#include "core/http.h"
#include "core/json.h"
#include "core/table.h"
#include "core/text.h"
#include "core/verbs.h"

#include <string>
#include <utility>

namespace pelkin {

namespace {

// Builds "/webhooks/<escaped id>", the base path that get, update and delete use, and that test
// extends with "/test".
std::string webhookPath(const std::string& id) { return "/webhooks/" + pathSegment(id, "<id>"); }

// The list answer: {"items": [webhook…], "total": N}. `total` is never
// shown, but an answer whose total is not an integer is not the list we
// know, and is shown as it came.
std::optional<std::string> decodeWebhookList(std::string_view body, JsonDoc& doc, JsonValue& items) {
  if (auto err = decodeObjectList(body, doc, "items", items)) return err;
  // total is decoded only to check its type; the value itself is dropped and never shown.
  int64_t total = 0;
  std::string err;
  if (!decodeIntField(doc.root(), "total", total, err)) return err;
  return std::nullopt;
}

// The file that describes a whole webhook: one JSON object (or null), sent as it
// decodes. Unreadable or other JSON ends the process.
Json readSpecFile(const std::string& path) {
  std::string reason;
  auto bytes = files::readInputFile(path, reason);
  // failWith ends the process, so a file that cannot be read never reaches the decoder.
  if (!bytes) failWith("Error reading " + path + " : ", reason);
  JsonDoc doc;
  if (auto err = decodeObject(*bytes, doc)) failWith("Error parsing JSON in " + path + " : ", *err);
  // The root is turned into a Json of its own, because doc is local and goes away when this
  // returns.
  return doc.root().toJson();
}

}  // namespace

void cmdWebhooks(const globalOpts& opts, const Words& words) {
  static const VerbTable verbs{
      .usage = "Usage: pelkin webhooks <list|get|create|update|delete|test>\n",
      .unknownBefore = "Unknown webhooks subcommand: ",
      .verbs = {
          {.words = {"list", "ls"}, .run = [](const globalOpts& o, const Words&) { cmdWebhooksList(o); }},
          {.words = {"get"},
           .run = [](const globalOpts& o, const Words& w) { cmdWebhooksGet(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin webhooks get <id>\n"},
          {.words = {"create"}, .run = cmdWebhooksCreate},
          {.words = {"update"},
           .run = [](const globalOpts& o, const Words& w) {
             // The id is split off and only the words after it are scanned for --from-file.
             cmdWebhooksUpdate(o, w[0], Words(w.begin() + 1, w.end()));
           },
           .needs = 1,
           .usage = "Usage: pelkin webhooks update <id> [flags]\n"},
          {.words = {"delete"},
           .run = [](const globalOpts& o, const Words& w) { cmdWebhooksDelete(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin webhooks delete <id>\n"},
          {.words = {"test"},
           .run = [](const globalOpts& o, const Words& w) { cmdWebhooksTest(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin webhooks test <id>\n"},
      }};
  runVerb(verbs, opts, words);
}

void cmdWebhooksList(const globalOpts& opts) {
  JsonDoc doc;
  JsonValue items;
  // decodeWebhookList refuses an answer whose items or total is off. fetchList returns false when
  // nothing is left to tabulate.
  if (!fetchList(opts, "/webhooks", decodeWebhookList, "No webhooks configured.\n", doc, items)) return;
  TableWriter tw;
  tw.row({"NAME", "URL", "ENABLED", "NAMESPACE"});
  for (JsonValue w : items) {
    std::string ns = formatValue(w.get("namespace"));
    // A namespace that is empty or formats as "<nil>" shows as "*".
    if (ns.empty() || ns == "<nil>") ns = "*";
    // URLs longer than 60 characters are cut and end in dots, so one long receiver URL keeps the
    // table narrow.
    tw.row({formatValue(w.get("name")), cutWithDots(formatValue(w.get("url")), 60), formatValue(w.get("enabled")), ns});
  }
  tw.flush();
}

void cmdWebhooksGet(const globalOpts& opts, const std::string& id) {
  ApiResult r = apiGet(opts, webhookPath(id));
  if (r.error) fail(*r.error);
  JsonDoc doc;
  std::string err;
  // An answer that does not parse prints as null with --json and as the raw body otherwise.
  if (!parseJSON(r.body, doc, err)) {
    if (opts.json) {
      emitJSON(JsonValue());
    } else {
      printRaw(r.body);
    }
    return;
  }
  // A parsed answer is printed as JSON whether or not --json was given; this verb has no table
  // form.
  emitJSON(doc.root());
}

void cmdWebhooksCreate(const globalOpts& opts, const Words& words) {
  // Each flag is taken from the words the earlier ones left.
  FlagValue name = flagValue(words, "name");
  FlagValue url = flagValue(name.rest, "url");
  FlagValue secret = flagValue(url.rest, "secret");
  FlagValue ns = flagValue(secret.rest, "namespace");
  FlagValue file = flagValue(ns.rest, "from-file");

  Json body;
  // --from-file wins: the other flags are still scanned but not sent, and name and url become
  // optional.
  if (!file.value.empty()) {
    body = readSpecFile(file.value);
  } else {
    if (name.value.empty() || url.value.empty()) {
      usageExit(
          "Usage: pelkin webhooks create --name <name> --url <url> \\\n"
          "         [--secret <shared-secret>] [--namespace <ns-filter>]\n"
          "Or:    pelkin webhooks create --from-file <spec.json>\n");
    }
    body = Json::object();
    body["name"] = name.value;
    body["url"] = url.value;
    // The flag form always creates the webhook enabled; a disabled one needs a spec file.
    body["enabled"] = true;
    if (!secret.value.empty()) body["secret"] = secret.value;
    if (!ns.value.empty()) body["namespace"] = ns.value;
  }

  ApiResult r = apiPost(opts, "/webhooks", std::move(body));  // a copy would recurse per level
  if (r.error) fail(*r.error);
  if (opts.json) {
    // With --json the server's answer is printed as it came, without the ID hint.
    emitAnswerJSON(r.body);
    return;
  }
  JsonDoc answer;
  JsonValue created;
  // decodeObject returns an error on failure, so created is set only on success; otherwise the
  // name prints from an empty value.
  if (!decodeObject(r.body, answer)) created = answer.root();
  outf("Webhook created: %s\n", safeText(formatValue(created.get("name"))).c_str());
  outs("(Use 'pelkin webhooks list' to find the ID for update/delete/test.)\n");
}

void cmdWebhooksUpdate(const globalOpts& opts, const std::string& id, const Words& words) {
  const std::string path = webhookPath(id);
  FlagValue file = flagValue(words, "from-file");
  // The PUT replaces the whole record, so no field flags are offered: the spec must be complete.
  if (file.value.empty()) {
    errs("Error: --from-file <spec.json> is required for update\n"
         "(The webhook PUT replaces the entire record; provide a complete spec)\n");
    exitWith(1);
  }
  const BodyValue body = readSpecFile(file.value);  // moved in: a copy would recurse per level
  ApiResult r = apiPut(opts, path, body);
  if (r.error) fail(*r.error);
  outf("Webhook updated: %s\n", id.c_str());
}

void cmdWebhooksDelete(const globalOpts& opts, const std::string& id) {
  if (auto err = apiDelete(opts, webhookPath(id))) fail(*err);
  outf("Webhook deleted: %s\n", id.c_str());
}

void cmdWebhooksTest(const globalOpts& opts, const std::string& id) {
  // The test verb carries no body at all, and only the webhook's id picks what is sent.
  ApiResult r = apiPost(opts, webhookPath(id) + "/test");  // no body at all
  if (r.error) {
    // Errors here get a hint about reachability and the shared secret, then status 1.
    errs("Error: " + safeText(*r.error) + "\n");
    errs("(Check the webhook URL is reachable from inside the cluster, and that the secret matches what the "
         "receiver expects.)\n");
    exitWith(1);
  }
  if (opts.json) {
    emitAnswerJSON(r.body);
    return;
  }
  outs("Test notification sent. Check the webhook receiver.\n");
}

}  // namespace pelkin
