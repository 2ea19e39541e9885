#include "core/http.h"

#include "core/cli.h"
#include "core/encoding.h"
#include "core/libs.h"
#include "core/platform.h"
#include "core/text.h"
#include "core/version.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace pelkin {

// ---- Headers ----------------------------------------------------------------

std::optional<std::string> checkHeaderValue(const std::string& name, const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      return "invalid value for header " + quote(name) + ": it holds a line break or another control character";
    }
  }
  return std::nullopt;
}

// ---- Sending ----------------------------------------------------------------

namespace {

std::string methodWord(const std::string& method) {
  // Error texts name the method the way people write it: "Get", "Post".
  std::string m = unicodeLower(method);
  if (!m.empty()) m[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(m[0])));
  return m;
}

// What one answer may grow to once decoded. Nothing the platform returns
// comes near it; a small compressed body could otherwise expand without end.
constexpr size_t kMaxAnswerBytes = size_t{1} << 30;
// The most an announced Content-Length reserves before any data: only a
// hint, which a server may get wrong by any amount.
constexpr size_t kMaxLengthHint = size_t{64} << 20;

}  // namespace

size_t answerCapacity(size_t capacity, size_t need, size_t expected) {
  size_t want = std::max(need, capacity * 2);
  if (expected + kJSONPadding >= need) want = std::max(want, std::min(expected, kMaxLengthHint) + kJSONPadding);
  if (want > kMaxAnswerBytes / 2) want = kMaxAnswerBytes + kJSONPadding;
  return want;
}

namespace {

struct Exchange {
  std::string body;
  bool tooLarge = false;     // the body passed kMaxAnswerBytes and was cut off
  // Memory for the answer could not be had: the refusal as it was thrown,
  // the ceiling's or the system's, for httpSend to raise again.
  std::exception_ptr outOfMemory;
  size_t expected = 0;  // the answer's Content-Length, when it gave one
  std::string location;
  int status = 0;            // libcurl's, once the transfer is over
  int blockStatus = 0;       // the status line of the header block being read
  bool headersDone = false;  // a final (non-1xx) header block has ended
};

// Makes room for `n` more bytes of the body (see answerCapacity). Where the
// generous size cannot be had, an eighth more is asked for before giving up
// (growing by less would copy the whole buffer for every piece).
void makeRoom(std::string& body, size_t n, size_t expected) {
  const size_t need = body.size() + n + kJSONPadding;
  if (need <= body.capacity()) return;
  const size_t want = answerCapacity(body.capacity(), need, expected);
  try {
    platform::reserveBulk(body, want);
  } catch (const std::bad_alloc&) {
    const size_t less = std::max(need, body.capacity() + body.capacity() / 8);
    if (less >= want) throw;
    platform::reserveBulk(body, less);
  }
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (n > kMaxAnswerBytes - ex->body.size()) {
    ex->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  // No exception may cross libcurl's C frames: the failure is noted, the
  // transfer stopped, and httpSend reports it once libcurl has returned.
  try {
    makeRoom(ex->body, n, ex->expected);
    ex->body.append(data, n);
  } catch (const std::bad_alloc&) {
    ex->outOfMemory = std::current_exception();
    return 0;
  }
  return n;
}

// One line of the header blocks: any 1xx ones, then the final one.
void readHeaderLine(Exchange* ex, std::string_view line) {
  if (line.rfind("HTTP/", 0) == 0) {
    size_t sp = line.find(' ');
    ex->blockStatus = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    ex->location.clear();
    ex->expected = 0;
  } else if (line == "\r\n" || line == "\n") {
    if (ex->blockStatus >= 200) ex->headersDone = true;
  } else {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalFold(line.substr(0, colon), "location")) {
      ex->location = trimSpace(line.substr(colon + 1));
    } else if (colon != std::string_view::npos && equalFold(line.substr(0, colon), "content-length")) {
      // Only a hint for the buffer, of which answerCapacity takes at most
      // 64 MiB: a lying header cannot make us reserve more.
      auto n = parseInt64(trimSpace(line.substr(colon + 1)));
      ex->expected = n && *n > 0 ? static_cast<size_t>(*n) : 0;
    }
  }
}

// libcurl also hands over the trailer fields of a chunked answer, after the
// final block has ended; they are not headers of the answer and are skipped,
// whatever they look like (the status itself comes from libcurl).
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->headersDone) return size * count;
  try {
    readHeaderLine(ex, std::string_view(data, size * count));
  } catch (const std::bad_alloc&) {
    ex->outOfMemory = std::current_exception();
    return 0;
  }
  return size * count;
}

