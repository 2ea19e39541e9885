// login: the password form posts credentials with a client of its own; the
// token form tries a service-account token through the request pipeline.
// Both write the configuration only once the platform has said yes.
#include "core/config.h"
#include "connection/connection.h"
#include "core/encoding.h"
#include "core/http.h"
#include "core/text.h"
#include "core/timefmt.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pelkin {

namespace {

constexpr const char* kLoginUsage =
    "Usage: pelkin login <server-url> <username> <password>\n"
    "       pelkin login <server-url> --token <service-account-token>\n"
    "Example: pelkin login https://localhost:30443 plume plume --insecure\n"
    "         pelkin login https://localhost:30443 --token eyJhbGc... --insecure\n"
    "\n"
    "Notes:\n"
    "  Default Velmora gateway is HTTPS on port 30443.\n"
    "  Use --insecure (or -k) for self-signed certs (typical for fresh helm installs).\n"
    "  Use --ca-cert <path> to pin a CA bundle.\n";

constexpr const char* kCertHint = "Hint: if the server uses a self-signed cert, retry with --insecure\n";

constexpr const char* kMFAText =
    "  MFA completes through your identity provider in a browser, so it\n"
    "  cannot be finished from the command line.\n"
    "\n"
    "  The CLI is intended for SERVICE ACCOUNTS. Create one in the console\n"
    "  (Users -> Service Accounts) and log in with its credentials \u2014 that is\n"
    "  also the right identity for automation: it is attributable, scoped,\n"
    "  and revocable without touching a person's account.\n";

constexpr const char* kTokenRejectedAdvice =
    "  Nothing has been saved. Check that:\n"
    "    - the token was copied whole (they are long, and truncation is silent)\n"
    "    - the service account has not been revoked or expired\n"
    "    - the server URL is the one that issued it\n";

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// What both forms save: the server and token, and the TLS settings of this
// command line only. Nothing comes over from an earlier file or the
// environment.
Config candidateConfig(const globalOpts& opts, const std::string& server, const std::string& token) {
  Config cfg;
  cfg.Server = server;
  cfg.Token = token;
  cfg.Insecure = opts.insecure;
  cfg.CACert = opts.caCert;
  return cfg;
}

// Why a record would not serve the commands after this login, if it would
// not: a token that no request can carry, or a file too large for the
// configuration reader. Saving either would replace a working session with
// one that fails every command.
std::optional<std::string> unusable(const Config& cfg) {
  if (checkHeaderValue("Authorization", cfg.Token)) {
    return std::string(
        "the token holds a line break or another control character and could not be sent; nothing has been saved");
  }
  const size_t size = encodeConfig(cfg).size();
  if (size > kMaxConfigBytes) {
    return strf(
        "the configuration would take %zu bytes, more than the %zu MiB its file may hold; nothing has been saved",
        size, kMaxConfigBytes >> 20);
  }
  // The token shares a request's head with the request line (the server's
  // address, a path with long identifiers) and the other header fields; and
  // libcurl sends a body under 64 KiB (a document to evaluate, say) in
  // the same buffer as the head.
  constexpr size_t kRestOfHead = (64u << 10) + (16u << 10);
  const size_t header = std::string_view("Authorization: Bearer ").size() + cfg.Token.size();
  if (header + cfg.Server.size() + kRestOfHead > kMaxRequestHead) {
    return strf("the token is %zu bytes, more than a request's head can carry; nothing has been saved",
                cfg.Token.size());
  }
  return std::nullopt;
}

void saveOrFail(const Config& cfg) {
  if (auto why = unusable(cfg)) fail(*why);
  if (auto err = saveConfig(cfg)) fail(*err);
}

// The lines after the first success line, the same in both forms.
void printConnection(const globalOpts& opts, const Config& saved) {
  outf("  Server: %s\n", saved.Server.c_str());
  outf("  Config: %s\n", configPath().c_str());
  if (opts.insecure) outs("  TLS:    insecure (skipping cert verification)\n");
}

// The login client: TLS settings from the global flags alone, so an empty
// configuration. An unusable CA bundle ends the command, also when
// verification is off.
HttpClient loginClient(const globalOpts& opts) {
  ClientOrError built = buildHTTPClient(Config{}, opts);
  if (built.ca.problem != CABundle::Problem::None) {
    errs(caProblemLine(built.ca));
    exitWith(1);
  }
  return built.client;
}

std::string joinRoles(JsonValue answer) {
  std::string out;
  for (JsonValue role : getArray(answer, "roles")) {
    if (role.asString().empty()) continue;
    if (!out.empty()) out += ", ";
    out += role.asString();
  }
  return out;
}

void passwordLogin(const globalOpts& opts, const std::string& serverWord, const std::string& user,
                   const std::string& password) {
  const std::string server = withoutTrailingSlashes(serverWord);

  Json body = Json::object();
  body["password"] = password;
  body["username"] = user;
  std::string encoded, err;
  if (!encodeJSON(body, -1, encoded, err)) fail(err);

  HttpRequest req;
  req.method = "POST";
  req.url = server + "/api/v1/auth/login";
  if (auto urlErr = checkRequestURL(req.url)) fail(*urlErr);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(encoded);

  const HttpClient client = loginClient(opts);
  HttpResponse resp = httpSend(client, req);
  // The file of roots the environment names is read only once the request
  // turns out to need TLS; its problems read as a bundle's.
  if (resp.notSent && resp.roots.problem != CABundle::Problem::None) {
    errs(caProblemLine(resp.roots));
    exitWith(1);
  }
  if (resp.error && !resp.bodyReadFailed) {
    const std::string& text = *resp.error;
    errf("Error: %s\n", safeText(text).c_str());
    if (text.find("x509") != std::string::npos || text.find("certificate") != std::string::npos) {
      errs("\n");
      errs(kCertHint);
    }
    exitWith(1);
  }
  // A body cut short is not reported: what arrived is read as the answer.
  // One cut at the bound on an answer's size is: a valid beginning of a
  // larger answer is not the platform's word.
  if (resp.tooLarge) fail("read response: " + *resp.error);
  // A redirect that was not followed (the login is a POST): whatever the
  // page it pointed to says, the platform did not log anyone in.
  if (!resp.redirectURL.empty()) {
    failWith("Login failed: ", redirectedError(resp.status, resp.redirectURL));
  }

  JsonDoc doc;
  if (decodeObject(resp.body, doc)) {
    errf("Login failed: malformed response (HTTP %d)\n", resp.status);
    exitWith(1);
  }
  const JsonValue answer = doc.root();
  if (resp.status != 200) {
    errf("Login failed: %s\n", safeText(extractErrorMessage(resp.body)).c_str());
    exitWith(1);
  }
  const std::string token = getString(answer, "token");
  if (token.empty()) {
    if (getBool(answer, "mfa_required")) {
      errf("Login failed: %s requires multi-factor authentication.\n\n", safeText(user).c_str());
      errs(kMFAText);
      exitWith(1);
    }
    errf("Login failed: the server accepted the request (HTTP %d) but returned no session token.\n", resp.status);
    const std::string said = getString(answer, "error");
    if (!said.empty()) errf("  Server said: %s\n", safeText(said).c_str());
    errs("  Nothing has been saved; you are not logged in.\n");
    exitWith(1);
  }

  const Config cfg = candidateConfig(opts, server, token);
  saveOrFail(cfg);
  outf("\u2713 Logged in as %s (%s)\n", safeText(user).c_str(), safeText(joinRoles(answer)).c_str());
  printConnection(opts, cfg);
}

// Why the probe's answer does not show that the platform took the token,
// or nothing when it does: the answer must come from the origin the token
// was sent to (a redirect may lead elsewhere within it), with a success
// status, and be what the platform sends there: its server list, a JSON
// array, or an object, which the identity line reads. A sign-in page that
// a redirect led to, on any host, proves nothing.
std::optional<std::string> probeRefusal(const std::string& sentTo, const ApiResult& r, JsonDoc& answer) {
  if (!sameOrigin(originOf(r.url), originOf(sentTo))) {
    return "the answer came from " + r.url + ", not from the server the token was sent to";
  }
  std::string err;
  if (r.status < 200 || r.status > 299 || !parseJSON(r.body, answer, err) ||
      !(answer.root().isArray() || answer.root().isObject())) {
    return "the answer from " + r.url + " is not the platform's server list";
  }
  return std::nullopt;
}

// Who the probe's answer says the caller is; the server list names nobody,
// so this mostly gives "service account".
std::string identityOf(JsonValue answer) {
  if (answer.isObject()) {
    for (const char* member : {"subject", "username"}) {
      std::string text = str(getMember(answer, member));
      if (!text.empty()) return text;
    }
  }
  return "service account";
}

}  // namespace

