// The fake platform serves requests through cpp-httplib's router, but reads
// the bytes off the socket itself: httplib keeps request headers in a map
// sorted by name (and adds pseudo-headers such as REMOTE_ADDR), while the
// tests want the headers exactly as the client sent them, in order.
#include "e2e/fake_platform.h"

#include "core/platform.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef PELKIN_BIN
#error "PELKIN_BIN must name the pelkin binary under test"
#endif

namespace fs = std::filesystem;

namespace fake {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::string openSSLError(const std::string& what) {
  std::string text = what;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += "; ";
    text += buf;
  }
  return text;
}

// ---------------------------------------------------------------------------
// Certificates

struct OpenSSLFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, OpenSSLFree>;

Owned<EVP_PKEY> newKey() {
  // P-256 keys are quick to make, so every test run gets fresh ones.
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error(openSSLError("cannot generate a key"));
  return key;
}

struct Extension {
  int nid;
  const char* value;
};

// A certificate for `key` named `commonName`, signed by issuer/issuerKey, or
// self-signed when issuer is null.
Owned<X509> newCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer,
                           EVP_PKEY* issuerKey, const std::vector<Extension>& extensions) {
  Owned<X509> cert(X509_new());
  if (!cert) throw std::runtime_error(openSSLError("X509_new"));
  X509_set_version(cert.get(), X509_VERSION_3);

  Owned<BIGNUM> serial(BN_new());
  BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));

  constexpr long day = 24 * 60 * 60;
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -day);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * day);

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("pelkin tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                             0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509_set_pubkey(cert.get(), key);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  for (const auto& ext : extensions) {
    Owned<X509_EXTENSION> made(X509V3_EXT_conf_nid(nullptr, &ctx, ext.nid, ext.value));
    if (!made || !X509_add_ext(cert.get(), made.get(), -1))
      throw std::runtime_error(openSSLError(std::string("cannot add extension ") + ext.value));
  }
  if (!X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()))
    throw std::runtime_error(openSSLError("cannot sign certificate " + commonName));
  return cert;
}

// The subject key identifier comes before the authority key identifier so a
// self-signed certificate can refer to its own key; strict verifiers want both.
Owned<X509> newCA(const std::string& commonName, EVP_PKEY* key) {
  return newCertificate(commonName, key, nullptr, nullptr,
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"},
                         {NID_authority_key_identifier, "keyid:always"}});
}

Owned<X509> newServerCertificate(EVP_PKEY* key, X509* ca, EVP_PKEY* caKey) {
  return newCertificate("127.0.0.1", key, ca, caKey,
                        {{NID_basic_constraints, "critical,CA:FALSE"},
                         {NID_key_usage, "critical,digitalSignature"},
                         {NID_ext_key_usage, "serverAuth"},
                         {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                         {NID_subject_key_identifier, "hash"},
                         {NID_authority_key_identifier, "keyid:always"}});
}

// Opens `path` for writing with permission bits `mode` from the start, so a
// private key is never readable by others, not even briefly.
FILE* createFile(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  return fdopen(fd, "w");
}

void writeCertificate(const std::string& path, X509* cert) {
  FILE* f = createFile(path, 0644);
  const bool ok = PEM_write_X509(f, cert) == 1;
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error(openSSLError("cannot write " + path));
}

void writeKey(const std::string& path, EVP_PKEY* key) {
  FILE* f = createFile(path, 0600);
  const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error(openSSLError("cannot write " + path));
}

// A new directory below $TMPDIR (else /tmp), by its real path: on macOS
// TMPDIR ends with "/" and /tmp is a link to /private/tmp, while the tests
// compare paths with what programs report (a shell's `pwd`, say).
std::string makeTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp == '/' ? tmp : "/tmp");
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  return fs::canonical(pattern).string();
}

