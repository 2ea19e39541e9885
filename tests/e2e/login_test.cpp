// login: choosing the form, the password form with its own client, and the
// token form's probe; what is saved, and that no failure touches the file.
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using fake::Platform;
using fake::Sandbox;
using fake::TestPKI;

const char* kOldConfig = R"({"server":"https://old.example","token":"old-token","insecure":true,"extra":1})";

const char* kTokenRejectedAdvice =
    "  Nothing has been saved. Check that:\n"
    "    - the token was copied whole (they are long, and truncation is silent)\n"
    "    - the service account has not been revoked or expired\n"
    "    - the server URL is the one that issued it\n";

std::string savedFile(const std::string& server, const std::string& token, const std::string& rest = "") {
  return "{\n  \"server\": \"" + server + "\",\n  \"token\": \"" + token + "\"" + rest + "\n}";
}

// Environment that must not reach a login.
void setDistractingEnv(Sandbox& sb) {
  sb.setEnv("PELKIN_SERVER", "http://127.0.0.1:1");
  sb.setEnv("PELKIN_TOKEN", "env-token");
  sb.setEnv("PELKIN_INSECURE", "1");
  sb.setEnv("PELKIN_CA_CERT", "/nonexistent/ca.pem");
}

TEST(Login, ChoiceOfForm) {
  struct Case {
    std::vector<std::string> words;
    const char* err;
  };
  for (const Case& c : std::vector<Case>{
           {{"--token"}, "Error: --token requires a value\n"},
           {{"http://x", "u", "p", "--token"}, "Error: --token requires a value\n"},
           {{"--token", "tok", "http://x"},
            "Error: server URL must come first\n  pelkin login <server-url> --token <token>\n"},
       }) {
    Sandbox sb;
    std::vector<std::string> args{"login"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const fake::Result r = sb.run(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  const std::string usage =
      "Usage: pelkin login <server-url> <username> <password>\n"
      "       pelkin login <server-url> --token <service-account-token>\n"
      "Example: pelkin login https://localhost:30443 plume plume --insecure\n"
      "         pelkin login https://localhost:30443 --token eyJhbGc... --insecure\n"
      "\n"
      "Notes:\n"
      "  Default Velmora gateway is HTTPS on port 30443.\n"
      "  Use --insecure (or -k) for self-signed certs (typical for fresh helm installs).\n"
      "  Use --ca-cert <path> to pin a CA bundle.\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"login"}, {"login", "http://x", "u"}, {"login", "--token=abc", "u"}}) {
    Sandbox sb;
    const fake::Result r = sb.run(args);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Login, PasswordFormSavesOnlyWhatThisCommandLineSays) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200,
         R"({"token":"sess-1","roles":["admin","",3,"ops"],"mfa_required":true,"other":"x"})");
  Sandbox sb;
  sb.writeFile(sb.configFile(), kOldConfig, 0644);
  setDistractingEnv(sb);

  const fake::Result r = sb.run({"login", p.url() + "//", "alice", "pa<ss&word", "extra-word"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Logged in as alice (admin, ops)\n  Server: " + p.url() + "\n  Config: " +
                       sb.configFile() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "sess-1"));
  EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);

  ASSERT_EQ(p.requestCount(), 1u);
  const fake::Request req = p.last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v1/auth/login");
  EXPECT_EQ(req.body, R"({"password":"pa\u003css\u0026word","username":"alice"})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_FALSE(req.hasHeader("Authorization"));
}

TEST(Login, PasswordFormWithoutRolesAndWithoutAnExistingFile) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"t"})");
  Sandbox sb;
  const fake::Result r = sb.run({"login", p.url(), "bob", "pw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Logged in as bob ()\n  Server: " + p.url() + "\n  Config: " + sb.configFile() + "\n");
  EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "t"));
  EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
  EXPECT_EQ(sb.fileMode(sb.configDir() + "/pelkin"), 0700);
}