std::string jwtExpiry(const std::string& token) {
  const size_t firstDot = token.find('.');
  if (firstDot == std::string::npos) return "";
  const size_t secondDot = token.find('.', firstDot + 1);
  std::string payload = token.substr(firstDot + 1, secondDot == std::string::npos ? std::string::npos
                                                                                 : secondDot - firstDot - 1);
  while (payload.size() % 4 != 0) payload += '=';
  auto bytes = base64Decode(payload, /*urlSafe=*/true);
  if (!bytes) return "";
  JsonDoc claims;
  std::string err;
  if (!parseJSON(*bytes, claims, err)) return "";
  const JsonValue exp = getMember(claims.root(), "exp");
  if (!exp.isNumber()) return "";

  // Whole seconds toward zero; values beyond 64 bits stop at its ends.
  const double x = std::trunc(exp.asNumber());
  int64_t secs;
  if (x >= 9223372036854775807.0) {
    secs = std::numeric_limits<int64_t>::max();
  } else if (x <= -9223372036854775808.0) {
    secs = std::numeric_limits<int64_t>::min();
  } else {
    secs = static_cast<int64_t>(x);
  }
  const CivilTime t = civilUTC(secs);
  const bool negative = t.year < 0;
  const unsigned long long absYear =
      negative ? 0ULL - static_cast<unsigned long long>(t.year) : static_cast<unsigned long long>(t.year);
  return strf("%s%04llu-%02d-%02d %02d:%02d UTC", negative ? "-" : "", absYear, t.month, t.day, t.hour, t.minute);
}