struct Hop {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  bool withAuthorization = true;
};

// The roots a hop trusts: `pem` (null for the TLS library's default roots),
// and the file it came from, which a refusal names.
struct Roots {
  const std::string* pem = nullptr;
  std::string path;
};

// Sets one option; when libcurl refuses it, `refused` says which and why.
template <class T>
bool setOption(const CurlLib& curl, CURL* h, CURLoption option, T value, const char* name, std::string& refused) {
  const CURLcode rc = curl.easy_setopt(h, option, value);
  if (rc == CURLE_OK) return true;
  refused = std::string("libcurl refused ") + name + ": " + curl.easy_strerror(rc);
  return false;
}

// Every option of a hop, each checked: one that libcurl refuses (the roots
// above its input limit, say) would otherwise leave its default in place,
// which may be the system's roots, a proxy, or following redirects. False,
// with `refused` set, when one was refused; nothing has been sent then.
bool setOptions(const CurlLib& curl, CURL* h, const HttpClient& client, const Roots& roots, const HttpRequest& req,
                const Hop& hop, const std::string& url, long timeoutMs, char* errbuf, Exchange& ex,
                curl_slist*& headers, std::string& refused) {
#define PELKIN_SET(option, value) setOption(curl, h, option, value, #option, refused)
  const bool basics =
      PELKIN_SET(CURLOPT_URL, url.c_str()) && PELKIN_SET(CURLOPT_ERRORBUFFER, errbuf) &&
      PELKIN_SET(CURLOPT_NOSIGNAL, 1L) && PELKIN_SET(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
      PELKIN_SET(CURLOPT_PROTOCOLS_STR, "http,https") && PELKIN_SET(CURLOPT_PROXY, "") &&
      PELKIN_SET(CURLOPT_NOPROXY, "*") && PELKIN_SET(CURLOPT_PATH_AS_IS, 1L) &&
      PELKIN_SET(CURLOPT_FOLLOWLOCATION, 0L) && PELKIN_SET(CURLOPT_USERAGENT, kUserAgent) &&
      PELKIN_SET(CURLOPT_TIMEOUT_MS, timeoutMs) && PELKIN_SET(CURLOPT_BUFFERSIZE, 256L * 1024) &&
      // Ask for a compressed answer in every encoding this libcurl can
      // decode, and have it decoded on the way in: callers see the plain bytes.
      PELKIN_SET(CURLOPT_ACCEPT_ENCODING, "") &&
      PELKIN_SET(CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(onBody)) &&
      PELKIN_SET(CURLOPT_WRITEDATA, &ex) &&
      PELKIN_SET(CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(onHeader)) &&
      PELKIN_SET(CURLOPT_HEADERDATA, &ex);
  if (!basics) return false;

  if (client.insecure &&
      !(PELKIN_SET(CURLOPT_SSL_VERIFYPEER, 0L) && PELKIN_SET(CURLOPT_SSL_VERIFYHOST, 0L))) {
    return false;
  }
  if (roots.pem != nullptr) {
    // The bundle is the only set of roots: no default file, no directory.
    // A refusal is the bundle's: it names the file.
    curl_blob blob{const_cast<char*>(roots.pem->data()), roots.pem->size(), CURL_BLOB_COPY};
    if (!PELKIN_SET(CURLOPT_CAINFO_BLOB, &blob) || !PELKIN_SET(CURLOPT_CAPATH, static_cast<char*>(nullptr))) {
      refused = "read CA cert " + roots.path + ": " + refused;
      return false;
    }
  }

  for (const auto& [name, value] : req.headers) {
    if (!hop.withAuthorization && equalFold(name, "Authorization")) continue;
    curl_slist* more = curl.slist_append(headers, (name + ": " + value).c_str());
    if (more == nullptr) throw std::bad_alloc();
    headers = more;
  }
  curl_slist* more = curl.slist_append(headers, "Expect:");  // no 100-continue stall on larger bodies
  if (more == nullptr) throw std::bad_alloc();
  headers = more;
  if (!PELKIN_SET(CURLOPT_HTTPHEADER, headers)) return false;

  if (hop.method == "GET") return PELKIN_SET(CURLOPT_HTTPGET, 1L);
  if (hop.body || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH") {
    // A bodiless POST, PUT or PATCH still says Content-Length: 0.
    const std::string& data = hop.body ? *hop.body : std::string();
    return PELKIN_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size())) &&
           PELKIN_SET(CURLOPT_COPYPOSTFIELDS, data.c_str()) && PELKIN_SET(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  return PELKIN_SET(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
#undef PELKIN_SET
}

// One request on a fresh handle. Fills `ex`; returns curl's result and its
// detailed reason. `refused` is set when the hop could not be set up as
// asked, and nothing was sent.
CURLcode performHop(const HttpClient& client, const Roots& roots, const HttpRequest& req, const Hop& hop,
                    double secondsLeft, Exchange& ex, std::string& reason, std::string& redirectURL, bool& refused) {
  const CurlLib* curl = curlLib(reason);
  if (curl == nullptr) return CURLE_FAILED_INIT;
  CURL* h = curl->easy_init();
  if (h == nullptr) {
    reason = "cannot create an HTTP handle";
    return CURLE_FAILED_INIT;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string url = wireURL(hop.url);
  curl_slist* headers = nullptr;
  struct Cleanup {
    const CurlLib* curl;
    CURL* h;
    curl_slist*& headers;
    ~Cleanup() {
      curl->easy_cleanup(h);
      curl->slist_free_all(headers);
    }
  } cleanup{curl, h, headers};

  const long timeoutMs = std::max(1L, static_cast<long>(secondsLeft * 1000));
  if (!setOptions(*curl, h, client, roots, req, hop, url, timeoutMs, errbuf, ex, headers, reason)) {
    refused = true;
    return CURLE_BAD_FUNCTION_ARGUMENT;
  }

  CURLcode rc = curl->easy_perform(h);
  if (rc != CURLE_OK) reason = errbuf[0] != '\0' ? errbuf : curl->easy_strerror(rc);
  if (ex.tooLarge) reason = "answer larger than 1 GiB";
  long status = 0;
  if (curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) ex.status = static_cast<int>(status);
  char* next = nullptr;
  if (curl->easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) redirectURL = next;
  return rc;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 301, 302 and 303 would have a write sent again as a GET, whose answer
// (a sign-in page, most often) would then pass for the write's: only a read
// follows them. 307 and 308 keep the method and body, so a write follows
// them only within the origin it was sent to: its body (a password, a
// webhook's secret) must not go to another host, nor over plain text.
bool follows(const std::string& method, int status, bool sameOrigin) {
  if (method == "GET" || method == "HEAD") return true;
  return (status == 307 || status == 308) && sameOrigin;
}

}  // namespace

HttpResponse httpSend(const HttpClient& client, const HttpRequest& req) {
  HttpResponse resp;
  const double deadline = platform::monotonicSeconds() + client.timeoutSeconds;
  const Origin initial = originOf(req.url);
  Hop hop{req.method, req.url, req.body, true};
  Roots roots;
  if (client.caPem) roots = Roots{&*client.caPem, client.caPath};
  CABundle rootsFile;  // read at the first hop that uses TLS, when the client names one
  bool rootsFileRead = false;
  for (int redirects = 0;; ++redirects) {
    auto describe = [&](const std::string& why) { return methodWord(req.method) + " " + quote(hop.url) + ": " + why; };
    const std::string scheme = splitURL(hop.url).scheme;
    if (scheme != "http" && scheme != "https") {
      resp.error = describe("unsupported protocol scheme " + quote(scheme));
      return resp;
    }
    if (hostOf(splitURL(hop.url).authority).empty()) {
      resp.error = describe("no host in request URL");
      return resp;
    }
    if (scheme == "https" && !client.caPem && client.rootsFile && !client.insecure && !rootsFileRead) {
      // Read here and handed on as text, never named to the TLS library: it
      // would open the file during the handshake's setup, outside the time
      // limit, and wait there for good on a FIFO. What was checked is then
      // what is used.
      rootsFile = readRootsFile(*client.rootsFile);
      rootsFileRead = true;
      if (rootsFile.problem != CABundle::Problem::None) {
        resp.error = caProblemText(rootsFile);
        resp.notSent = true;
        resp.roots = std::move(rootsFile);
        return resp;
      }
      roots = Roots{&rootsFile.pem, rootsFile.path};
    }
    const double left = deadline - platform::monotonicSeconds();
    if (left <= 0) {
      resp.error = describe("timed out (30 s)");
      return resp;
    }
    Exchange ex;
    std::string reason, redirectURL;
    bool refused = false;
    CURLcode rc = performHop(client, roots, req, hop, left, ex, reason, redirectURL, refused);
    // Raised here, past libcurl: main reports it, the answer's memory freed.
    if (ex.outOfMemory) std::rethrow_exception(ex.outOfMemory);
    if (refused) {
      resp.error = reason;
      resp.notSent = true;
      return resp;
    }
    if (rc != CURLE_OK) {
      if (ex.headersDone) {
        // The answer's head arrived; its body did not.
        resp.status = ex.status;
        resp.body = std::move(ex.body);  // what did arrive, for callers that use it
        resp.bodyReadFailed = true;
        resp.tooLarge = ex.tooLarge;
        resp.error = reason;
        resp.url = hop.url;
      } else {
        resp.error = describe(reason);
      }
      return resp;
    }
    if (!isRedirect(ex.status) || ex.location.empty() || redirectURL.empty() ||
        !follows(hop.method, ex.status, sameOrigin(originOf(redirectURL), initial))) {
      resp.status = ex.status;
      resp.body = std::move(ex.body);
      resp.url = hop.url;
      if (ex.status >= 300 && ex.status < 400 && !ex.location.empty()) resp.redirectURL = std::move(redirectURL);
      return resp;
    }
    if (redirects == 10) {
      hop.url = redirectURL;
      resp.error = describe("stopped after 10 redirects");
      return resp;
    }
    hop.url = redirectURL;
    hop.withAuthorization = sameOrigin(originOf(hop.url), initial);
  }
}

std::string redirectedError(int status, const std::string& to) {
  return strf("HTTP %d: redirected to ", status) + to;
}

// ---- The pipeline -----------------------------------------------------------

ClientOrError buildHTTPClient(const Config& cfg, const globalOpts& opts) {
  ClientOrError r;
  r.client.insecure = opts.insecure || cfg.Insecure;
  const std::string caPath = !opts.caCert.empty() ? opts.caCert : cfg.CACert;
  if (caPath.empty()) {
    // Without verification no roots are needed at all.
    if (!r.client.insecure) r.client.rootsFile = platform::systemRootsFile();
    return r;
  }
  CABundle bundle = readCABundle(caPath);
  if (bundle.problem != CABundle::Problem::None) {
    r.error = caProblemText(bundle);
    r.ca = std::move(bundle);
    return r;
  }
  r.client.caPem = std::move(bundle.pem);
  r.client.caPath = caPath;
  return r;
}

namespace {

std::optional<std::string> encodeBody(const BodyValue& body, std::string& out) {
  std::string err;
  bool ok = true;
  if (auto* j = std::get_if<Json>(&body)) ok = encodeJSON(*j, -1, out, err);
  if (auto* j = std::get_if<OrderedJson>(&body)) ok = encodeJSON(*j, -1, out, err);
  if (!ok) return "marshal request body: " + err;
  return std::nullopt;
}

ApiResponse failed(std::string error, int status = 0) {
  ApiResponse r;
  r.status = status;
  r.error = std::move(error);
  return r;
}

}  // namespace

ApiResponse apiRequestOnce(const globalOpts& opts, const std::string& method, const std::string& path,
                           const BodyValue& body) {
  Config cfg = loadConfig();
  if (opts.cfg) cfg = *opts.cfg;
  if (cfg.Server.empty()) {
    return failed("not configured \u2014 run: pelkin login <server-url> <username> <password>");
  }
  HttpRequest req;
  req.method = method;
  if (!std::holds_alternative<std::monostate>(body)) {
    std::string encoded;
    if (auto err = encodeBody(body, encoded)) return failed(*err);
    req.body = std::move(encoded);
  }
  // The callers escape the words they put into the path (escapeURLWord).
  req.url = cfg.Server + "/api/v1" + path;
  if (auto err = checkRequestURL(req.url)) return failed(*err);
  req.headers.emplace_back("Content-Type", "application/json");
  if (!cfg.Token.empty()) {
    if (auto err = checkHeaderValue("Authorization", cfg.Token)) return failed(*err);
    req.headers.emplace_back("Authorization", "Bearer " + cfg.Token);
  }
  ClientOrError client = buildHTTPClient(cfg, opts);
  if (client.error) return failed(*client.error);

  HttpResponse resp = httpSend(client.client, req);
  // Nothing was sent: the reason stands on its own ("read CA cert …").
  if (resp.notSent) return failed(*resp.error);
  if (resp.bodyReadFailed) return failed("read response: " + *resp.error, resp.status);
  if (resp.error) return failed("connection failed: " + *resp.error);
  ApiResponse r;
  r.status = resp.status;
  r.body = std::move(resp.body);
  r.redirectURL = std::move(resp.redirectURL);
  r.url = std::move(resp.url);
  return r;
}

bool isNotLeader(int status, std::string_view body) {
  if (status != 503) return false;
  const std::string lower = unicodeLower(body);
  return lower.find("not the current leader") != std::string::npos || lower.find("not leader") != std::string::npos ||
         lower.find("not_leader") != std::string::npos;
}

ApiResponse apiRequestRetryLeader(const globalOpts& opts, const std::string& method, const std::string& path,
                                  const BodyValue& body, ApiResponse last) {
  constexpr int kRetries = 5;
  for (int i = 0; i < kRetries && isNotLeader(last.status, last.body); ++i) {
    platform::sleepSeconds(1.0);
    last = apiRequestOnce(opts, method, path, body);
    if (last.error) return last;
  }
  return last;
}

ApiResponse apiRequest(const globalOpts& opts, const std::string& method, const std::string& path,
                       const BodyValue& body) {
  ApiResponse first = apiRequestOnce(opts, method, path, body);
  if (first.error || !isNotLeader(first.status, first.body)) return first;
  return apiRequestRetryLeader(opts, method, path, body, std::move(first));
}

std::string extractErrorMessage(std::string_view body) {
  JsonDoc doc;
  std::string err;
  if (parseJSON(body, doc, err)) {
    for (const char* member : {"error", "detail"}) {
      std::string text = getString(doc.root(), member);
      if (!text.empty()) return text;
    }
  }
  if (!body.empty() && body.size() < 200) return trimSpace(body);
  return "request failed";
}

namespace {

ApiResult wrap(ApiResponse r) {
  ApiResult out;
  out.status = r.status;
  out.url = std::move(r.url);
  if (r.error) {
    out.error = std::move(r.error);
  } else if (r.status >= 300 && !r.redirectURL.empty()) {
    // A redirect the client did not follow: what was asked was not done.
    out.error = redirectedError(r.status, r.redirectURL);
  } else if (r.status >= 300) {
    // Joined, not formatted: the message is kept whole, a NUL byte included.
    out.error = strf("HTTP %d: ", r.status) + extractErrorMessage(r.body);
  } else {
    out.body = std::move(r.body);
  }
  return out;
}

}  // namespace

ApiResult apiGet(const globalOpts& opts, const std::string& path) { return wrap(apiRequest(opts, "GET", path)); }

ApiResult apiPost(const globalOpts& opts, const std::string& path, const BodyValue& body) {
  return wrap(apiRequest(opts, "POST", path, body));
}

ApiResult apiPut(const globalOpts& opts, const std::string& path, const BodyValue& body) {
  return wrap(apiRequest(opts, "PUT", path, body));
}

ApiResult apiPatch(const globalOpts& opts, const std::string& path, const BodyValue& body) {
  return wrap(apiRequest(opts, "PATCH", path, body));
}

std::optional<std::string> apiDelete(const globalOpts& opts, const std::string& path) {
  return wrap(apiRequest(opts, "DELETE", path)).error;
}

}  // namespace pelkin