TEST(Login, TightensItsOwnLooseDirectoryOnly) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"t"})");
  Sandbox sb;
  const std::string own = sb.configDir() + "/pelkin";
  std::filesystem::create_directories(own);
  for (const std::string& dir : {sb.home(), sb.configDir(), own}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(sb.run({"login", p.url(), "bob", "pw"}).status, 0);
  EXPECT_EQ(sb.fileMode(own), 0700);
  EXPECT_EQ(sb.fileMode(sb.configDir()), 0755);
  EXPECT_EQ(sb.fileMode(""), 0755);

  // The dot-file's directory is HOME itself: left as it is.
  sb.writeFile(".pelkin.json", "{}", 0600);
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  ASSERT_EQ(sb.run({"login", p.url(), "bob", "pw"}).status, 0);
  EXPECT_EQ(sb.readFile(".pelkin.json"), savedFile(p.url(), "t"));
  EXPECT_EQ(sb.fileMode(""), 0755);
  EXPECT_EQ(sb.fileMode(own), 0755);
}

TEST(Login, TLSSettingsComeFromTheFlagsAndAreSaved) {
  Platform p(Platform::Scheme::Https);
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"t","roles":["dev"]})");
  const std::string ca = TestPKI::get().caCertPath;
  const std::string tlsLine = "  TLS:    insecure (skipping cert verification)\n";
  struct Case {
    std::vector<std::string> flags;
    std::string rest;  // members after "token" in the saved file
    bool tlsLine;
  };
  for (const Case& c : std::vector<Case>{
           {{"--ca-cert", ca}, ",\n  \"ca_cert\": \"" + ca + "\"", false},
           {{"-k"}, ",\n  \"insecure\": true", true},
           {{"--insecure", "--ca-cert", TestPKI::get().otherCACertPath},
            ",\n  \"insecure\": true,\n  \"ca_cert\": \"" + TestPKI::get().otherCACertPath + "\"", true},
       }) {
    Sandbox sb;
    setDistractingEnv(sb);
    std::vector<std::string> args{"login", p.url(), "dev", "pw"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const fake::Result r = sb.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\u2713 Logged in as dev (dev)\n  Server: " + p.url() + "\n  Config: " + sb.configFile() +
                         "\n" + (c.tlsLine ? tlsLine : ""));
    EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "t", c.rest));
  }
}

// Every refusal of the platform: the text, status 1, and the old file kept.
TEST(Login, PasswordFormFailuresLeaveTheFileAlone) {
  const std::string mfa =
      "Login failed: alice requires multi-factor authentication.\n"
      "\n"
      "  MFA completes through your identity provider in a browser, so it\n"
      "  cannot be finished from the command line.\n"
      "\n"
      "  The CLI is intended for SERVICE ACCOUNTS. Create one in the console\n"
      "  (Users -> Service Accounts) and log in with its credentials \u2014 that is\n"
      "  also the right identity for automation: it is attributable, scoped,\n"
      "  and revocable without touching a person's account.\n";
  const std::string noToken =
      "Login failed: the server accepted the request (HTTP 200) but returned no session token.\n";
  const std::string notSaved = "  Nothing has been saved; you are not logged in.\n";
  struct Case {
    int status;
    std::string body;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {500, "<html><body>Internal error</body></html>", "Login failed: malformed response (HTTP 500)\n"},
           {200, "[1]", "Login failed: malformed response (HTTP 200)\n"},
           {401, R"({"error":"invalid credentials"})", "Login failed: invalid credentials\n"},
           {403, R"({"error":"","detail":"locked"})", "Login failed: locked\n"},
           {201, R"({"token":"abc"})", "Login failed: {\"token\":\"abc\"}\n"},
           {200, R"({"mfa_required":true,"token":""})", mfa},
           {200, "null", noToken + notSaved},
           {200, R"({"token":5,"mfa_required":"true","error":"no session for you"})",
            noToken + "  Server said: no session for you\n" + notSaved},
       }) {
    Platform p;
    p.json("POST", "/api/v1/auth/login", c.status, c.body);
    Sandbox sb;
    sb.writeFile(sb.configFile(), kOldConfig, 0600);
    const fake::Result r = sb.run({"login", p.url(), "alice", "s3cret-pw"});
    EXPECT_EQ(r.status, 1) << c.body;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(sb.readFile(sb.configFile()), kOldConfig);
    EXPECT_EQ(r.err.find("s3cret-pw"), std::string::npos);
  }
}