TestPKI createPKI() {
  TestPKI pki;
  pki.dir = makeTempDir("pelkin-pki");
  pki.caCertPath = pki.dir + "/ca.pem";
  pki.otherCACertPath = pki.dir + "/other-ca.pem";
  pki.serverCertPath = pki.dir + "/server.pem";
  pki.serverKeyPath = pki.dir + "/server.key";

  auto caKey = newKey();
  auto ca = newCA("pelkin test CA", caKey.get());
  auto serverKey = newKey();
  auto server = newServerCertificate(serverKey.get(), ca.get(), caKey.get());
  auto otherKey = newKey();
  auto other = newCA("pelkin unrelated CA", otherKey.get());

  writeCertificate(pki.caCertPath, ca.get());
  writeCertificate(pki.otherCACertPath, other.get());
  writeCertificate(pki.serverCertPath, server.get());
  writeKey(pki.serverKeyPath, serverKey.get());
  return pki;
}

// ---------------------------------------------------------------------------
// cpp-httplib releases
//
// The recording server below plugs into two of httplib's extension points,
// and both changed between the releases we build with (Debian 12 ships 0.11,
// Homebrew a current one). Since 0.18, process_request() also takes the
// peer's and our own address. Since 0.20, a stream's is_readable() only says
// whether bytes are already buffered, wait_readable() and wait_writable() do
// the waiting (is_writable() is gone), and duration() says how long the
// stream has been open. This section is the only place that knows.

// "0.11.4" -> 1104: major, minor and patch as one number.
constexpr int versionNumber(const char* text) {
  int parts[3] = {0, 0, 0};
  for (int i = 0; *text != '\0' && i < 3; ++text) {
    if (*text == '.') ++i;
    else if (*text >= '0' && *text <= '9') parts[i] = parts[i] * 10 + (*text - '0');
    else break;
  }
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}
static_assert(versionNumber("0.11.4") == 1104 && versionNumber("0.53.1") == 5301);

constexpr int kHttplibVersion = versionNumber(CPPHTTPLIB_VERSION);
constexpr bool kRequestsTakeAddresses = kHttplibVersion >= 1800;
constexpr bool kStreamsWaitSeparately = kHttplibVersion >= 2000;

// A stream that answers whichever readiness checks this release asks; a
// subclass says whether input is buffered and how to wait for the socket.
// Nothing here is marked `override`: each release overrides only some of
// these, and the others are plain members.
class PortableStream : public httplib::Stream {
 public:
  bool is_readable() const { return kStreamsWaitSeparately ? buffered() : wait_readable(); }
  bool is_writable() const { return wait_writable(); }
  bool wait_readable() const { return buffered() || ready(POLLIN); }
  bool wait_writable() const { return ready(POLLOUT); }
  time_t duration() const {  // milliseconds
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened_)
        .count();
  }

 protected:
  virtual bool buffered() const = 0;
  virtual bool ready(short events) const = 0;

 private:
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};

// httplib's server, with its parsing and routing of one request callable on
// a stream of our own.
class PortableServer : public httplib::Server {
 protected:
  using Setup = std::function<void(httplib::Request&)>;
  bool processRequest(httplib::Stream& stream, bool& closed, const Setup& setup) {
    return process(*this, stream, closed, setup);
  }

 private:
  // A template, so that only the call this release has is compiled.
  template <class Self>
  static bool process(Self& self, httplib::Stream& stream, bool& closed, const Setup& setup) {
    if constexpr (kRequestsTakeAddresses) {
      std::string remoteIP, localIP;
      int remotePort = 0, localPort = 0;
      stream.get_remote_ip_and_port(remoteIP, remotePort);
      stream.get_local_ip_and_port(localIP, localPort);
      return self.process_request(stream, remoteIP, remotePort, localIP, localPort,
                                  /*close_connection=*/false, closed, setup);
    } else {
      return self.process_request(stream, /*close_connection=*/false, closed, setup);
    }
  }
};

// ---------------------------------------------------------------------------
// Connections

// Request bytes as httplib consumed them, up to the end of the header block.
// httplib hands the parsed request to the route handler on the same worker
// thread that read it, so a thread-local is the simplest way to carry the raw
// head from the connection to the handler.
thread_local std::string t_rawHead;
// A raw answer a handler asked for (Reply::raw): while it is set, what
// httplib writes is dropped, and the connection sends these bytes instead.
thread_local std::string t_rawReply;

