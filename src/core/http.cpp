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

namespace pelkin {

// ---- CA bundles -------------------------------------------------------------

namespace {

// Base64 body of a PEM block to DER bytes; nullopt when it is not base64.
std::optional<std::string> decodePEMBody(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact += c;
  }
  if (compact.empty()) return std::nullopt;
  return base64Decode(compact);
}

// Walks the PEM blocks of a file and keeps the certificates that parse:
// blocks of other types, blocks with headers and damaged ones are skipped.
std::string usableCertificates(const CryptoLib& ssl, const std::string& data) {
  std::string pem;
  size_t pos = 0;
  const std::string begin = "-----BEGIN ";
  while ((pos = data.find(begin, pos)) != std::string::npos) {
    if (pos != 0 && data[pos - 1] != '\n') {
      pos += begin.size();
      continue;
    }
    size_t typeEnd = data.find("-----", pos + begin.size());
    size_t lineEnd = data.find('\n', pos);
    if (typeEnd == std::string::npos || lineEnd == std::string::npos || typeEnd > lineEnd) {
      pos += begin.size();
      continue;
    }
    std::string type = data.substr(pos + begin.size(), typeEnd - pos - begin.size());
    std::string endMarker = "-----END " + type + "-----";
    size_t endPos = data.find(endMarker, lineEnd);
    if (endPos == std::string::npos) break;
    std::string_view body(data.data() + lineEnd + 1, endPos - lineEnd - 1);
    pos = endPos + endMarker.size();
    if (type != "CERTIFICATE" || body.find(':') != std::string_view::npos) continue;
    auto der = decodePEMBody(body);
    if (!der) continue;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    X509* cert = ssl.d2i_X509(nullptr, &p, static_cast<long>(der->size()));
    if (cert == nullptr) continue;
    // Re-encode what parsed, so that only usable certificates reach TLS.
    unsigned char* out = nullptr;
    int len = ssl.i2d_X509(cert, &out);
    ssl.X509_free(cert);
    if (len <= 0) continue;
    std::string b64 = base64Encode(std::string_view(reinterpret_cast<char*>(out), static_cast<size_t>(len)));
    std::free(out);
    pem += "-----BEGIN CERTIFICATE-----\n";
    for (size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
    pem += "-----END CERTIFICATE-----\n";
  }
  return pem;
}

}  // namespace

CABundle readCABundle(const std::string& path) {
  CABundle b;
  std::string reason;
  // A bundle of every public root is a few hundred KiB: the input limit,
  // far above that, keeps a FIFO or a device at the path from hanging or
  // draining us.
  const std::optional<std::string> data = platform::readInputFile(path, reason);
  if (!data) {
    b.problem = CABundle::Problem::Unreadable;
    b.reason = reason;
    return b;
  }
  const CryptoLib* ssl = cryptoLib(reason);
  if (ssl == nullptr) {
    b.problem = CABundle::Problem::Unreadable;
    b.reason = reason;
    return b;
  }
  b.pem = usableCertificates(*ssl, *data);
  if (b.pem.empty()) b.problem = CABundle::Problem::NoCertificates;
  return b;
}

// ---- Addresses and headers ------------------------------------------------

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Splits "scheme://authority/rest"; the scheme is empty when there is none.
struct URLParts {
  std::string scheme;
  std::string authority;  // may hold user info
  std::string rest;       // path, query and fragment
  bool hasAuthority = false;
};

URLParts splitURL(const std::string& url) {
  URLParts p;
  size_t colon = url.find(':');
  size_t firstSlash = url.find('/');
  if (colon != std::string::npos && colon > 0 && (firstSlash == std::string::npos || colon < firstSlash)) {
    bool ok = std::isalpha(static_cast<unsigned char>(url[0])) != 0;
    for (size_t i = 1; i < colon && ok; ++i) {
      char c = url[i];
      ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (ok) p.scheme = unicodeLower(url.substr(0, colon));
  }
  std::string after = p.scheme.empty() ? url : url.substr(p.scheme.size() + 1);
  if (after.rfind("//", 0) == 0) {
    p.hasAuthority = true;
    size_t end = after.find_first_of("/?#", 2);
    if (end == std::string::npos) end = after.size();
    p.authority = after.substr(2, end - 2);
    p.rest = after.substr(end);
  } else {
    p.rest = after;
  }
  return p;
}

std::string hostOf(const std::string& authority) {
  std::string hostport = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    return close == std::string::npos ? hostport : hostport.substr(0, close + 1);
  }
  return hostport.substr(0, hostport.find(':'));
}

std::string portOf(const std::string& authority) {
  std::string hostport = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  size_t from = 0;
  if (!hostport.empty() && hostport[0] == '[') from = hostport.find(']');
  if (from == std::string::npos) return "";
  size_t colon = hostport.find(':', from);
  return colon == std::string::npos ? "" : hostport.substr(colon + 1);
}

Origin originOf(const std::string& url) {
  URLParts p = splitURL(url);
  std::string port = portOf(p.authority);
  if (port.empty()) port = p.scheme == "https" ? "443" : p.scheme == "http" ? "80" : "";
  return Origin{p.scheme, unicodeLower(hostOf(p.authority)), port};
}

// The address as it goes on the wire: the fragment is not sent, and bytes
// that may not stand in a request line are percent-encoded.
std::string wireURL(const std::string& url) {
  std::string u = url.substr(0, url.find('#'));
  static const std::string kEscape = " \"<>\\^`{|}";
  std::string out;
  for (unsigned char c : u) {
    if (c <= 0x20 || c >= 0x7f || kEscape.find(static_cast<char>(c)) != std::string::npos) {
      out += strf("%%%02X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string methodWord(const std::string& method) {
  // Error texts name the method the way people write it: "Get", "Post".
  std::string m = unicodeLower(method);
  if (!m.empty()) m[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(m[0])));
  return m;
}

}  // namespace

std::optional<std::string> checkRequestURL(const std::string& url) {
  auto parseError = [&](const std::string& why) { return "parse " + quote(url) + ": " + why; };
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return parseError("invalid control character in URL");
  }
  if (url.empty()) return parseError("empty url");
  if (url[0] == ':') return parseError("missing protocol scheme");
  URLParts p = splitURL(url);
  if (p.scheme.empty() && !p.hasAuthority) {
    // Without a scheme the address is a relative path, and "host:port/…"
    // would read as one whose first segment holds a colon.
    const std::string first = p.rest.substr(0, p.rest.find('/'));
    if (first.find(':') != std::string::npos) return parseError("first path segment in URL cannot contain colon");
  }
  if (p.hasAuthority) {
    std::string port = portOf(p.authority);
    for (char c : port) {
      if (c < '0' || c > '9') return parseError("invalid port " + quote(":" + port) + " after host");
    }
    std::string host = hostOf(p.authority);
    if (!host.empty() && host[0] == '[' && host.back() != ']') return parseError("missing ']' in host");
    for (char c : host) {
      if (static_cast<unsigned char>(c) <= 0x20 || std::string_view("{}|\\^`").find(c) != std::string_view::npos) {
        return parseError("invalid character " + quote(std::string(1, c)) + " in host name");
      }
    }
  }
  // Percent escapes are decoded in the path, so they must be whole there;
  // the query is sent as it is.
  const std::string path = p.rest.substr(0, p.rest.find_first_of("?#"));
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (i + 2 >= path.size() || !isHexDigit(path[i + 1]) || !isHexDigit(path[i + 2])) {
      return parseError("invalid URL escape " + quote(path.substr(i, std::min<size_t>(3, path.size() - i))));
    }
  }
  return std::nullopt;
}

