// A scriptable stand-in for the platform's REST API, and a runner for the
// built pelkin binary in a sandboxed HOME with a clean environment.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

// One request as the platform received it.
struct Request {
  std::string method;
  std::string target;  // path and query exactly as sent, e.g. "/api/v1/servers?x=1"
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  // The value of a header (name without regard to case), "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body = {};
  // e.g. {"Location", "..."}; "= {}" lets Reply{status, body} build without warnings.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Sends the body gzip-compressed (with "Content-Encoding: gzip") when the
  // request's Accept-Encoding lists gzip, as a server with compression on
  // does; plain otherwise. The platform never compresses on its own.
  bool gzip = false;
  // When not empty, these bytes go out as the whole answer in place of the
  // one status, headers and body would make (status line included), and the
  // connection closes after them: for answers no well-behaved server sends.
  std::string raw = {};
  // When set, the body (in place of `body`): for answers of many megabytes,
  // made once by the test and sent from that one copy by every request that
  // gets them, however many routes or platforms share it.
  std::shared_ptr<const std::string> sharedBody = {};
};

using Handler = std::function<Reply(const Request&)>;

// Certificates made at test time: a CA, a server certificate for 127.0.0.1
// and localhost signed by it, and an unrelated CA that signed nothing we
// serve. Files live in a temporary directory removed with the object.
struct TestPKI {
  std::string dir;
  std::string caCertPath;         // PEM: the CA that signed the server certificate
  std::string otherCACertPath;    // PEM: an unrelated CA
  std::string serverCertPath;     // PEM
  std::string serverKeyPath;      // PEM
  // The shared instance, made on first use.
  static const TestPKI& get();
};

class Platform {
 public:
  enum class Scheme { Http, Https };
  // Listens on 127.0.0.1 on a free port; returns once it accepts connections.
  explicit Platform(Scheme scheme = Scheme::Http);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string url() const;
  // The same address with "localhost" as host (a different host name).
  std::string localhostURL() const;
  int port() const;

  // Scripts the answer to METHOD TARGET (the target as sent, query included).
  // A later call for the same method and target replaces the earlier one.
  void on(const std::string& method, const std::string& target, Reply reply);
  void on(const std::string& method, const std::string& target, Handler handler);
  // Shorthand for a JSON answer.
  void json(const std::string& method, const std::string& target, int status, const std::string& body);

  // Unscripted requests get 404 with {"error":"no route for METHOD TARGET"}.

  // Every request received so far, in order; and how many.
  std::vector<Request> requests() const;
  size_t requestCount() const;
  // The last request, which must exist.
  Request last() const;
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct Result {
  int status = -1;  // exit status; 128+N for a signal
  std::string out;  // standard output
  std::string err;  // standard error
  size_t peakBytes = 0;  // the most memory it held at once (peak resident size)
};

// A temporary HOME (also the working directory's parent) for one test.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();  // removes everything below root()
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string root() const;  // the temporary directory
  std::string home() const;  // root()/home, the HOME given to pelkin
  std::string cwd() const;   // root()/work, pelkin's working directory

  // Extra environment for every run (HOME and PATH are always set; nothing
  // else from the test's own environment reaches pelkin but the sanitizers'
  // settings, ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS, when set). An
  // entry with an empty value is passed as an empty variable; unsetEnv
  // removes one, HOME included.
  void setEnv(const std::string& name, const std::string& value);
  void unsetEnv(const std::string& name);

  // Runs build/pelkin with these arguments, stdin from /dev/null, and waits
  // for it (killed after timeoutSeconds; in the sanitizer build, which runs
  // several times slower, after four times that). A sanitizer report on its
  // standard error fails the calling test.
  Result run(const std::vector<std::string>& args, int timeoutSeconds = 60) const;
  // run() with standard output and standard error on pipes set not to wait
  // (O_NONBLOCK), as some parents hand them to their children, and a slow
  // reader, so that pelkin finds them full again and again.
  Result runNonBlocking(const std::vector<std::string>& args, int timeoutSeconds = 60) const;
  // The same for any program, given by its path (used to check the runner).
  Result runProgram(const std::string& program, const std::vector<std::string>& args,
                    int timeoutSeconds = 60) const;

  // Small file helpers; relative paths are taken below home().
  void writeFile(const std::string& path, const std::string& content, int mode = 0644) const;
  std::string readFile(const std::string& path) const;
  bool exists(const std::string& path) const;
  int fileMode(const std::string& path) const;  // permission bits, -1 when absent
  std::string path(const std::string& relative) const;  // home()/relative

  // The per-user configuration directory pelkin uses with this HOME (and the
  // XDG_CONFIG_HOME given to setEnv): home()/.config on Linux,
  // home()/Library/Application Support on macOS.
  std::string configDir() const;
  // The configuration file's default place: configDir()/pelkin/config.json
  std::string configFile() const;
  // The home dot-file: home()/.pelkin.json
  std::string dotFile() const;

 private:
  Result spawn(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds,
               bool nonBlocking) const;
  // Fails the calling test on a sanitizer report in `r`.
  Result checked(const std::vector<std::string>& args, Result r) const;

  std::string root_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> unset_;
};

// A platform and a sandbox whose environment points pelkin at it
// (PELKIN_SERVER and PELKIN_TOKEN).
struct Session {
  Platform p;
  Sandbox sb;
  explicit Session(Platform::Scheme scheme = Platform::Scheme::Http, const std::string& token = "t");
  Result run(const std::vector<std::string>& args) const { return sb.run(args); }
};

// A gzip stream (one member) of these bytes; of `head`, `unit` repeated
// `times` times and `tail`, made without holding them, for bodies that decode
// far larger than they are; and of `count` zero bytes.
std::string gzipped(const std::string& bytes);
std::string gzippedRun(const std::string& head, const std::string& unit, size_t times, const std::string& tail = "");
std::string gzippedZeros(size_t count);

// An address on 127.0.0.1 where nothing listens any more.
std::string refusedURL();

}  // namespace fake