// One accepted connection, TLS or plain, as an httplib::Stream. Every byte
// handed to httplib is also kept, so the request head can be recorded as
// sent. httplib reads the request line and headers one byte at a time, so
// when it has finished with the headers the kept bytes end with them.
class Connection : public PortableStream {
 public:
  Connection(int fd, SSL* ssl, int readTimeoutMs)
      : fd_(fd), ssl_(ssl), readTimeoutMs_(readTimeoutMs) {}

  ssize_t read(char* ptr, size_t size) override {
    if (!hasBuffered() && !fill(readTimeoutMs_)) return eof_ ? 0 : -1;
    const size_t n = std::min(size, buffer_.size() - offset_);
    std::memcpy(ptr, buffer_.data() + offset_, n);
    offset_ += n;
    consumed_.append(ptr, n);
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!t_rawReply.empty()) return static_cast<ssize_t>(size);  // replaced by the raw answer
    return writeAll(ptr, size);
  }

  ssize_t writeAll(const char* ptr, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ssl_ ? SSL_write(ssl_, ptr + done, static_cast<int>(size - done))
                             : ::send(fd_, ptr + done, size - done, 0);  // SIGPIPE is ignored
      if (n <= 0) {
        if (!ssl_ && errno == EINTR) continue;
        return -1;
      }
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addressOf(getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // Waits for the next request on a kept-alive connection; false once the
  // client closed it, it stayed idle too long, or `stopping` turned true.
  bool awaitRequest(int idleMs, const std::function<bool()>& stopping) {
    for (int waited = 0; waited < idleMs; waited += kSliceMs) {
      if (stopping()) return false;
      if (hasBuffered() || fill(kSliceMs)) return true;
      if (eof_) return false;
    }
    return false;
  }

  void startRequest() { consumed_.clear(); }
  std::string consumedHead() const {
    const auto end = consumed_.find("\r\n\r\n");
    return end == std::string::npos ? consumed_ : consumed_.substr(0, end + 2);
  }

 protected:
  bool buffered() const override { return hasBuffered(); }
  bool ready(short events) const override { return waitFor(events, readTimeoutMs_); }

 private:
  static constexpr int kSliceMs = 50;

  bool hasBuffered() const {
    return offset_ < buffer_.size() || (ssl_ && SSL_pending(ssl_) > 0);
  }

  bool waitFor(short events, int timeoutMs) const {
    pollfd p{fd_, events, 0};
    int rc;
    do rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
  }

  // Reads what is available into the buffer; false on timeout, error or EOF.
  bool fill(int timeoutMs) {
    if (offset_ < buffer_.size()) return true;
    const bool pending = ssl_ && SSL_pending(ssl_) > 0;
    if (!pending && !waitFor(POLLIN, timeoutMs)) return false;
    buffer_.resize(16 * 1024);
    offset_ = 0;
    ssize_t n;
    if (ssl_) {
      n = SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()));
    } else {
      do n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      while (n < 0 && errno == EINTR);
    }
    buffer_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0) eof_ = true;
    return n > 0;
  }

  template <class Getter>
  void addressOf(Getter getter, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getter(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char host[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
      port = ntohs(in6->sin6_port);
    }
    ip = host;
  }

  int fd_;
  SSL* ssl_;
  int readTimeoutMs_;
  std::string buffer_;
  size_t offset_ = 0;
  bool eof_ = false;
  std::string consumed_;
};

// httplib's server with our own connection handling (plain or TLS) in place
// of its own, so requests are read through Connection.
class RecordingServer : public PortableServer {
 public:
  explicit RecordingServer(SSL_CTX* tls) : tls_(tls) {}

 private:
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

