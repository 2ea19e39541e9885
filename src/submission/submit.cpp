// submit <file> [--dry-run|-n] [--user NAME]
#include "submission/submit.h"

#include "core/cli.h"
#include "core/files.h"
#include "core/http.h"
#include "core/json.h"
#include "core/platform.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "submission/manifest.h"
#include "submission/scrub.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace pelkin {

namespace {

// Printed for -h or --help, and again before exiting with status 2 on an unknown flag or a missing
// file.
constexpr const char* kSubmitHelp =
    "pelkin submit <file> [flags]\n"
    "\n"
    "Hand a server you have built to the people who govern it.\n"
    "\n"
    "  <file>        a .mcpb bundle, or a server.json manifest\n"
    "\n"
    "  --dry-run,-n  show what would be sent, send nothing\n"
    "  --user NAME   record who submitted it\n"
    "\n"
    "\u26a0 SUBMITTING IS NOT DEPLOYING. This records that your server exists so your\n"
    "platform team can review it. It creates no route and deploys nothing \u2014 they\n"
    "decide whether and when it runs.\n"
    "\n"
    "Submitting the same server again is a revision: it updates the existing entry\n"
    "rather than creating a second one.\n";

// The byte cap clientName applies, so a 40-byte $PELKIN_CLIENT is cut to its first 32 bytes.
constexpr size_t kMaxClientNameBytes = 32;

// Puts ", " only between items, so {"A", "B"} gives "A, B", one item gives itself, and none gives
// "".
std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// The platform's verdict on a post it answered with 200 or 202. Whatever
// cannot be read in it stays empty: a post the platform took counts as
// accepted unless it names what it rejected.
struct IngestVerdict {
  std::vector<std::string> rejectedReasons;
  std::string requestID;
};

// A body that does not parse, or is not an object, gives an empty verdict, which post treats as
// accepted. Each entry of "rejected" adds one reason, and an entry without a string "reason" adds
// "", so it still counts as a rejection.
IngestVerdict readVerdict(const std::string& body) {
  IngestVerdict v;
  JsonDoc doc;
  std::string err;
  if (!parseJSON(body, doc, err) || !doc.root().isObject()) return v;
  JsonValue root = doc.root();
  JsonValue id = root.field("request_id");
  if (id.isString()) v.requestID = std::string(id.asString());
  JsonValue rejected = root.field("rejected");
  if (rejected.isArray()) {
    for (JsonValue item : rejected) {
      JsonValue reason = item.field("reason");
      v.rejectedReasons.push_back(reason.isString() ? std::string(reason.asString()) : std::string());
    }
  }
  return v;
}

// Nothing on success; otherwise the text runSubmit hands back. Only 200 and 202 can succeed, and
// even then only when the verdict names no rejected entry.
std::optional<std::string> post(const globalOpts& opts, OrderedJson&& request) {
  // Moved into the body, not copied: copying recurses once per level.
  ApiResponse r = apiRequest(opts, "POST", "/inventory/observations", std::move(request));
  if (r.error) return "could not reach Velmora: " + *r.error;
  if (r.status == 200 || r.status == 202) {
    IngestVerdict v = readVerdict(r.body);
    if (!v.rejectedReasons.empty()) {
      for (const std::string& reason : v.rejectedReasons) outf("\nREJECTED: %s\n", safeText(reason).c_str());
      return std::string("submission was not recorded");
    }
    outf("\nsubmitted (request %s)\n", safeText(v.requestID).c_str());
    outs("It is now visible to your platform team for review.\n");
    outs("\u26a0 This does NOT deploy it \u2014 they decide whether and when.\n");
    return std::nullopt;
  }
  if (r.status == 401 || r.status == 403) return std::string("not authorized to submit \u2014 run: pelkin login");
  // The body is lower-cased first, so "Not Enabled" matches as well; any other 500 reports the
  // trimmed body.
  if (r.status == 500) {
    if (unicodeLower(r.body).find("not enabled") != std::string::npos)
      return std::string(
          "developer submissions are not enabled on this install \u2014 ask your administrator to check the "
          "corvanex minted its inventory write credential at startup");
    return "server error: " + trimSpace(r.body);
  }
  // Joined rather than formatted: a NUL inside the answer must not end it.
  return strf("unexpected %d: ", r.status) + trimSpace(r.body);
}

}  // namespace

