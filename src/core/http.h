// The HTTP client and the request pipeline every command uses to reach the
// platform's REST API. Addresses are url.h's, CA bundles cabundle.h's; both
// come with this header.
#pragma once

#include "core/cabundle.h"
#include "core/json.h"
#include "core/opts.h"
#include "core/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pelkin {

// ---- The HTTP client ------------------------------------------------------

// What one client needs: TLS settings and an overall time-out.
struct HttpClient {
  bool insecure = false;             // no certificate verification at all
  std::optional<std::string> caPem;  // the only trusted roots when present
  std::string caPath;                // the file caPem was read from
  // Without caPem, a file of roots that takes the place of the default ones
  // (platform::systemRootsFile): read at the first hop that uses TLS, so
  // that a plain-text request never depends on it.
  std::optional<std::string> rootsFile;
  double timeoutSeconds = 30;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", …
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // absent: no body at all
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // Set when no answer came ("connection failed" territory) …
  std::optional<std::string> error;
  // … or when the answer's status arrived but its body could not be read.
  bool bodyReadFailed = false;
  bool tooLarge = false;  // … because it grew past the bound on one answer
  // A 3xx answer that was not followed: the address its Location pointed
  // to, as libcurl resolves it against the request's ("" when it named none).
  std::string redirectURL;
  // The address the answer came from: the request's, or the last one a
  // redirect led to.
  std::string url;
  // Set, with `error`, when nothing was sent because the request could not
  // be set up as asked: a file of roots that cannot be used (`roots` says
  // why), or an option libcurl refused.
  bool notSent = false;
  CABundle roots;  // its problem, when the roots file is what stopped it
};

// Refuses header values that would break or split a request.
std::optional<std::string> checkHeaderValue(const std::string& name, const std::string& value);

// The most a request's head (request line and header fields) may take:
// libcurl refuses to send a larger one.
inline constexpr size_t kMaxRequestHead = size_t{1} << 20;

// The capacity an answer's buffer grows to when `need` bytes (the body so
// far, the next piece and the reader's padding) pass `capacity`: double, or
// the announced length (`expected`, at most 64 MiB of it) at once; once
// doubling would pass half the bound on an answer (1 GiB), the bound itself,
// so that no regrowth ever copies a buffer near the bound into another (two
// copies of nearly a gigabyte at once).
size_t answerCapacity(size_t capacity, size_t need, size_t expected);

// Sends one request, following redirects (at most ten; the Authorization
// header never goes to another origin). A GET or HEAD follows 301, 302, 303,
// 307 and 308; any other method follows only a 307 or 308 that stays within
// the origin it was sent to, with its method and body: a write answered with
// 301, 302 or 303, or with a 307 or 308 toward another origin, comes back as
// that answer, with redirectURL set, and nothing is sent where it pointed. An error names the method and
// address, like: Get "https://host/api/v1/servers": <reason>. Every option
// that carries trust or limits where the request may go is checked as it is
// set: one that libcurl refuses ends the request before anything is sent,
// with an error naming it (roots in caProblemText's words).
HttpResponse httpSend(const HttpClient& client, const HttpRequest& request);

// How a redirect that was not followed reads as an error:
// "HTTP 302: redirected to https://host/login".
std::string redirectedError(int status, const std::string& to);

// ---- The request pipeline -------------------------------------------------

// A request body: none, a generic value (members sorted) or a record
// (members in declared order). Hand a body read from a file over with
// std::move: building a BodyValue from a Json that is not moved copies it,
// and nlohmann's copy recurses once per level of nesting.
using BodyValue = std::variant<std::monostate, Json, OrderedJson>;

struct ApiResponse {
  std::string body;
  int status = 0;
  std::optional<std::string> error;
  std::string redirectURL;  // as HttpResponse's
  std::string url;          // as HttpResponse's: where the answer came from
};

// The client for one attempt, from the configuration and the global flags:
// verification off when either says so, and the CA bundle the flags name,
// else the configuration's, as the only roots; without either, and with
// verification on, the file of roots the environment names
// (platform::systemRootsFile), left for httpSend to read when a hop uses
// TLS. When the bundle is unusable, `error` says so in the pipeline's words,
// and `ca` (its problem, without the certificates) lets a command say it in
// its own.
struct ClientOrError {
  HttpClient client;
  std::optional<std::string> error;
  CABundle ca;
};
ClientOrError buildHTTPClient(const Config& cfg, const globalOpts& opts);

ApiResponse apiRequestOnce(const globalOpts& opts, const std::string& method, const std::string& path,
                           const BodyValue& body = {});
// One attempt and, while the platform answers that it is not the leader,
// up to five more, a second apart.
ApiResponse apiRequest(const globalOpts& opts, const std::string& method, const std::string& path,
                       const BodyValue& body = {});
ApiResponse apiRequestRetryLeader(const globalOpts& opts, const std::string& method, const std::string& path,
                                  const BodyValue& body, ApiResponse first);
bool isNotLeader(int status, std::string_view body);
std::string extractErrorMessage(std::string_view body);

// The wrappers: a status of 300 or more becomes "HTTP %d: %s", a redirect
// that was not followed redirectedError's text.
struct ApiResult {
  std::string body;
  std::optional<std::string> error;
  int status = 0;   // the answer's, when one came
  std::string url;  // the address the answer came from (ApiResponse's)
};
ApiResult apiGet(const globalOpts& opts, const std::string& path);
ApiResult apiPost(const globalOpts& opts, const std::string& path, const BodyValue& body = {});
ApiResult apiPut(const globalOpts& opts, const std::string& path, const BodyValue& body = {});
ApiResult apiPatch(const globalOpts& opts, const std::string& path, const BodyValue& body = {});
std::optional<std::string> apiDelete(const globalOpts& opts, const std::string& path);

}  // namespace pelkin