  bool process_and_close_socket(socket_t sock) override {
    SSL* ssl = tls_ ? acceptTLS(sock) : nullptr;
    bool ok = !tls_ || ssl;
    if (ok) ok = serve(sock, ssl);
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  SSL* acceptTLS(socket_t sock) {
    // A client that connects and never speaks must not hold a worker forever.
    timeval limit{static_cast<time_t>(read_timeout_sec_), 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(tls_);
    if (ssl && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) return ssl;
    ERR_clear_error();  // typically the client rejecting our certificate
    SSL_free(ssl);
    return nullptr;
  }

  bool serve(socket_t sock, SSL* ssl) {
    Connection conn(sock, ssl, static_cast<int>(read_timeout_sec_ * 1000));
    const int idleMs = static_cast<int>(keep_alive_timeout_sec_ * 1000);
    bool ok = true;
    while (ok && conn.awaitRequest(idleMs, [this] { return stopping(); })) {
      conn.startRequest();
      bool closed = false;
      ok = processRequest(conn, closed, [&conn](httplib::Request& req) {
        t_rawHead = conn.consumedHead();
        // A request with neither length nor chunking has no body, but this
        // httplib would read a POST, PUT, PATCH or DELETE body until the
        // connection closes; say so explicitly.
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
          req.set_header("Content-Length", "0");
        // httplib built with compression would compress every answer the
        // client accepts compressed; only a Reply that asks for it is (the
        // recorded head keeps the header).
        req.headers.erase("Accept-Encoding");
      });
      if (!t_rawReply.empty()) {
        const std::string raw = std::move(t_rawReply);
        t_rawReply.clear();
        conn.writeAll(raw.data(), raw.size());
        break;
      }
      if (closed) break;
    }
    return ok;
  }

  SSL_CTX* tls_;
};

// The header fields of a raw request head, in order, values trimmed.
std::vector<std::pair<std::string, std::string>> headerFields(const std::string& head) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);  // the request line
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
      out.back().second += " " + trimmed(line);  // obsolete line folding
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    out.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }
  return out;
}

Owned<SSL_CTX> serverTLSContext() {
  const TestPKI& pki = TestPKI::get();
  Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) ||
      SSL_CTX_use_certificate_chain_file(ctx.get(), pki.serverCertPath.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), pki.serverKeyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1)
    throw std::runtime_error(openSSLError("cannot set up the TLS server context"));
  return ctx;
}

}  // namespace

// ---------------------------------------------------------------------------
// Request

std::string Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name)) return value;
  return "";
}

bool Request::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
}

// ---------------------------------------------------------------------------
// TestPKI

const TestPKI& TestPKI::get() {
  // Holds the shared instance and removes its files when the program ends.
  struct Holder {
    TestPKI pki = createPKI();
    ~Holder() {
      std::error_code ignored;
      fs::remove_all(pki.dir, ignored);
    }
  };
  static const Holder holder;
  return holder.pki;
}

// ---------------------------------------------------------------------------
// Platform

struct Platform::Impl {
  Scheme scheme;
  Owned<SSL_CTX> tls;
  std::unique_ptr<RecordingServer> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;  // guards routes and received
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<Request> received;