std::optional<std::string> checkHeaderValue(const std::string& name, const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      return "invalid value for header " + quote(name) + ": it holds a line break or another control character";
    }
  }
  return std::nullopt;
}

// ---- Paths and queries ------------------------------------------------------

std::string escapeURLWord(std::string_view word) {
  if (word == ".") return "%2E";
  if (word == "..") return "%2E%2E";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(word.size());
  for (unsigned char c : word) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string pathSegment(std::string_view id, std::string_view arg) {
  if (id.empty()) fail(std::string(arg) + " is empty");
  return escapeURLWord(id);
}

// ---- Sending ----------------------------------------------------------------

namespace {

// What one answer may grow to once decoded. Nothing the platform returns
// comes near it; a small compressed body could otherwise expand without end.
constexpr size_t kMaxAnswerBytes = size_t{1} << 30;

struct Exchange {
  std::string body;
  bool tooLarge = false;  // the body passed kMaxAnswerBytes and was cut off
  size_t expected = 0;  // the answer's Content-Length, when it gave one
  std::string location;
  int status = 0;            // libcurl's, once the transfer is over
  int blockStatus = 0;       // the status line of the header block being read
  bool headersDone = false;  // a final (non-1xx) header block has ended
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (n > kMaxAnswerBytes - ex->body.size()) {
    ex->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  const size_t need = ex->body.size() + n + kJSONPadding;
  if (need > ex->body.capacity()) {
    // One buffer for the announced length, with room for the JSON reader to
    // read it where it lies; otherwise double.
    size_t want = std::min(std::max(need, ex->body.capacity() * 2), kMaxAnswerBytes + kJSONPadding);
    if (ex->expected + kJSONPadding >= need) want = std::max(want, ex->expected + kJSONPadding);
    platform::reserveBulk(ex->body, want);
  }
  ex->body.append(data, n);
  return n;
}

// Reads the header blocks: any 1xx ones, then the final one. libcurl also
// hands over the trailer fields of a chunked answer, after the final block
// has ended; they are not headers of the answer and are skipped, whatever
// they look like (the status itself comes from libcurl).
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (ex->headersDone) return size * count;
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
      // Only a hint for the buffer: capped, so a lying header cannot make
      // us reserve more than a large answer needs.
      auto n = parseInt64(trimSpace(line.substr(colon + 1)));
      constexpr int64_t kMaxHint = int64_t{1} << 30;
      ex->expected = n && *n > 0 ? static_cast<size_t>(std::min(*n, kMaxHint)) : 0;
    }
  }
  return size * count;
}