void cmdLogin(const globalOpts& opts, const Words& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "--token") continue;
    if (i + 1 >= words.size()) fail("--token requires a value");
    if (i == 0) {
      errs("Error: server URL must come first\n  pelkin login <server-url> --token <token>\n");
      exitWith(1);
    }
    cmdLoginToken(opts, withoutTrailingSlashes(words[0]), words[i + 1]);
    return;
  }
  if (words.size() < 3) usageExit(kLoginUsage);
  passwordLogin(opts, words[0], words[1], words[2]);
}

void cmdLoginToken(const globalOpts& opts, const std::string& server, const std::string& token) {
  if (trimSpace(token).empty()) fail("empty token");

  // The probe goes to the candidate server with the candidate token and the
  // TLS settings of this command line; the stored file and the environment
  // play no part.
  const Config cfg = candidateConfig(opts, server, token);
  globalOpts probe = opts;
  probe.cfg = cfg;
  const std::string path = "/servers";
  ApiResult r = apiGet(probe, path);
  JsonDoc answer;
  std::optional<std::string> rejected = r.error;
  if (!rejected) rejected = probeRefusal(server + "/api/v1" + path, r, answer);
  if (rejected) {
    errf("Token rejected: %s\n\n", safeText(*rejected).c_str());
    errs(kTokenRejectedAdvice);
    exitWith(1);
  }

  saveOrFail(cfg);
  outf("\u2713 Authenticated as %s\n", safeText(identityOf(answer.root())).c_str());
  printConnection(opts, cfg);
  const std::string expires = jwtExpiry(token);
  if (!expires.empty()) outf("  Expires: %s\n", expires.c_str());
}

}  // namespace pelkin