  httplib::Server::Handler dispatcher() {
    return [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    Request request;
    request.method = req.method;
    request.target = req.target;  // as sent: httplib decodes only req.path
    request.headers = headerFields(t_rawHead);
    request.body = req.body;

    Handler handler;
    {
      std::lock_guard lock(mutex);
      received.push_back(request);
      auto it = routes.find({request.method, request.target});
      if (it != routes.end()) handler = it->second;
    }
    // Called without the lock: a handler may sleep (to provoke a client
    // timeout) or ask this platform what it has received so far.
    Reply reply = handler ? handler(request) : unscripted(request);
    // From here on the body is only shared, never copied: tests serve
    // answers of a hundred megabytes and more, several times each, and a
    // copy of those per request is what a busy machine cannot afford.
    const bool sharedBefore = reply.sharedBody != nullptr;
    std::shared_ptr<const std::string> body =
        sharedBefore ? std::move(reply.sharedBody) : std::make_shared<const std::string>(std::move(reply.body));
    if (reply.gzip && acceptsGzip(request.header("Accept-Encoding"))) {
      body = sharedBefore ? gzippedOnce(body) : std::make_shared<const std::string>(gzipped(*body));
      reply.headers.emplace_back("Content-Encoding", "gzip");
    }
    t_rawReply = std::move(reply.raw);
    send(reply, std::move(body), res);
  }

  // The compressed form of a body that comes again and again (a scripted
  // Reply's), made on the first request that accepts it.
  std::mutex gzipMutex;  // guards gzipCache, and holds off a second compression of the same body
  std::map<const std::string*, std::pair<std::shared_ptr<const std::string>, std::shared_ptr<const std::string>>>
      gzipCache;  // plain body (kept alive here, so its address names it) -> compressed

  std::shared_ptr<const std::string> gzippedOnce(const std::shared_ptr<const std::string>& plain) {
    std::lock_guard lock(gzipMutex);
    auto& entry = gzipCache[plain.get()];
    if (!entry.second) entry = {plain, std::make_shared<const std::string>(gzipped(*plain))};
    return entry.second;
  }

  // Whether an Accept-Encoding value lists gzip (without ";q=0").
  static bool acceptsGzip(const std::string& accepted) {
    std::istringstream items(accepted);
    std::string item;
    while (std::getline(items, item, ',')) {
      const std::string name = trimmed(item.substr(0, item.find(';')));
      const bool refused = item.find("q=0") != std::string::npos && item.find("q=0.") == std::string::npos;
      if (equalsIgnoringCase(name, "gzip") && !refused) return true;
    }
    return false;
  }

  static Reply unscripted(const Request& request) {
    return {404, R"({"error":"no route for )" + request.method + " " + request.target + R"("})",
            {}};
  }

  // Bodies from this size on are written from the shared bytes themselves;
  // smaller ones go the usual way, through a copy in the response.
  static constexpr size_t kStreamedBody = 64 * 1024;

  static void send(const Reply& reply, std::shared_ptr<const std::string> body, httplib::Response& res) {
    res.status = reply.status;
    std::string type;
    bool typed = false;
    const bool streamed = body->size() >= kStreamedBody;
    for (const auto& [name, value] : reply.headers) {
      if (equalsIgnoringCase(name, "Content-Type") && !typed) {
        typed = true;
        type = value;
        if (streamed) continue;  // the content provider sets it
      }
      res.headers.emplace(name, value);
    }
    if (!typed) type = "application/json";
    if (!streamed) {
      res.body = *body;
      if (!typed) res.set_header("Content-Type", type);
      return;
    }
    // With its length given, httplib sends Content-Length as for a body in
    // the response, and nothing of it to HEAD. The provider holds the bytes
    // until the answer is written; they go out in one write, as the body in
    // the response would.
    const size_t size = body->size();
    res.set_content_provider(size, type,
                             [body = std::move(body)](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
  }
};

Platform::Platform(Scheme scheme) : impl_(std::make_unique<Impl>()) {
  // OpenSSL writes to sockets with write(), which raises SIGPIPE when a
  // client hangs up early; that must not kill the test binary. Children
  // started by Sandbox get the default disposition back.
  ::signal(SIGPIPE, SIG_IGN);

  impl_->scheme = scheme;
  if (scheme == Scheme::Https) impl_->tls = serverTLSContext();
  impl_->server = std::make_unique<RecordingServer>(impl_->tls.get());
  auto& server = *impl_->server;
  const auto handler = impl_->dispatcher();
  // Every path for every method; HEAD is served by the GET route.
  server.Get(R"(.*)", handler);
  server.Post(R"(.*)", handler);
  server.Put(R"(.*)", handler);
  server.Patch(R"(.*)", handler);
  server.Delete(R"(.*)", handler);
  server.Options(R"(.*)", handler);

  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the fake platform cannot bind a port");
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // The socket already listens, but stop() is a no-op until the accept loop
  // runs, so wait for it; otherwise an early destructor would hang in join().
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Platform::~Platform() {
  impl_->server->stop();
  impl_->thread.join();
}

std::string Platform::url() const {
  return std::string(impl_->scheme == Scheme::Https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string Platform::localhostURL() const {
  return std::string(impl_->scheme == Scheme::Https ? "https" : "http") +
         "://localhost:" + std::to_string(impl_->port);
}

int Platform::port() const { return impl_->port; }

void Platform::on(const std::string& method, const std::string& target, Reply reply) {
  // Kept shared, so that each request copies the status and headers only.
  if (!reply.sharedBody) reply.sharedBody = std::make_shared<const std::string>(std::move(reply.body));
  reply.body.clear();
  on(method, target, [reply = std::move(reply)](const Request&) { return reply; });
}

void Platform::on(const std::string& method, const std::string& target, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{method, target}] = std::move(handler);
}

void Platform::json(const std::string& method, const std::string& target, int status,
                    const std::string& body) {
  on(method, target, Reply{status, body, {}});
}

std::vector<Request> Platform::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

size_t Platform::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received.size();
}

Request Platform::last() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->received.empty()) throw std::logic_error("the fake platform received no request");
  return impl_->received.back();
}

void Platform::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

// ---------------------------------------------------------------------------
// Sandbox

namespace {

// Gives the owner full access to everything below `dir`, so a test that
// made a directory read-only cannot stop its removal.
void makeRemovable(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) makeRemovable(it->path());
  }
}

void mkdirs(const fs::path& dir) {
  if (dir.empty() || fs::exists(dir)) return;
  mkdirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("mkdir " + dir.string() + ": " + std::strerror(errno));
}

// How many times its time limit a run gets. Built with the sanitizers (and
// without optimisation), pelkin takes some five times as long for the same
// work: a login, say, 1.2 s against 0.25 s; a limit set for the optimised
// build would end a slow but sound run there, all the more on a busy machine.
#if defined(PELKIN_SANITIZED)
constexpr int kTimeScale = 4;
#else
constexpr int kTimeScale = 1;
#endif

const char* const kSanitizerSettings[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
// The exit status scripts/test-sanitizers gives the sanitizers' reports.
constexpr int kSanitizerExitStatus = 86;

// The environment as "NAME=value" strings.
std::vector<std::string> environmentFor(const std::string& home,
                                        const std::map<std::string, std::string>& extra,
                                        const std::vector<std::string>& removed) {
  std::map<std::string, std::string> env{{"HOME", home}, {"PATH", "/usr/bin:/bin"}};
  // The sanitizer suite's settings (report handling, suppressions) must
  // reach the instrumented pelkin too.
  for (const char* name : kSanitizerSettings) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  for (const auto& [name, value] : extra) env[name] = value;
  for (const auto& name : removed) env.erase(name);
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// How far closeFrom() must look: the descriptor limit, within reason.
int descriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536)
    return 65536;
  return static_cast<int>(limit.rlim_cur);
}

// Closes every descriptor from `first` on; async-signal-safe.
void closeFrom(int first, int limit) {
#if defined(__linux__)
  if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}

// A pipe whose ends are not inherited by programs started later.
void makePipe(int fds[2]) {
  if (::pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

// In the forked child: only async-signal-safe calls until execve.
[[noreturn]] void execChild(const char* program, char* const argv[], char* const envp[],
                            const char* dir, int outFd, int errFd, int fdLimit) {
  setpgid(0, 0);  // its own group, so a timeout kills whatever it started too
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  const int in = ::open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(126);
  // Nothing else of ours (sockets of the fake platform, say) is passed on.
  closeFrom(3, fdLimit);
  if (chdir(dir) != 0) {
    const char msg[] = "sandbox: cannot enter the working directory\n";
    (void)!::write(2, msg, sizeof msg - 1);
    _exit(126);
  }
  execve(program, argv, envp);
  const char msg[] = "sandbox: cannot execute the program\n";
  (void)!::write(2, msg, sizeof msg - 1);
  _exit(127);
}

// Reads both pipes until they close or the deadline passes; false on timeout.
// A slow reader takes 4 KiB at a time and pauses after each read, so that a
// writer faster than that finds the pipe full again and again.
bool drain(int outFd, int errFd, std::string& out, std::string& err,
           std::chrono::steady_clock::time_point deadline, bool slow) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int rc = ::poll(fds, 2, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, slow ? 4096 : sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll() skips negative descriptors
        --open;
      }
    }
  }
  return true;
}

}  // namespace