struct Hop {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  bool withAuthorization = true;
};

// One request on a fresh handle. Fills `ex`; returns curl's result and its
// detailed reason.
CURLcode performHop(const HttpClient& client, const HttpRequest& req, const Hop& hop, double secondsLeft,
                    Exchange& ex, std::string& reason, std::string& redirectURL) {
  const CurlLib* curl = curlLib(reason);
  if (curl == nullptr) return CURLE_FAILED_INIT;
  CURL* h = curl->easy_init();
  if (h == nullptr) {
    reason = "cannot create an HTTP handle";
    return CURLE_FAILED_INIT;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string url = wireURL(hop.url);
  curl->easy_setopt(h, CURLOPT_URL, url.c_str());
  curl->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(h, CURLOPT_PROXY, "");
  curl->easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl->easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl->easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl->easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(secondsLeft * 1000)));
  curl->easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  // Ask for a compressed answer in every encoding this libcurl can decode,
  // and have it decoded on the way in: callers see the plain bytes.
  curl->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl->easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl->easy_setopt(h, CURLOPT_HEADERDATA, &ex);

  if (client.insecure) {
    curl->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  const std::optional<std::string> systemRoots = platform::systemRootsFile();
  if (client.caPem) {
    // The bundle is the only set of roots: no default file, no directory.
    curl_blob blob{const_cast<char*>(client.caPem->data()), client.caPem->size(), CURL_BLOB_COPY};
    curl->easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl->easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else if (systemRoots) {
    curl->easy_setopt(h, CURLOPT_CAINFO, systemRoots->c_str());
    curl->easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers) {
    if (!hop.withAuthorization && equalFold(name, "Authorization")) continue;
    headers = curl->slist_append(headers, (name + ": " + value).c_str());
  }
  headers = curl->slist_append(headers, "Expect:");  // no 100-continue stall on larger bodies
  curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  if (hop.method == "GET") {
    curl->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (hop.body || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH") {
    // A bodiless POST, PUT or PATCH still says Content-Length: 0.
    const std::string& data = hop.body ? *hop.body : std::string();
    curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl->easy_setopt(h, CURLOPT_COPYPOSTFIELDS, data.c_str());
    curl->easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else {
    curl->easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  CURLcode rc = curl->easy_perform(h);
  if (rc != CURLE_OK) reason = errbuf[0] != '\0' ? errbuf : curl->easy_strerror(rc);
  if (ex.tooLarge) reason = "answer larger than 1 GiB";
  long status = 0;
  if (curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) ex.status = static_cast<int>(status);
  char* next = nullptr;
  if (curl->easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) redirectURL = next;
  curl->slist_free_all(headers);
  curl->easy_cleanup(h);
  return rc;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

HttpResponse httpSend(const HttpClient& client, const HttpRequest& req) {
  HttpResponse resp;
  const double deadline = platform::monotonicSeconds() + client.timeoutSeconds;
  const Origin initial = originOf(req.url);
  Hop hop{req.method, req.url, req.body, true};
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
    const double left = deadline - platform::monotonicSeconds();
    if (left <= 0) {
      resp.error = describe("timed out (30 s)");
      return resp;
    }
    Exchange ex;
    std::string reason, redirectURL;
    CURLcode rc = performHop(client, req, hop, left, ex, reason, redirectURL);
    if (rc != CURLE_OK) {
      if (ex.headersDone) {
        // The answer's head arrived; its body did not.
        resp.status = ex.status;
        resp.body = std::move(ex.body);  // what did arrive, for callers that use it
        resp.bodyReadFailed = true;
        resp.error = reason;
      } else {
        resp.error = describe(reason);
      }
      return resp;
    }
    if (!isRedirect(ex.status) || ex.location.empty() || redirectURL.empty()) {
      resp.status = ex.status;
      resp.body = std::move(ex.body);
      return resp;
    }
    if (redirects == 10) {
      hop.url = redirectURL;
      resp.error = describe("stopped after 10 redirects");
      return resp;
    }
    if (ex.status == 301 || ex.status == 302 || ex.status == 303) {
      if (hop.method != "GET" && hop.method != "HEAD") {
        hop.method = "GET";
        hop.body.reset();
      }
    }
    hop.url = redirectURL;
    hop.withAuthorization = originOf(hop.url) == initial;
  }
}

// ---- The pipeline -----------------------------------------------------------

ClientOrError buildHTTPClient(const Config& cfg, const globalOpts& opts) {
  ClientOrError r;
  r.client.insecure = opts.insecure || cfg.Insecure;
  const std::string caPath = !opts.caCert.empty() ? opts.caCert : cfg.CACert;
  if (!caPath.empty()) {
    CABundle bundle = readCABundle(caPath);
    switch (bundle.problem) {
      case CABundle::Problem::Unreadable:
        r.error = "read CA cert " + caPath + ": " + bundle.reason;
        return r;
      case CABundle::Problem::NoCertificates:
        r.error = "CA cert " + caPath + " contains no usable PEM blocks";
        return r;
      case CABundle::Problem::None:
        r.client.caPem = std::move(bundle.pem);
    }
  }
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
  if (resp.bodyReadFailed) return failed("read response: " + *resp.error, resp.status);
  if (resp.error) return failed("connection failed: " + *resp.error);
  ApiResponse r;
  r.status = resp.status;
  r.body = std::move(resp.body);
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
  if (r.error) {
    out.error = std::move(r.error);
  } else if (r.status >= 400) {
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