// A login that the platform did not answer, or whose record later commands
// could not use, saves nothing: the working session stays.
TEST(Login, NothingUnusableReplacesTheSession) {
  const std::string big(size_t{1} << 20, 'x');
  Platform p;
  struct Case {
    fake::Reply reply;
    std::string err;
  };
  const std::vector<Case> cases = {
      // A POST is not sent on as a GET, whose sign-in page would read as done.
      // (Raw: a test platform of a later release will not send the escape.)
      {{.raw = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/signin\x1b[2J\r\n"
               "Content-Length: 25\r\n\r\n{\"token\":\"from-the-page\"}"},
       "Login failed: HTTP 302: redirected to http://127.0.0.1:1/signin\\x1b[2J\n"},
      {{200, R"({"token":"a\nb"})"},
       "Error: the token holds a line break or another control character and could not be sent; nothing has been "
       "saved\n"},
      {{200, R"({"token":"del\u007f"})"},
       "Error: the token holds a line break or another control character and could not be sent; nothing has been "
       "saved\n"},
      {{200, R"({"token":")" + big + R"("})"},
       "Error: the configuration would take " + std::to_string(savedFile(p.url(), big).size()) +
           " bytes, more than the 1 MiB its file may hold; nothing has been saved\n"},
      // A file the reader takes, but a token no request's head has room for:
      // every later request would fail before it is sent.
      {{200, R"({"token":")" + std::string(big.size() - 1000, 'x') + R"("})"},
       "Error: the token is " + std::to_string(big.size() - 1000) +
           " bytes, more than a request's head can carry; nothing has been saved\n"},
  };
  for (const Case& c : cases) {
    p.on("POST", "/api/v1/auth/login", c.reply);
    p.clearRequests();
    Sandbox sb;
    sb.writeFile(sb.configFile(), kOldConfig, 0600);
    const fake::Result r = sb.run({"login", p.url(), "alice", "pw"});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(p.requestCount(), 1u);
    EXPECT_EQ(sb.readFile(sb.configFile()), kOldConfig);
  }

  // The longest token that is saved is read and sent by every command with
  // ordinary arguments, with a body of 60 KiB and an identifier of 8000
  // bytes too: an answer comes back (the test platform refuses so large a
  // head, with 400 or 431 by its release), no failure to send.
  Sandbox sb;
  const std::string fits(big.size() - (80 << 10) - 22 - p.url().size(), 't');
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":")" + fits + R"("})");
  ASSERT_EQ(sb.run({"login", p.url(), "alice", "pw"}).status, 0);
  p.json("GET", "/api/v1/version", 200, R"({"version":"2.0.6"})");
  const fake::Result r = sb.run({"status"});
  EXPECT_EQ(r.err, "");  // no warning: not too large
  EXPECT_EQ(r.out.rfind("Server:  " + p.url() + "\n", 0), 0u) << r.out.substr(0, 200);
  EXPECT_NE(r.out.find("\nStatus:  offline (HTTP 4"), std::string::npos)
      << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
  sb.writeFile("spec.json", R"({"image":")" + std::string(60 << 10, 'i') + R"("})");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"governance", "evaluate", sb.path("spec.json")},
        std::vector<std::string>{"users", "update-email", "u", std::string(4096, 'm') + "@example.com"},
        std::vector<std::string>{"url", "ns", std::string(8000, 'n')}}) {
    const fake::Result sent = sb.run(args);
    EXPECT_EQ(sent.status, 1) << args[0];
    EXPECT_EQ(sent.err.rfind("Error: HTTP 4", 0), 0u) << args[0] << ": " << sent.err.substr(0, 200);
  }
}