void printSubmitHelp() { outs(kSubmitHelp); }

// Unset, empty or all-blank gives "pelkin"; "  ide  " gives "ide".
std::string clientName() {
  const char* env = std::getenv("PELKIN_CLIENT");
  std::string name = trimSpace(env != nullptr ? env : "");
  if (name.empty()) return "pelkin";
  // A cut by bytes; a character split here is written as \ufffd escapes.
  if (name.size() > kMaxClientNameBytes) name.resize(kMaxClientNameBytes);
  return name;
}

// The platform's account name wins over $USER; with neither, the result is "" and runSubmit's
// fallback to --user decides.
std::string claimedUser() {
  if (auto account = platform::accountName()) return *account;
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

// The time is zero-padded to 13 hex digits and each of the 10 bytes adds two, giving 33
// characters: millisecond 1 starts "0000000000001". While the time fits 13 digits the prefix keeps
// one width, so string order follows time order.
std::string formatObservationID(int64_t unixMillis, const unsigned char random[10]) {
  std::string id = strf("%013llx", static_cast<unsigned long long>(unixMillis));
  for (int i = 0; i < 10; ++i) id += strf("%02x", random[i]);
  return id;
}

// The return value of secureRandom is ignored on purpose, and the array starts zeroed for that
// case.
std::string newObservationID() {
  unsigned char random[10] = {};
  // A failed source leaves zeros; the identifier's time part still differs.
  (void)platform::secureRandom(random, sizeof random);
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return formatObservationID(ms, random);
}

// Nanoseconds 500000000 print as "500000000", trim to "5" and give "...:SS.5Z". The trimming loop
// always stops, because a nonzero count has at least one nonzero digit.
std::string formatUTC(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  const UnixTime moment = unixFromNanos(t.time_since_epoch().count());
  const CivilTime c = civilUTC(moment.seconds);
  std::string out = strf("%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year), c.month, c.day, c.hour,
                         c.minute, c.second);
  if (moment.nanos != 0) {
    std::string digits = strf("%09d", static_cast<int>(moment.nanos));
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

// Reading, decoding and classifying come first, so a refused manifest returns its reason before
// any summary is printed or anything is sent.
std::optional<std::string> runSubmit(const globalOpts& opts, const std::string& file, const std::string& agent,
                                     const std::string& user, bool dryRun) {
  std::string bytes, err;
  if (!readManifest(file, bytes, err)) return err;
  manifest m;
  if (!decodeManifest(bytes, m, err)) return "manifest is not valid JSON: " + err;
  Classified c = classify(m);
  if (c.refusal) return c.refusal;
  const obsServer& server = c.server;

  // An empty or unknown host name is sent as "unknown-host", never as an empty host_id.
  std::string host = platform::hostName().value_or("");
  if (host.empty()) host = "unknown-host";
  const std::string client = clientName();
  // An explicit --user wins; when both are blank, claimed_user is left out of the agent and off
  // the summary.
  const std::string claimed = firstNonEmpty({user, claimedUser()});
  const std::string collectedAt = formatUTC(std::chrono::system_clock::now());
  const std::string id = newObservationID();
  const std::string sourcePath = lastPathElement(file);
  // Scrubbing the original bytes, not the decoded record, keeps members classify does not read. A
  // manifest that is only null decodes fine but yields no raw copy.
  std::optional<Json> raw = scrubbed(bytes);
  // This is a second clock read, taken after the scrub, so it can be later than collected_at.
  const std::string observedAt = formatUTC(std::chrono::system_clock::now());

  OrderedJson agentJ = OrderedJson::object();
  agentJ["agent_id"] = agent;
  agentJ["agent_version"] = client;
  agentJ["host_id"] = host;
  if (const char* os = platform::osName(); *os != '\0') agentJ["host_os"] = os;
  if (!claimed.empty()) agentJ["claimed_user"] = claimed;
  agentJ["collected_at"] = collectedAt;

  OrderedJson obs = OrderedJson::object();
  obs["observation_id"] = id;
  obs["source_kind"] = "ide_submission";
  if (!sourcePath.empty()) obs["source_path"] = sourcePath;
  obs["observed_at"] = observedAt;
  obs["server"] = toJson(server);
  // Converted from a sorted object, so its members stay sorted at every depth.
  const size_t rawFields = raw ? raw->size() : 0;
  // An empty object is not sent, yet the summary below still reports it as carried through with 0
  // fields.
  if (raw && !raw->empty()) obs["raw"] = toOrdered(std::move(*raw));

  OrderedJson request = OrderedJson::object();
  request["agent"] = std::move(agentJ);
  request["observations"] = OrderedJson::array({std::move(obs)});

  // Only a dry run shows it: indented, it grows with the square of the depth.
  std::string payload;
  // The payload is encoded only for a dry run; a real post hands the tree itself to post.
  if (dryRun && !encodeJSON(request, 2, payload, err)) return err;

  // The summary prints in both modes, before any network call. Every outside text passes through
  // safeText first.
  outf("submitting %s\n", safeText(server.DeclaredName).c_str());
  outf("  transport   %s\n", safeText(server.Transport).c_str());
  outf("  via         %s\n", safeText(client).c_str());
  if (!claimed.empty()) outf("  claimed as  %s (unverified)\n", safeText(claimed).c_str());
  if (!server.EndpointURL.empty()) outf("  endpoint    %s\n", safeText(server.EndpointURL).c_str());
  if (server.Package)
    outf("  package     %s/%s %s\n", safeText(server.Package->Ecosystem).c_str(),
         safeText(server.Package->Name).c_str(), safeText(server.Package->VersionSpec).c_str());
  if (raw)
    outf("  manifest    carried through (%zu top-level field(s), credential-ish values removed)\n", rawFields);
  if (!server.EnvKeys.empty()) outf("  env (names) %s\n", safeText(joinComma(server.EnvKeys)).c_str());
  for (const std::string& note : c.notes) outf("  note: %s\n", safeText(note).c_str());

  // A dry run succeeds without contacting the platform.
  if (dryRun) {
    outf("\n--dry-run: not sent. Payload:\n%s\n", payload.c_str());
    return std::nullopt;
  }
  return post(opts, std::move(request));
}

// Flags and the file may come in any order, and the last plain word is taken as the file. A
// trailing --user with no value is ignored, and a bare "-" counts as an unknown flag.
void cmdSubmit(const globalOpts& opts, const Words& words) {
  std::string file, user;
  bool dryRun = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-h" || w == "--help") {
      printSubmitHelp();
      return;
    }
    if (w == "-n" || w == "--dry-run") {
      dryRun = true;
    } else if (w == "--user") {
      if (i + 1 < words.size()) user = words[++i];
    } else if (!w.empty() && w[0] == '-') {
      errf("unknown flag: %s\n", w.c_str());
      printSubmitHelp();
      exitWith(2);
    } else {
      file = w;
    }
  }
  // With no file named, the command prints its help and exits with status 2, like a usage error.
  if (file.empty()) {
    printSubmitHelp();
    exitWith(2);
  }
  // Only a regular file is read: a FIFO would be waited on, a device drained.
  const files::FileKind at = files::fileKind(file);
  std::string unreadable;
  switch (at.kind) {
    case files::FileKind::Unreadable: unreadable = at.reason; break;
    case files::FileKind::Directory: unreadable = platform::errnoText(EISDIR); break;
    case files::FileKind::Other: unreadable = "not a regular file"; break;
    case files::FileKind::Regular: break;
  }
  if (!unreadable.empty()) {
    errf("cannot read %s: %s\n", file.c_str(), unreadable.c_str());
    exitWith(1);
  }
  // The agent id is always "pelkin". Any failure text is printed to stderr after a blank line, and
  // the command exits with status 1.
  if (auto err = runSubmit(opts, file, "pelkin", user, dryRun)) {
    errf("\n%s\n", safeText(*err).c_str());
    exitWith(1);
  }
}

}  // namespace pelkin
