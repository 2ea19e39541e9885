// logout removes the one configuration file in use; status shows the
// connection and the platform's version and always ends with 0.
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using fake::Platform;
using fake::Sandbox;
using fake::TestPKI;

// status prints this on stdout and still exits 0 when no configuration is found.
const char* kNotLoggedIn = "Not logged in. Run: pelkin login <server-url> <username> <password>\n";

// The result is a pretty-printed configuration with token 'tok'; rest is inserted after the token,
// so it must begin with a comma.
std::string configFor(const std::string& server, const std::string& rest = "") {
  return "{\n  \"server\": \"" + server + "\",\n  \"token\": \"tok\"" + rest + "\n}";
}

TEST(Logout, TwiceInARow) {
  Sandbox sb;
  sb.writeFile(sb.configFile(), configFor("http://x"), 0600);
  // The second logout finds no file and still reports success.
  for (int i = 0; i < 2; ++i) {
    const fake::Result r = sb.run({"logout", "ignored"});
    EXPECT_EQ(r.status, 0) << i;
    EXPECT_EQ(r.out, "\u2713 Logged out\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(sb.exists(sb.configFile()));
  }
}

TEST(Logout, RemovesTheDotFileFirstThenThePerUserFile) {
  Platform p;
  p.json("GET", "/api/v1/version", 200, R"({"version":"2.0.6"})");
  Sandbox sb;
  // Each file points to a different server, so the status run after the first logout shows which
  // file is being read.
  sb.writeFile(sb.dotFile(), configFor("http://127.0.0.1:1"), 0600);
  sb.writeFile(sb.configFile(), configFor(p.url()), 0600);

  // A logout removes only the first file it finds, the dot-file.
  EXPECT_EQ(sb.run({"logout"}).out, "\u2713 Logged out\n");
  EXPECT_FALSE(sb.exists(sb.dotFile()));
  EXPECT_TRUE(sb.exists(sb.configFile()));
  fake::Result r = sb.run({"status"});
  EXPECT_EQ(r.out, "Server:  " + p.url() + "\nConfig:  " + sb.configFile() + "\nVersion: 2.0.6\nStatus:  connected\n");

  EXPECT_EQ(sb.run({"logout"}).out, "\u2713 Logged out\n");
  EXPECT_FALSE(sb.exists(sb.configFile()));
  r = sb.run({"status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNotLoggedIn);
}

TEST(Logout, ARemovalFailureIsReported) {
  // The dot-file in a home the user may not change cannot be removed.
  Sandbox sb;
  // This is a command prefix that makes logout run as another user when the test runs as root.
  std::string asUser;
  if (::geteuid() == 0) {
    // Root removes anything: logout runs as nobody instead.
#if defined(__linux__)
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
    // User and group 65534 with no supplementary groups, so the home directory's 0555 mode applies
    // to them.
    asUser = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // The sandbox directories are made traversable for that user.
    for (const std::string& d : {sb.root(), sb.cwd()}) ::chmod(d.c_str(), 0755);
#else
    GTEST_SKIP() << "run as a user to see permissions refuse";
#endif
  }
  sb.writeFile(sb.dotFile(), configFor("http://x"), 0644);
  // Removing a file needs write permission on its directory, and 0555 denies it.
  ASSERT_EQ(::chmod(sb.home().c_str(), 0555), 0);
  // The shell receives PELKIN_BIN as $0, so exec runs it, behind setpriv when asUser is set, with
  // the single argument logout.
  const fake::Result r = sb.runProgram("/bin/sh", {"-c", "exec " + asUser + "\"$0\" logout", PELKIN_BIN});
  ::chmod(sb.home().c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: remove " + sb.dotFile() + ": permission denied\n");
  EXPECT_TRUE(sb.exists(sb.dotFile()));
}

TEST(Logout, ADirectoryAtThePathIsNoFile) {
  // As for loading, a directory where the dot-file would be, empty or not,
  // is no configuration: logout says so and leaves it where it is.
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty" : "not empty");
    Sandbox sb;
    std::filesystem::create_directories(sb.dotFile() + (empty ? "" : "/inside"));
    const fake::Result r = sb.run({"logout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\u2713 Logged out\n");
    EXPECT_EQ(r.err, "");
    // The directory is left in place, and logout reports success as if no file were there.
    EXPECT_TRUE(std::filesystem::is_directory(sb.dotFile()));
  }
}

TEST(Status, NotLoggedInAndEnvironmentServerAfterLogout) {
  Platform p;
  p.json("GET", "/api/v1/version", 200, R"({"version":"2.0.6"})");
  Sandbox sb;
  fake::Result r = sb.run({"status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNotLoggedIn);
  EXPECT_EQ(r.err, "");

  // Once logout deletes this file, only the environment variables supply the server and token.
  sb.writeFile(sb.configFile(), configFor("http://127.0.0.1:1"), 0600);
  ASSERT_EQ(sb.run({"logout"}).status, 0);
  sb.setEnv("PELKIN_SERVER", p.url());
  sb.setEnv("PELKIN_TOKEN", "env-tok");
  r = sb.run({"status"});
  EXPECT_EQ(r.status, 0);
  // The Config line still names the per-user path even though no file exists there.
  EXPECT_EQ(r.out, "Server:  " + p.url() + "\nConfig:  " + sb.configFile() + "\nVersion: 2.0.6\nStatus:  connected\n");
  EXPECT_FALSE(sb.exists(sb.configFile()));
  EXPECT_EQ(p.last().header("Authorization"), "Bearer env-tok");
}

TEST(Status, VersionAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string tail;  // what follows the Config line
  };
  // Version prints in a generic form: a large number in exponent notation, an array's items
  // space-separated in brackets, and missing or null as <nil>. A non-object body counts as
  // malformed but connected, and a non-2xx code is offline with the error field, the raw text or
  // 'request failed'.
  for (const Case& c : std::vector<Case>{
           {200, R"({"version":"2.0.6","x":1})", "Version: 2.0.6\nStatus:  connected\n"},
           {200, R"({"version":1000000})", "Version: 1e+06\nStatus:  connected\n"},
           {200, R"({"version":[1,"a",null]})", "Version: [1 a <nil>]\nStatus:  connected\n"},
           {200, "{}", "Version: <nil>\nStatus:  connected\n"},
           {200, "null", "Version: <nil>\nStatus:  connected\n"},
           {200, "[]", "Status:  connected (malformed /version response)\n"},
           {200, "v2.0.6", "Status:  connected (malformed /version response)\n"},
           {401, R"({"error":"token expired"})", "Status:  offline (HTTP 401: token expired)\n"},
           {304, "", "Status:  offline (HTTP 304: request failed)\n"},
           {302, "moved", "Status:  offline (HTTP 302: moved)\n"},  // without a Location
       }) {
    Platform p;
    p.json("GET", "/api/v1/version", c.status, c.body);
    Sandbox sb;
    sb.writeFile(sb.configFile(), configFor(p.url()), 0600);
    // --json leaves status's text output unchanged, and every case exits 0.
    const fake::Result r = sb.run({"status", "--json"});
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.out, "Server:  " + p.url() + "\nConfig:  " + sb.configFile() + "\n" + c.tail);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(p.last().header("Authorization"), "Bearer tok");
  }
}

TEST(Status, OfflineWhenNothingAnswers) {
  const std::string url = fake::refusedURL();
  Sandbox sb;
  sb.writeFile(sb.configFile(), configFor(url), 0600);
  const fake::Result r = sb.run({"status"});
  EXPECT_EQ(r.status, 0);
  const std::string head = "Server:  " + url + "\nConfig:  " + sb.configFile() + "\nStatus:  offline (connection failed: ";
  // Only the head and the closing parenthesis are fixed; the wording of the connection failure is
  // not pinned.
  EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), ")\n");
  EXPECT_EQ(r.err, "");
}

TEST(Status, TLSLineShowsTheConfigurationNotTheFlag) {
  Platform p(Platform::Scheme::Https);
  p.json("GET", "/api/v1/version", 200, R"({"version":"2.0.6"})");
  const std::string connected = "Version: 2.0.6\nStatus:  connected\n";
  Sandbox sb;
  sb.writeFile(sb.configFile(), configFor(p.url()), 0600);
  const std::string head = "Server:  " + p.url() + "\nConfig:  " + sb.configFile() + "\n";

  // The flag reaches the request but not the TLS line.
  fake::Result r = sb.run({"status", "--insecure"});
  EXPECT_EQ(r.out, head + connected);
  // Without it the self-signed certificate is refused.
  r = sb.run({"status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(head + "Status:  offline (connection failed: ", 0), 0u) << r.out;

  // Setting insecure in the file adds the TLS line, and so does PELKIN_INSECURE=true in the
  // environment.
  sb.writeFile(sb.configFile(), configFor(p.url(), ",\n  \"insecure\": true"), 0600);
  r = sb.run({"status"});
  EXPECT_EQ(r.out, head + "TLS:     insecure\n" + connected);
  // The file is rewritten without insecure, so the next run shows that the environment variable
  // alone adds the line.
  sb.writeFile(sb.configFile(), configFor(p.url()), 0600);
  sb.setEnv("PELKIN_INSECURE", "true");
  r = sb.run({"status"});
  EXPECT_EQ(r.out, head + "TLS:     insecure\n" + connected);
}

// The file of roots the environment names is read before anything is sent
// over TLS, as a CA bundle is: a FIFO there ends every such command at once,
// status with offline. Without verification no roots are needed, and it is not read.
TEST(Status, ARootsFileThatIsNoRegularFileIsNotWaitedOn) {
  Platform p(Platform::Scheme::Https);
  p.json("GET", "/api/v1/version", 200, R"({"version":"2.0.6"})");
  Sandbox sb;
  const std::string fifo = sb.path("roots.pem");
  // A FIFO would block a plain open for reading until a writer appears.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  sb.writeFile(sb.configFile(), configFor(p.url()), 0600);
  sb.setEnv("SSL_CERT_FILE", fifo);
  const std::string head = "Server:  " + p.url() + "\nConfig:  " + sb.configFile() + "\n";
  const std::string reason = "read CA cert " + fifo + ": not a regular file";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // status reports offline, servers fails with 'Error:', and login uses its own wording that names
  // open; only --insecure skips the file and reaches the platform.
  for (const Case& c : std::vector<Case>{
           {{"status"}, 0, head + "Status:  offline (" + reason + ")\n", ""},
           {{"servers"}, 1, "", "Error: " + reason + "\n"},
           {{"login", p.url(), "alice", "pw"}, 1, "", "Error reading CA cert: open " + fifo + ": not a regular file\n"},
           {{"status", "--insecure"}, 0, head + "Version: 2.0.6\nStatus:  connected\n", ""},
       }) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const fake::Result r = sb.run(c.args, 10);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(p.requestCount(), 1u);  // the insecure one's
}

// Whatever sits at the configuration path, status neither hangs nor reads
// without end: only a regular file of at most 1 MiB is read.
TEST(Status, ConfigurationPathThatIsNoSmallRegularFile) {
  // 1 MiB in bytes.
  const size_t mib = 1 << 20;
  struct Case {
    std::string name;
    std::function<void(const Sandbox&)> make;
    // This member pointer picks the path the expected warning must name.
    std::string (Sandbox::*path)() const;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"fifo", [](const Sandbox& sb) { ::mkfifo(sb.configFile().c_str(), 0600); }, &Sandbox::configFile,
       "not a regular file"},
      {"fifo as the dot-file", [](const Sandbox& sb) { ::mkfifo(sb.dotFile().c_str(), 0600); }, &Sandbox::dotFile,
       "not a regular file"},
      {"link to /dev/zero", [](const Sandbox& sb) { ::symlink("/dev/zero", sb.dotFile().c_str()); }, &Sandbox::dotFile,
       "not a regular file"},
      {"over 1 MiB",
       [&](const Sandbox& sb) {
         const std::string cfg = configFor("http://127.0.0.1:1");
         // The file is padded to one byte over the limit, mib + 1 bytes in total.
         sb.writeFile(sb.configFile(), cfg + std::string(mib + 1 - cfg.size(), ' '), 0600);
       },
       &Sandbox::configFile, "file is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    Sandbox sb;
    // The per-user configuration directory is made first so that entries can be created in it.
    std::filesystem::create_directories(sb.configDir() + "/pelkin");
    c.make(sb);
    const fake::Result r = sb.run({"status"}, 10);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, kNotLoggedIn) << c.name;
    // A rejected file only draws a warning; status then behaves as if logged out and still exits
    // 0.
    EXPECT_EQ(r.err, "warning: config at " + (sb.*c.path)() + " is malformed: " + c.reason + "\n") << c.name;
  }

  // Exactly 1 MiB is still read, also through a link.
  Platform p;
  p.json("GET", "/api/v1/version", 200, R"({"version":"2.0.6"})");
  Sandbox sb;
  const std::string cfg = configFor(p.url());
  // The file is padded to exactly mib bytes and reached through the dot-file link, and the Config
  // line shows the link's path.
  sb.writeFile("real.json", cfg + std::string(mib - cfg.size(), ' '), 0600);
  ASSERT_EQ(::symlink(sb.path("real.json").c_str(), sb.dotFile().c_str()), 0);
  const fake::Result r = sb.run({"status"});
  EXPECT_EQ(r.out, "Server:  " + p.url() + "\nConfig:  " + sb.dotFile() + "\nVersion: 2.0.6\nStatus:  connected\n");
  EXPECT_EQ(r.err, "");
}

// A stale SSL_CERT_FILE (missing, a directory, a FIFO, no certificate in
// it, too large) is set for every program by some environments. Against a
// plain-text platform every command behaves as without it; over TLS each
// refuses before sending, naming the file once, in its own words.
TEST(Status, AStaleRootsFileMattersOnlyOverTLS) {
  Sandbox files;
  const std::string dir = files.path("roots.d"), fifo = files.path("fifo.pem"), junk = files.path("junk.pem"),
                    big = files.path("big.pem"), missing = files.path("gone.pem");
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  files.writeFile(junk, "no certificate here\n");
  // The file holds a real CA certificate followed by 8,000,000 padding bytes, so only its size
  // makes it stale.
  files.writeFile(big, files.readFile(TestPKI::get().caCertPath) + std::string(8000000, '#'));
  struct Stale {
    std::string path;
    std::string text;   // the pipeline's words
    std::string login;  // the password form's line
  };
  const std::vector<Stale> stale = {
      {missing, "read CA cert " + missing + ": no such file or directory",
       "Error reading CA cert: open " + missing + ": no such file or directory\n"},
      {dir, "read CA cert " + dir + ": is a directory", "Error reading CA cert: read " + dir + ": is a directory\n"},
      {fifo, "read CA cert " + fifo + ": not a regular file",
       "Error reading CA cert: open " + fifo + ": not a regular file\n"},
      {junk, "CA cert " + junk + " contains no usable PEM blocks",
       "Error: CA cert " + junk + " contains no usable PEM blocks\n"},
      {big, "read CA cert " + big + ": file is larger than 8000000 bytes",
       "Error reading CA cert: read " + big + ": file is larger than 8000000 bytes\n"},
  };
  // This advice follows the token-rejected line when login --token fails.
  const std::string advice =
      "  Nothing has been saved. Check that:\n"
      "    - the token was copied whole (they are long, and truncation is silent)\n"
      "    - the service account has not been revoked or expired\n"
      "    - the server URL is the one that issued it\n";
  using Scheme = Platform::Scheme;
  for (Scheme scheme : {Scheme::Http, Scheme::Https}) {
    Platform p(scheme);
    p.json("GET", "/api/v1/servers", 200, "[]");
    p.json("GET", "/api/v1/version", 200, R"({"version":"2.0.6"})");
    p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new","roles":["admin"]})");
    // The address is judged before any roots file: a command that stops at
    // its scheme says so whatever the file.
    std::vector<std::vector<std::string>> commands = {
        {"servers"}, {"status"}, {"login", p.url(), "alice", "pw"}, {"login", p.url(), "--token", "tok"}};
    // The ftp address is refused for its scheme; it is run only over HTTP and is expected to exit
    // 1 with or without a roots file.
    if (scheme == Scheme::Http) commands.push_back({"login", "ftp://x", "a", "b"});
    Sandbox sb;
    auto run = [&](const std::vector<std::string>& args) {
      // The configuration is rewritten before each run, since login may replace it.
      sb.writeFile(sb.configFile(), configFor(p.url()), 0600);
      return sb.run(args, 20);
    };
    // What each command does without the setting, and the file it leaves.
    std::vector<std::pair<fake::Result, std::string>> without;
    for (const auto& args : commands) {
      // Over HTTPS no baseline is taken; the expectations are built from the stale file's texts
      // instead.
      if (scheme == Scheme::Https) break;
      const fake::Result r = run(args);
      EXPECT_EQ(r.status, args.size() > 1 && args[1] == "ftp://x" ? 1 : 0) << args[0] << r.err;
      without.emplace_back(r, sb.readFile(sb.configFile()));
    }
    for (const Stale& st : stale) {
      sb.setEnv("SSL_CERT_FILE", st.path);
      for (size_t i = 0; i < commands.size(); ++i) {
        const std::vector<std::string>& args = commands[i];
        SCOPED_TRACE((scheme == Scheme::Http ? "http " : "https ") + st.path + ": " + args[0] + " " + args.back());
        p.clearRequests();
        const fake::Result r = run(args);
        // Over plain HTTP each run must match its baseline exactly, configuration file included.
        if (scheme == Scheme::Http) {
          EXPECT_EQ(r.status, without[i].first.status);
          EXPECT_EQ(r.out, without[i].first.out);
          EXPECT_EQ(r.err, without[i].first.err);
          EXPECT_EQ(sb.readFile(sb.configFile()), without[i].second);
          continue;
        }
        const std::string head = "Server:  " + p.url() + "\nConfig:  " + sb.configFile() + "\n";
        const std::string out = args[0] == "status" ? head + "Status:  offline (" + st.text + ")\n" : "";
        // status prints nothing on stderr, servers prefixes 'Error:', login --token adds the
        // advice, and password login uses the login form's line.
        const std::string err = args[0] == "servers"    ? "Error: " + st.text + "\n"
                                : args[0] == "status"   ? ""
                                : args[2] == "--token" ? "Token rejected: " + st.text + "\n\n" + advice
                                                        : st.login;
        EXPECT_EQ(r.status, args[0] == "status" ? 0 : 1);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
        // No request reaches the platform, and the saved configuration is left unchanged.
        EXPECT_EQ(p.requestCount(), 0u);
        EXPECT_EQ(sb.readFile(sb.configFile()), configFor(p.url()));
      }
    }
  }
}

}  // namespace