// An answer cut at the bound on its size is not the platform's word, though
// what arrived is a valid answer; one cut short otherwise is read as it came.
TEST(Login, AnAnswerCutAtTheSizeBoundSavesNothing) {
  const std::string answer = R"({"token":"x","roles":[]})";
  Platform p;
  // Blanks after the value keep the text valid; it decodes past 1 GiB.
  p.on("POST", "/api/v1/auth/login",
       fake::Reply{200, fake::gzippedRun(answer, " ", size_t{1} << 30), {{"Content-Encoding", "gzip"}}});
  Sandbox sb;
  // A gigabyte decoded before the bound trips: slow in an instrumented build.
  fake::Result r = sb.run({"login", p.url(), "alice", "pw"}, 240);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: read response: answer larger than 1 GiB\n");
  EXPECT_FALSE(sb.exists(sb.configFile()));

  p.on("POST", "/api/v1/auth/login",
       fake::Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n" +
                          answer});
  r = sb.run({"login", p.url(), "alice", "pw"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Logged in as alice ()\n  Server: " + p.url() + "\n  Config: " + sb.configFile() + "\n");
  EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "x"));
}

// The user name as typed reaches the terminal in one safe form on both
// lines that name it.
TEST(Login, TheUserNameIsShownTerminalSafe) {
  struct Case {
    std::string answer;
    std::string out, errHead;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"token":"t"})", "\u2713 Logged in as a\\x1b[2Jb ()\n", "", 0},
           {R"({"mfa_required":true})", "", "Login failed: a\\x1b[2Jb requires multi-factor authentication.\n\n", 1},
       }) {
    SCOPED_TRACE(c.answer);
    Platform p;
    p.json("POST", "/api/v1/auth/login", 200, c.answer);
    Sandbox sb;
    const fake::Result r = sb.run({"login", p.url(), "a\x1b[2Jb", "pw"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out);
    EXPECT_EQ(r.err.substr(0, c.errHead.size()), c.errHead);
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos);
  }
}