Sandbox::Sandbox() : root_(makeTempDir("pelkin-e2e")) {
  mkdirs(home());
  mkdirs(cwd());
}

Sandbox::~Sandbox() {
  makeRemovable(root_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string Sandbox::root() const { return root_; }
std::string Sandbox::home() const { return root_ + "/home"; }
std::string Sandbox::cwd() const { return root_ + "/work"; }

void Sandbox::setEnv(const std::string& name, const std::string& value) {
  env_[name] = value;
  std::erase(unset_, name);
}

void Sandbox::unsetEnv(const std::string& name) {
  env_.erase(name);
  unset_.push_back(name);
}

Result Sandbox::run(const std::vector<std::string>& args, int timeoutSeconds) const {
  return checked(args, spawn(PELKIN_BIN, args, timeoutSeconds, false));
}

Result Sandbox::runNonBlocking(const std::vector<std::string>& args, int timeoutSeconds) const {
  return checked(args, spawn(PELKIN_BIN, args, timeoutSeconds, true));
}

Result Sandbox::runProgram(const std::string& program, const std::vector<std::string>& args,
                           int timeoutSeconds) const {
  return spawn(program, args, timeoutSeconds, false);
}

Result Sandbox::checked(const std::vector<std::string>& args, Result r) const {
  // A test may expect a failure status or not look at standard error at
  // all, so a sanitizer report fails the test here: by the status the
  // sanitizer suite has them end with, or by the report's own words (an
  // undefined-behaviour report without recovery has no summary line).
  static const std::regex report(
      "SUMMARY: (Address|UndefinedBehavior|Leak)Sanitizer|:[0-9]+:[0-9]+: runtime error: ");
  if (r.status == kSanitizerExitStatus || std::regex_search(r.err, report)) {
    std::string line = "pelkin";
    for (const auto& a : args) line += " " + a;
    ADD_FAILURE() << "sanitizer report from: " << line << "\n" << r.err;
  }
  return r;
}

Result Sandbox::spawn(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds,
                      bool nonBlocking) const {
  // argv[0] is the bare name, as when the program is found through PATH.
  std::vector<std::string> argStrings{fs::path(program).filename().string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = environmentFor(home(), env_, unset_);
  auto argv = pointersTo(argStrings);
  auto envp = pointersTo(envStrings);
  const std::string dir = cwd();

  const int fdLimit = descriptorLimit();

  int outPipe[2], errPipe[2];
  makePipe(outPipe);
  try {
    makePipe(errPipe);
  } catch (...) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    throw;
  }

  if (nonBlocking) {
    // The flag belongs to the pipe's open file, which the child shares.
    ::fcntl(outPipe[1], F_SETFL, O_NONBLOCK);
    ::fcntl(errPipe[1], F_SETFL, O_NONBLOCK);
  }

  const pid_t pid = fork();
  if (pid == 0) execChild(program.c_str(), argv.data(), envp.data(), dir.c_str(), outPipe[1],
                          errPipe[1], fdLimit);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  setpgid(pid, pid);  // also here, so kill(-pid) works whichever side runs first

  Result result;
  timeoutSeconds *= kTimeScale;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  const bool finished = drain(outPipe[0], errPipe[0], result.out, result.err, deadline, nonBlocking);
  if (!finished) {
    kill(-pid, SIGKILL);
    result.err += "\n[sandbox: killed after " + std::to_string(timeoutSeconds) + " s]\n";
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);

  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#if defined(__APPLE__)
  result.peakBytes = static_cast<size_t>(usage.ru_maxrss);  // bytes on macOS
#else
  result.peakBytes = static_cast<size_t>(usage.ru_maxrss) * 1024;  // kilobytes elsewhere
#endif
  return result;
}

std::string Sandbox::path(const std::string& relative) const {
  if (relative.empty()) return home();
  if (relative.front() == '/') return relative;
  return home() + "/" + relative;
}

void Sandbox::writeFile(const std::string& file, const std::string& content, int mode) const {
  const fs::path target = path(file);
  mkdirs(target.parent_path());
  // An earlier read-only version must not stop the rewrite.
  if (fs::exists(target)) ::chmod(target.c_str(), 0600);
  {
    std::ofstream stream(target, std::ios::binary | std::ios::trunc);
    stream << content;
    if (!stream.flush()) throw std::runtime_error("cannot write " + target.string());
  }
  // chmod rather than the create mode, which the umask would cut down.
  if (::chmod(target.c_str(), static_cast<mode_t>(mode)) != 0)
    throw std::runtime_error("chmod " + target.string() + ": " + std::strerror(errno));
}

std::string Sandbox::readFile(const std::string& file) const {
  std::ifstream stream(path(file), std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + path(file));
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

bool Sandbox::exists(const std::string& file) const {
  struct stat st;
  return ::lstat(path(file).c_str(), &st) == 0;
}

int Sandbox::fileMode(const std::string& file) const {
  struct stat st;
  if (::stat(path(file).c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

std::string Sandbox::configDir() const {
  const auto xdg = env_.find("XDG_CONFIG_HOME");
  return pelkin::platform::userConfigDirFor(
             home(), xdg == env_.end() ? std::nullopt : std::optional<std::string>(xdg->second))
      .value_or("");
}
std::string Sandbox::configFile() const { return configDir() + "/pelkin/config.json"; }
std::string Sandbox::dotFile() const { return home() + "/.pelkin.json"; }

Session::Session(Platform::Scheme scheme, const std::string& token) : p(scheme) {
  sb.setEnv("PELKIN_SERVER", p.url());
  sb.setEnv("PELKIN_TOKEN", token);
}

namespace {

// A raw deflate stream at level 9; the gzip wrapper around it is ours, so
// that a long run of zeros can be made from one chunk's blocks.
struct Deflater {
  z_stream z{};
  Deflater() {
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2 failed");
  }
  ~Deflater() { deflateEnd(&z); }
  // The blocks for these bytes, ended as `flush` says.
  std::string blocks(const char* data, size_t size, int flush) {
    std::string out;
    char buf[64 * 1024];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      if (deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  }
};

// One gzip member around deflated blocks, with the plain text's CRC-32 and
// length.
std::string gzipMember(const std::string& blocks, uLong crc, size_t size) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += blocks;
  for (uint32_t word : {static_cast<uint32_t>(crc), static_cast<uint32_t>(size)}) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((word >> (8 * i)) & 0xff);  // little-endian
  }
  return out;
}

}  // namespace

std::string gzipped(const std::string& bytes) {
  Deflater d;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  return gzipMember(d.blocks(bytes.data(), bytes.size(), Z_FINISH), crc, bytes.size());
}

std::string gzippedRun(const std::string& head, const std::string& unit, size_t times, const std::string& tail) {
  // Deflating a gigabyte takes seconds; but after a full flush the blocks
  // for each whole chunk of the run come out the same, so they are made once
  // and repeated.
  const size_t perChunk = std::max<size_t>(1, (size_t{1} << 20) / unit.size());
  std::string run;
  for (size_t i = 0; i < perChunk; ++i) run += unit;
  Deflater d;
  std::string blocks = head.empty() ? "" : d.blocks(head.data(), head.size(), Z_FULL_FLUSH);
  if (const size_t whole = times / perChunk; whole > 0) {
    const std::string chunk = d.blocks(run.data(), run.size(), Z_FULL_FLUSH);
    for (size_t i = 0; i < whole; ++i) blocks += chunk;
  }
  const size_t rest = (times % perChunk) * unit.size();
  blocks += d.blocks(run.data(), rest, Z_NO_FLUSH);
  blocks += d.blocks(tail.data(), tail.size(), Z_FINISH);
  uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(head.data()), head.size());
  for (size_t left = times * unit.size(); left > 0;) {
    const size_t n = std::min(left, run.size());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(run.data()), static_cast<uInt>(n));
    left -= n;
  }
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(tail.data()), tail.size());
  return gzipMember(blocks, crc, head.size() + times * unit.size() + tail.size());
}

std::string gzippedZeros(size_t count) { return gzippedRun("", std::string(1, '\0'), count); }

std::string refusedURL() {
  Platform gone;
  return gone.url();
}

}  // namespace fake