TEST(Login, CertificateFailurePrintsTheHintARefusedConnectionDoesNot) {
  const std::string hint = "\n\nHint: if the server uses a self-signed cert, retry with --insecure\n";
  Platform p(Platform::Scheme::Https);
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"t"})");
  for (const std::vector<std::string>& flags :
       std::vector<std::vector<std::string>>{{}, {"--ca-cert", TestPKI::get().otherCACertPath}}) {
    Sandbox sb;
    sb.writeFile(sb.configFile(), kOldConfig, 0600);
    std::vector<std::string> args{"login", p.url(), "u", "s3cret-pw"};
    args.insert(args.end(), flags.begin(), flags.end());
    const fake::Result r = sb.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string head = "Error: Post \"" + p.url() + "/api/v1/auth/login\": ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    ASSERT_GE(r.err.size(), hint.size());
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << r.err;
    EXPECT_EQ(r.err.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(sb.readFile(sb.configFile()), kOldConfig);
  }
  EXPECT_EQ(p.requestCount(), 0u);

  Sandbox sb;
  const std::string url = fake::refusedURL();
  const fake::Result r = sb.run({"login", url, "u", "pw"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: Post \"" + url + "/api/v1/auth/login\": ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Hint"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_FALSE(sb.exists(sb.configFile()));
}

TEST(Login, PasswordFormLocalFailures) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"t"})");
  Sandbox sb;
  sb.writeFile(sb.configFile(), kOldConfig, 0600);
  sb.writeFile("not-a-cert.pem", "just text, no PEM here\n");
  const std::string noPem = sb.path("not-a-cert.pem");
  const std::string missing = sb.path("missing.pem");

  // An unusable bundle ends the command before anything is sent, even with
  // verification switched off.
  fake::Result r = sb.run({"login", p.url(), "u", "pw", "--insecure", "--ca-cert", noPem});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: CA cert " + noPem + " contains no usable PEM blocks\n");
  r = sb.run({"login", p.url(), "u", "pw", "-k", "--ca-cert", missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error reading CA cert: open " + missing + ": no such file or directory\n");
  // Past what libcurl takes as roots: refused here, not left to its defaults.
  sb.writeFile("big.pem", sb.readFile(TestPKI::get().caCertPath) + std::string(8000000, '#'));
  r = sb.run({"login", p.url(), "u", "pw", "--ca-cert", sb.path("big.pem")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error reading CA cert: read " + sb.path("big.pem") + ": file is larger than 8000000 bytes\n");
  EXPECT_EQ(p.requestCount(), 0u);
  EXPECT_EQ(sb.readFile(sb.configFile()), kOldConfig);

  // A server word of slashes only is an empty server: sending fails.
  r = sb.run({"login", "///", "u", "pw"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(sb.readFile(sb.configFile()), kOldConfig);

  // The platform says yes but the file cannot be written.
  std::filesystem::create_directory(sb.dotFile());
  r = sb.run({"login", p.url(), "u", "pw"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: write config: ", 0), 0u) << r.err;
}

// A token whose payload is {"exp":1700000000.9,"sub":"ci"}.
const char* kJWT = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjE3MDAwMDAwMDAuOSwic3ViIjoiY2kifQ.c2ln";

TEST(LoginToken, ProbesWithTheCandidateAndSavesIt) {
  Platform p;
  p.json("GET", "/api/v1/servers", 200, "[]");
  Sandbox sb;
  sb.writeFile(sb.configFile(), "{not json", 0644);
  setDistractingEnv(sb);

  const fake::Result r = sb.run({"login", p.url() + "/", "ignored", "--token", kJWT, "ignored-too"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Authenticated as service account\n  Server: " + p.url() + "\n  Config: " +
                       sb.configFile() + "\n  Expires: 2023-11-14 22:13 UTC\n");
  EXPECT_EQ(r.out.find(kJWT), std::string::npos);
  // The malformed old file is warned about once, for the one probe.
  const std::string warning = "warning: config at " + sb.configFile() + " is malformed: ";
  EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), kJWT));
  EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);

  ASSERT_EQ(p.requestCount(), 1u);
  const fake::Request req = p.last();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/api/v1/servers");
  EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + kJWT);
}

TEST(LoginToken, IdentityTokenAsTypedAndTLS) {
  Platform p(Platform::Scheme::Https);
  struct Case {
    std::string answer;
    std::string identity;
  };
  for (const Case& c : std::vector<Case>{
           {R"([{"name":"a"}])", "service account"},
           {R"({"subject":"ci-bot","username":"bob"})", "ci-bot"},
           {R"({"subject":"","username":"bob"})", "bob"},
           {R"({"subject":42})", "42"},
           {R"({"subject":null,"username":""})", "service account"},
       }) {
    p.json("GET", "/api/v1/servers", 200, c.answer);
    Sandbox sb;
    // A leading blank is part of the token: sent and saved with it.
    const fake::Result r = sb.run({"login", p.url(), "--token", " tok", "-k"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\u2713 Authenticated as " + c.identity + "\n  Server: " + p.url() + "\n  Config: " +
                         sb.configFile() + "\n  TLS:    insecure (skipping cert verification)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(p.last().header("Authorization"), "Bearer  tok");
    EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), " tok", ",\n  \"insecure\": true"));
  }
}

TEST(LoginToken, ProbeTrustsTheBundleOfTheCommandLine) {
  Platform p(Platform::Scheme::Https);
  p.json("GET", "/api/v1/servers", 200, "[]");
  Sandbox sb;
  const std::string& ca = fake::TestPKI::get().caCertPath;
  const fake::Result r = sb.run({"login", p.url(), "--token", "tok", "--ca-cert", ca});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.requestCount(), 1u);
  EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "tok", ",\n  \"ca_cert\": \"" + ca + "\""));
}

TEST(LoginToken, RejectionsLeaveTheFileAlone) {
  Platform p;
  p.json("GET", "/api/v1/servers", 401, R"({"error":"token revoked"})");
  Platform tls(Platform::Scheme::Https);
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the first line; the advice follows
    size_t requests;
  };
  for (const Case& c : std::vector<Case>{
           {{"login", p.url(), "--token", "tok-1"}, "Token rejected: HTTP 401: token revoked\n", 1},
           {{"login", "//", "--token", "tok-1"},
            "Token rejected: not configured \u2014 run: pelkin login <server-url> <username> <password>\n", 0},
           // A token that would break the header is never sent.
           {{"login", p.url(), "--token", "tok\r\nX-Evil: 1"}, "", 0},
       }) {
    Sandbox sb;
    sb.writeFile(sb.configFile(), kOldConfig, 0600);
    setDistractingEnv(sb);
    p.clearRequests();
    const fake::Result r = sb.run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err + "\n" + kTokenRejectedAdvice);
    } else {
      EXPECT_EQ(r.err.rfind("Token rejected: ", 0), 0u) << r.err;
      EXPECT_EQ(r.err.find("X-Evil"), std::string::npos) << r.err;
    }
    EXPECT_EQ(p.requestCount(), c.requests);
    EXPECT_EQ(sb.readFile(sb.configFile()), kOldConfig);
  }

  // A probe that ends on a 3xx was not answered by the platform.
  Platform moved;
  moved.json("GET", "/api/v1/servers", 304, "");
  Sandbox sb;
  fake::Result r = sb.run({"login", moved.url(), "--token", "tok-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Token rejected: HTTP 304: request failed\n\n" + std::string(kTokenRejectedAdvice));
  EXPECT_FALSE(sb.exists(sb.configFile()));

  // A certificate the flags do not trust; and blanks only.
  r = sb.run({"login", tls.url(), "--token", "tok-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Token rejected: connection failed: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("tok-1"), std::string::npos);
  r = sb.run({"login", p.url(), "--token", " \t "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: empty token\n");
  EXPECT_FALSE(sb.exists(sb.configFile()));
}

// The probe proves the token only with an answer from the origin it was
// sent to that is the platform's server list: a sign-in page that a
// redirect led to (on that host or another), or a list from another host,
// proves nothing, and the working session stays.
TEST(LoginToken, OnlyTheServerListFromItsOwnOriginAcceptsTheToken) {
  Platform p, other;
  p.on("GET", "/signin", fake::Reply{200, "<html>Sign in</html>"});
  p.json("GET", "/api/v2/servers", 200, R"([{"name":"a"}])");
  p.on("GET", "/plain", fake::Reply{200, "<html>Sign in</html>"});
  other.on("GET", "/signin", fake::Reply{200, "<html>Sign in</html>"});
  other.json("GET", "/api/v1/servers", 200, "[]");
  struct Row {
    std::string name;
    std::string to;      // where the probe is redirected ("" for no redirect)
    std::string answer;  // the first line's reason, "" when the token is accepted
  };
  const std::vector<Row> rows = {
      {"a sign-in page on another origin", other.url() + "/signin",
       "the answer came from " + other.url() + "/signin, not from the server the token was sent to"},
      {"a list from another origin", other.url() + "/api/v1/servers",
       "the answer came from " + other.url() + "/api/v1/servers, not from the server the token was sent to"},
      {"the same port under another host name", p.localhostURL() + "/api/v2/servers",
       "the answer came from " + p.localhostURL() + "/api/v2/servers, not from the server the token was sent to"},
      {"a sign-in page on the same origin", "/signin",
       "the answer from " + p.url() + "/signin is not the platform's server list"},
      {"the list elsewhere on the same origin", "/api/v2/servers", ""},
  };
  const std::string working = savedFile("http://127.0.0.1:1", "working-token");
  auto check = [&](const std::string& name, const std::string& answer) {
    SCOPED_TRACE(name);
    Sandbox sb;
    sb.writeFile(sb.configFile(), working, 0600);
    const fake::Result r = sb.run({"login", p.url(), "--token", "WRONG"});
    if (answer.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.rfind("\u2713 Authenticated as service account\n", 0), 0u) << r.out;
      EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "WRONG"));
      return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Token rejected: " + answer + "\n\n" + kTokenRejectedAdvice);
    EXPECT_EQ(sb.readFile(sb.configFile()), working);
  };
  for (int code : {301, 302, 303, 307, 308}) {
    for (const Row& row : rows) {
      p.on("GET", "/api/v1/servers", fake::Reply{code, "", {{"Location", row.to}}});
      check(std::to_string(code) + " to " + row.name, row.answer);
    }
  }
  // No redirect at all: a page that is not the list.
  p.on("GET", "/api/v1/servers", fake::Reply{200, "<html>Sign in</html>"});
  const std::string notTheList = "the answer from " + p.url() + "/api/v1/servers is not the platform's server list";
  check("a page in place of the list", notTheList);
  p.json("GET", "/api/v1/servers", 204, "");
  check("no content", notTheList);
  // The token never went to the other origin.
  for (const fake::Request& req : other.requests()) EXPECT_FALSE(req.hasHeader("Authorization")) << req.target;
}

}  // namespace
