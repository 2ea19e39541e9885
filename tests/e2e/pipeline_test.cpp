// The request pipeline, called in-process against the fake platform: what
// every request carries, the not-leader retry, error texts, TLS settings
// and redirects.
#include "core/config.h"
#include "core/http.h"
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace pelkin {
namespace {

using fake::Platform;
using fake::Reply;
using fake::TestPKI;

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PELKIN_SERVER", "PELKIN_TOKEN", "PELKIN_CA_CERT", "PELKIN_INSECURE", "XDG_CONFIG_HOME",
                             "SSL_CERT_FILE", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
    setenv("HOME", sb.home().c_str(), 1);
    ASSERT_EQ(chdir(sb.cwd().c_str()), 0);
  }

  void useServer(const std::string& url, const std::string& token = "tok") {
    setenv("PELKIN_SERVER", url.c_str(), 1);
    setenv("PELKIN_TOKEN", token.c_str(), 1);
  }

  fake::Sandbox sb;
  globalOpts opts;
};

// ---- Configuration --------------------------------------------------------

TEST_F(PipelineTest, LoadAppliesTheEnvironment) {
  sb.writeFile(sb.configFile(), R"({"server":"https://file","token":"ft","insecure":true,"ca_cert":"/file.pem"})");
  Config c = loadConfig();
  EXPECT_EQ(c.Server, "https://file");
  EXPECT_TRUE(c.Insecure);

  setenv("PELKIN_SERVER", "https://env/", 1);
  setenv("PELKIN_TOKEN", "et", 1);
  setenv("PELKIN_CA_CERT", "", 1);  // empty: the file's path stays
  setenv("PELKIN_INSECURE", "false", 1);  // cannot switch verification back on
  c = loadConfig();
  EXPECT_EQ(c.Server, "https://env/");
  EXPECT_EQ(c.Token, "et");
  EXPECT_EQ(c.CACert, "/file.pem");
  EXPECT_TRUE(c.Insecure);

  sb.writeFile(sb.configFile(), R"({"server":"https://file"})");
  for (const char* v : {"1", "true"}) {
    setenv("PELKIN_INSECURE", v, 1);
    EXPECT_TRUE(loadConfig().Insecure) << v;
  }
  for (const char* v : {"TRUE", "yes", "0", ""}) {
    setenv("PELKIN_INSECURE", v, 1);
    EXPECT_FALSE(loadConfig().Insecure) << v;
  }
}

TEST_F(PipelineTest, MalformedFileWarnsAndCountsAsEmpty) {
  sb.writeFile(sb.configFile(), R"({"server":"https://file","token":"t","insecure":"yes"})");
  testing::internal::CaptureStderr();
  Config c = loadConfig();
  ApiResult r = apiGet(opts, "/servers");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.Server, "");
  EXPECT_EQ(c.Token, "");
  const std::string warning = "warning: config at " + sb.configFile() + " is malformed: ";
  EXPECT_EQ(err.rfind(warning, 0), 0u) << err;
  EXPECT_NE(err.find(warning, warning.size()), std::string::npos) << "warned again on the request's own load";
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "not configured \u2014 run: pelkin login <server-url> <username> <password>");
}

TEST_F(PipelineTest, SaveCreatesPrivateFileAndTightensOldOne) {
  Config c{"https://gw", "secret", false, ""};
  ASSERT_FALSE(saveConfig(c).has_value());
  EXPECT_EQ(sb.readFile(sb.configFile()), "{\n  \"server\": \"https://gw\",\n  \"token\": \"secret\"\n}");
  EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
  EXPECT_EQ(sb.fileMode(sb.configDir() + "/pelkin"), 0700);

  sb.writeFile(".pelkin.json", std::string(500, 'x'), 0644);
  ASSERT_FALSE(saveConfig(c).has_value());
  EXPECT_EQ(sb.fileMode(sb.dotFile()), 0600);
  EXPECT_EQ(sb.readFile(sb.dotFile()), encodeConfig(c));  // truncated, not appended
}

TEST_F(PipelineTest, DotFileThatIsADirectory) {
  ASSERT_EQ(mkdir(sb.dotFile().c_str(), 0755), 0);
  testing::internal::CaptureStderr();
  Config c = loadConfig();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c.Server, "");
  auto err = saveConfig(Config{"https://gw", "t", false, ""});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("write config: ", 0), 0u) << *err;
}

TEST_F(PipelineTest, NoHomeUsesWorkingDirectory) {
  unsetenv("HOME");
  ASSERT_FALSE(saveConfig(Config{"https://gw", "t", false, ""}).has_value());
  EXPECT_TRUE(sb.exists(sb.cwd() + "/.pelkin.json"));
  EXPECT_EQ(loadConfig().Server, "https://gw");
}

// ---- What a request carries ---------------------------------------------

TEST_F(PipelineTest, NotConfiguredSendsNothing) {
  ApiResult r = apiPost(opts, "/servers", Json::object());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "not configured \u2014 run: pelkin login <server-url> <username> <password>");
  EXPECT_TRUE(apiDelete(opts, "/x").has_value());
}

TEST_F(PipelineTest, HeadersBodiesAndMethods) {
  Platform p;
  useServer(p.url());
  p.json("GET", "/api/v1/servers", 200, "[]");
  p.json("POST", "/api/v1/servers", 201, R"({"ok":true})");
  p.json("PUT", "/api/v1/x", 200, "{}");
  p.json("PATCH", "/api/v1/x", 200, "{}");
  p.json("DELETE", "/api/v1/x", 204, "");

  ApiResult get = apiGet(opts, "/servers");
  ASSERT_FALSE(get.error) << *get.error;
  EXPECT_EQ(get.body, "[]");
  fake::Request g = p.last();
  EXPECT_EQ(g.method, "GET");
  EXPECT_EQ(g.header("Content-Type"), "application/json");
  EXPECT_EQ(g.header("Authorization"), "Bearer tok");
  EXPECT_EQ(g.body, "");

  Json body = {{"b", 1.0}, {"a", "<&>"}, {"n", 2}};
  ApiResult post = apiPost(opts, "/servers", body);
  ASSERT_FALSE(post.error) << *post.error;
  EXPECT_EQ(post.body, R"({"ok":true})");
  EXPECT_EQ(p.last().body, R"({"a":"\u003c\u0026\u003e","b":1,"n":2})");

  ASSERT_FALSE(apiPost(opts, "/servers").error);
  EXPECT_EQ(p.last().body, "");
  EXPECT_EQ(p.last().header("Content-Type"), "application/json");

  OrderedJson rec;
  rec["z"] = "first";
  rec["a"] = "second";
  ASSERT_FALSE(apiPut(opts, "/x", rec).error);
  EXPECT_EQ(p.last().method, "PUT");
  EXPECT_EQ(p.last().body, R"({"z":"first","a":"second"})");
  ASSERT_FALSE(apiPatch(opts, "/x", Json::object()).error);
  EXPECT_EQ(p.last().method, "PATCH");
  EXPECT_EQ(apiDelete(opts, "/x"), std::nullopt);
  EXPECT_EQ(p.last().method, "DELETE");
  EXPECT_EQ(p.last().body, "");
}

TEST_F(PipelineTest, LargeBodyGoesWithoutWaitingForContinue) {
  Platform p;
  useServer(p.url());
  p.json("POST", "/api/v1/big", 200, "{}");
  Json body = {{"blob", std::string(64 * 1024, 'x')}};
  ApiResult r = apiPost(opts, "/big", body);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(p.last().hasHeader("Expect"));
  EXPECT_EQ(p.last().body.size(), 64 * 1024 + 11);
}

TEST(Pipeline, AddressAndHeaderChecks) {
  EXPECT_FALSE(checkRequestURL("https://gw:30443//api/v1/servers/a?b").has_value());
  EXPECT_TRUE(checkRequestURL("https://gw/api\n/v1").has_value());
  EXPECT_TRUE(checkRequestURL("https://gw:port/api/v1").has_value());
  EXPECT_TRUE(checkRequestURL("https://gw/api/v1/servers/%zz/x").has_value());
  EXPECT_FALSE(checkRequestURL("https://gw/api/v1/servers?q=100%").has_value());  // queries go as they are
  EXPECT_NE(checkRequestURL("127.0.0.1:30443/api/v1/servers")->find("first path segment"), std::string::npos);
  EXPECT_NE(checkRequestURL("http://a b/api/v1")->find("in host name"), std::string::npos);
  EXPECT_TRUE(checkHeaderValue("Authorization", "Bearer a\r\nX-Injected: 1").has_value());
  EXPECT_TRUE(checkHeaderValue("Authorization", std::string("a\0b", 3)).has_value());
  EXPECT_FALSE(checkHeaderValue("Authorization", "Bearer eyJ.abc-_").has_value());
}

TEST_F(PipelineTest, AddressIsJoinedAsItIs) {
  Platform p;
  useServer(p.url() + "/", "");
  p.json("GET", "//api/v1/servers", 200, "[]");
  p.json("GET", "/api/v1/servers/a/b?c=d", 200, "{}");
  ASSERT_FALSE(apiGet(opts, "/servers").error);
  EXPECT_FALSE(p.last().hasHeader("Authorization"));  // empty token: no header

  useServer(p.url(), "");
  ASSERT_FALSE(apiGet(opts, "/servers/a/b?c=d").error);
  EXPECT_EQ(p.last().target, "/api/v1/servers/a/b?c=d");

  // The callers escape their words; of the rest, bytes that cannot stand in
  // a request line are escaped, and everything else is sent as given.
  p.json("GET", "/api/v1/servers/a%20b/%C3%A9?q=%41", 200, "{}");
  ASSERT_FALSE(apiGet(opts, "/servers/a b/\xc3\xa9?q=%41").error);
  EXPECT_EQ(p.last().target, "/api/v1/servers/a%20b/%C3%A9?q=%41");
  p.json("GET", "/api/v1/servers?q=100%", 200, "[]");
  ASSERT_FALSE(apiGet(opts, "/servers?q=100%").error);
  EXPECT_EQ(p.last().target, "/api/v1/servers?q=100%");
}

TEST_F(PipelineTest, OverrideReplacesFileAndEnvironment) {
  Platform real, decoy;
  useServer(decoy.url(), "env-token");
  real.json("GET", "/api/v1/servers", 200, "[]");
  opts.cfg = Config{real.url(), "candidate", false, ""};
  ASSERT_FALSE(apiGet(opts, "/servers").error);
  EXPECT_EQ(real.last().header("Authorization"), "Bearer candidate");
  EXPECT_EQ(decoy.requestCount(), 0u);
}

TEST_F(PipelineTest, TokenWithLineBreakIsRefused) {
  Platform p;
  useServer(p.url(), "abc\r\nX-Evil: 1");
  ApiResult r = apiGet(opts, "/servers");
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("control character"), std::string::npos) << *r.error;
  EXPECT_EQ(p.requestCount(), 0u);
}

TEST(Pipeline, ErrorMessages) {
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {R"({"error":"boom","detail":"d"})", "boom"},
      {R"({"error":"","detail":"d"})", "d"},
      {R"({"error":5,"detail":"d"})", "d"},
      {R"({"other":1})", R"({"other":1})"},
      {"  plain text \n", "plain text"},
      {" \n\t", ""},
      {"", "request failed"},
      {std::string(200, 'x'), "request failed"},
      {std::string(199, 'x'), std::string(199, 'x')},
      {R"(["error"])", R"(["error"])"},
      {R"({"Error":"x"})", R"({"Error":"x"})"},  // names compared exactly here
  };
  for (const auto& c : cases) EXPECT_EQ(extractErrorMessage(c.body), c.message) << c.body;
  std::string big = R"({"error":"long one","pad":")" + std::string(300, 'p') + "\"}";
  EXPECT_EQ(extractErrorMessage(big), "long one");
}

TEST_F(PipelineTest, StatusErrors) {
  Platform p;
  useServer(p.url());
  p.json("GET", "/api/v1/empty", 404, "");
  p.json("GET", "/api/v1/blank", 400, " \n");
  p.json("GET", "/api/v1/detail", 409, R"({"error":"","detail":"taken"})");
  // A final 3xx is not what was asked for either.
  p.json("GET", "/api/v1/unchanged", 304, "");
  p.json("GET", "/api/v1/nowhere", 302, R"({"error":"moved, but where?"})");
  p.json("GET", "/api/v1/created", 201, "made");
  EXPECT_EQ(*apiGet(opts, "/empty").error, "HTTP 404: request failed");
  EXPECT_EQ(*apiGet(opts, "/blank").error, "HTTP 400: ");
  EXPECT_EQ(*apiGet(opts, "/detail").error, "HTTP 409: taken");
  EXPECT_EQ(*apiGet(opts, "/unchanged").error, "HTTP 304: request failed");
  EXPECT_EQ(*apiGet(opts, "/nowhere").error, "HTTP 302: moved, but where?");
  EXPECT_EQ(apiGet(opts, "/created").body, "made");

  ApiResponse raw = apiRequest(opts, "GET", "/detail");
  EXPECT_FALSE(raw.error);
  EXPECT_EQ(raw.status, 409);
}

TEST_F(PipelineTest, ConnectionAndSchemeErrors) {
  const std::string dead = fake::refusedURL();
  useServer(dead);
  ApiResponse r = apiRequest(opts, "GET", "/servers");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error->rfind("connection failed: Get \"" + dead + "/api/v1/servers\": ", 0), 0u) << *r.error;

  useServer("ftp://host");
  EXPECT_EQ(*apiGet(opts, "/servers").error,
            "connection failed: Get \"ftp://host/api/v1/servers\": unsupported protocol scheme \"ftp\"");
  useServer("https://gw:port");
  EXPECT_EQ(apiGet(opts, "/servers").error->rfind("parse \"https://gw:port/api/v1/servers\": ", 0), 0u);
}

// ---- Not-leader retry --------------------------------------------------------

TEST(Pipeline, NotLeaderMarkers) {
  EXPECT_TRUE(isNotLeader(503, "node is NOT LEADER"));
  EXPECT_TRUE(isNotLeader(503, R"({"error":"Not The Current Leader"})"));
  EXPECT_TRUE(isNotLeader(503, "not_leader"));
  EXPECT_FALSE(isNotLeader(503, "overloaded"));
  EXPECT_FALSE(isNotLeader(500, "not leader"));
}

TEST_F(PipelineTest, NotLeaderIsRetriedFiveTimesAtMost) {
  Platform p;
  useServer(p.url());
  p.json("GET", "/api/v1/servers", 503, R"({"error":"Not Leader, try again"})");
  const auto start = std::chrono::steady_clock::now();
  ApiResult r = apiGet(opts, "/servers");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "HTTP 503: Not Leader, try again");
  EXPECT_EQ(p.requestCount(), 6u);
  EXPECT_GE(seconds, 5.0);
}

TEST_F(PipelineTest, RetryResendsTheBodyAndStopsOnAnswer) {
  Platform p;
  useServer(p.url());
  int calls = 0;
  p.on("POST", "/api/v1/servers", [&](const fake::Request&) {
    return ++calls < 3 ? Reply{503, "not_leader"} : Reply{200, R"({"state":"Pending"})"};
  });
  ApiResult r = apiPost(opts, "/servers", Json{{"name", "a"}});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.body, R"({"state":"Pending"})");
  auto reqs = p.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) EXPECT_EQ(q.body, R"({"name":"a"})");
}

TEST_F(PipelineTest, Plain503IsNotRetried) {
  Platform p;
  useServer(p.url());
  p.json("GET", "/api/v1/servers", 503, "maintenance");
  EXPECT_EQ(*apiGet(opts, "/servers").error, "HTTP 503: maintenance");
  EXPECT_EQ(p.requestCount(), 1u);
}

TEST_F(PipelineTest, FailedRetryEndsTheRetries) {
  // Each attempt reads the configuration again: the first answer points the
  // file at an address where nothing listens.
  const std::string dead = fake::refusedURL();
  Platform p;
  sb.writeFile(sb.configFile(), R"({"server":")" + p.url() + R"(","token":"t"})");
  p.on("GET", "/api/v1/servers", [&](const fake::Request&) {
    sb.writeFile(sb.configFile(), R"({"server":")" + dead + R"(","token":"t"})");
    return Reply{503, "not leader"};
  });
  ApiResponse r = apiRequest(opts, "GET", "/servers");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->rfind("connection failed: ", 0), 0u) << *r.error;
  EXPECT_EQ(p.requestCount(), 1u);
}

// ---- TLS ----------------------------------------------------------------------

class TLSTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    useServer(p.url());
    p.json("GET", "/api/v1/servers", 200, "[]");
  }
  std::optional<std::string> get() { return apiGet(opts, "/servers").error; }
  Platform p{Platform::Scheme::Https};
  const TestPKI& pki = TestPKI::get();
};

TEST_F(TLSTest, UnknownCertificateFailsWithCertificateText) {
  auto err = get();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("connection failed: Get \"" + p.url() + "/api/v1/servers\": ", 0), 0u) << *err;
  EXPECT_NE(err->find("certificate"), std::string::npos) << *err;
}

TEST_F(TLSTest, BundleFlagConfigAndEnvironment) {
  opts.caCert = pki.caCertPath;
  EXPECT_EQ(get(), std::nullopt);
  opts.caCert = pki.otherCACertPath;
  EXPECT_TRUE(get());
  opts.caCert.clear();

  sb.writeFile(sb.configFile(), R"({"server":"x","ca_cert":")" + pki.caCertPath + R"("})");
  EXPECT_EQ(get(), std::nullopt);
  opts.caCert = pki.otherCACertPath;  // the flag goes before the file
  EXPECT_TRUE(get());
  opts.caCert.clear();
  setenv("PELKIN_CA_CERT", pki.otherCACertPath.c_str(), 1);  // and the environment too
  EXPECT_TRUE(get());
}

TEST_F(TLSTest, SystemRootsAreNotMixedWithABundle) {
  // SSL_CERT_FILE stands in for the system store: with it our CA is trusted,
  // but a given bundle replaces it whole.
  setenv("SSL_CERT_FILE", pki.caCertPath.c_str(), 1);
  EXPECT_EQ(get(), std::nullopt);
  opts.caCert = pki.otherCACertPath;
  auto err = get();
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("certificate"), std::string::npos) << *err;
}

TEST_F(TLSTest, InsecureSkipsVerification) {
  opts.insecure = true;
  EXPECT_EQ(get(), std::nullopt);
  opts.insecure = false;
  setenv("PELKIN_INSECURE", "1", 1);
  EXPECT_EQ(get(), std::nullopt);
}

TEST_F(TLSTest, UnusableBundleFailsEvenWhenInsecure) {
  opts.insecure = true;
  const std::string missing = sb.root() + "/nope.pem";
  opts.caCert = missing;
  EXPECT_EQ(*get(), "read CA cert " + missing + ": no such file or directory");
  opts.caCert = sb.root();
  EXPECT_EQ(*get(), "read CA cert " + sb.root() + ": is a directory");
  sb.writeFile("junk.pem", "just text\n-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  opts.caCert = sb.path("junk.pem");
  EXPECT_EQ(*get(), "CA cert " + sb.path("junk.pem") + " contains no usable PEM blocks");
  // A FIFO or a device at the path is neither waited on nor drained.
  const std::string fifo = sb.root() + "/fifo.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  opts.caCert = fifo;
  EXPECT_EQ(*get(), "read CA cert " + fifo + ": not a regular file");
  opts.caCert = "/dev/zero";
  EXPECT_EQ(*get(), "read CA cert /dev/zero: not a regular file");
  EXPECT_EQ(p.requestCount(), 0u);
}

TEST_F(TLSTest, BundleKeepsGoodCertificatesAmongBadBlocks) {
  std::string mixed = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" + sb.readFile(pki.otherCACertPath) +
                      sb.readFile(pki.caCertPath);
  sb.writeFile("mixed.pem", mixed);
  opts.caCert = sb.path("mixed.pem");
  EXPECT_EQ(get(), std::nullopt);
}

// A roots file as libcurl takes it whole: a valid certificate, then comment
// text outside any PEM block up to `size` bytes.
std::string paddedRoots(const std::string& pem, size_t size) {
  std::string s = pem;
  while (s.size() + 100 <= size) s += "# " + std::string(97, 'x') + "\n";
  return s + std::string(size - s.size(), '#');
}

// libcurl takes roots as text only up to 8 000 000 bytes, and keeps its
// default roots when it refuses more: a larger file is refused before
// anything is sent, naming it, whichever way it is named.
TEST_F(TLSTest, RootsPastWhatLibcurlTakesAreRefusedBeforeSending) {
  const std::string ca = sb.readFile(pki.caCertPath);
  sb.writeFile("at.pem", paddedRoots(ca, 8000000));
  sb.writeFile("over.pem", paddedRoots(ca, 8000001));
  const std::string at = sb.path("at.pem"), over = sb.path("over.pem");
  const std::string tooLarge = "read CA cert " + over + ": file is larger than 8000000 bytes";

  opts.caCert = at;
  EXPECT_EQ(get(), std::nullopt);
  opts.caCert = over;
  EXPECT_EQ(get(), tooLarge);
  opts.caCert.clear();
  setenv("SSL_CERT_FILE", at.c_str(), 1);
  EXPECT_EQ(get(), std::nullopt);
  setenv("SSL_CERT_FILE", over.c_str(), 1);
  EXPECT_EQ(get(), tooLarge);
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(p.requestCount(), 2u);

  // Certificates written on one line each fit the file's bound but not once
  // re-encoded in lines of 64.
  const size_t b = ca.find('\n') + 1, e = ca.find("-----END");
  std::string oneLine;
  for (char c : ca.substr(b, e - b)) {
    if (c != '\n') oneLine += c;
  }
  const std::string block = "-----BEGIN CERTIFICATE-----\n" + oneLine + "\n-----END CERTIFICATE-----\n";
  std::string many;
  while (many.size() + block.size() <= 8000000) many += block;
  sb.writeFile("long-lines.pem", many);
  opts.caCert = sb.path("long-lines.pem");
  EXPECT_EQ(get(), "read CA cert " + opts.caCert + ": its certificates take more than 8000000 bytes");

  // Should roots past that limit ever reach libcurl, its refusal ends the
  // request, naming the file: the default roots never stand in.
  p.clearRequests();
  HttpClient client;
  client.caPem = paddedRoots(ca, 8000001);
  client.caPath = "/pinned.pem";
  HttpResponse resp = httpSend(client, HttpRequest{"GET", p.url() + "/api/v1/servers", {}, std::nullopt});
  EXPECT_TRUE(resp.notSent);
  EXPECT_EQ(resp.error, "read CA cert /pinned.pem: libcurl refused CURLOPT_CAINFO_BLOB: " +
                            std::string("A libcurl function was given a bad argument"));
  EXPECT_EQ(p.requestCount(), 0u);
}

// The file of roots the environment names serves TLS only: a stale one
// leaves plain-text requests alone, and is read when a redirect leads on
// to https.
TEST_F(PipelineTest, TheEnvironmentsRootsFileIsReadOnlyForTLS) {
  Platform plain, tls(Platform::Scheme::Https);
  useServer(plain.url());
  plain.json("GET", "/api/v1/servers", 200, "[]");
  plain.on("GET", "/api/v1/secure", Reply{302, "", {{"Location", tls.url() + "/api/v1/servers"}}});
  tls.json("GET", "/api/v1/servers", 200, R"(["tls"])");
  const std::string missing = sb.root() + "/gone.pem";
  setenv("SSL_CERT_FILE", missing.c_str(), 1);
  EXPECT_EQ(apiGet(opts, "/servers").error, std::nullopt);
  EXPECT_EQ(apiGet(opts, "/secure").error, "read CA cert " + missing + ": no such file or directory");
  EXPECT_EQ(tls.requestCount(), 0u);
  setenv("SSL_CERT_FILE", TestPKI::get().caCertPath.c_str(), 1);
  ApiResult r = apiGet(opts, "/secure");
  ASSERT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.body, R"(["tls"])");
  EXPECT_EQ(r.url, tls.url() + "/api/v1/servers");
}

// ---- Redirects ----------------------------------------------------------------

TEST_F(PipelineTest, AReadFollowsEveryRedirectAWriteOnly307And308) {
  Platform p;
  useServer(p.url());
  for (int code : {301, 302, 303, 307, 308}) {
    const std::string from = "/api/v1/r" + std::to_string(code);
    p.on("GET", from, Reply{code, "", {{"Location", "/api/v1/target"}}});
    p.on("POST", from, Reply{code, "<html>sign in</html>", {{"Location", "/api/v1/target"}}});
  }
  p.json("GET", "/api/v1/target", 200, R"("got")");
  p.json("POST", "/api/v1/target", 200, R"("posted")");
  for (int code : {301, 302, 303, 307, 308}) {
    ApiResult r = apiGet(opts, "/r" + std::to_string(code));
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.body, R"("got")") << code;
  }
  // Sent again as a GET, the write would pass for done: it stops, naming
  // where it was sent.
  for (int code : {301, 302, 303}) {
    p.clearRequests();
    ApiResult r = apiPost(opts, "/r" + std::to_string(code), Json{{"a", 1}});
    ASSERT_TRUE(r.error) << code;
    EXPECT_EQ(*r.error, "HTTP " + std::to_string(code) + ": redirected to " + p.url() + "/api/v1/target");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(p.requestCount(), 1u) << code;

    ApiResponse raw = apiRequest(opts, "POST", "/r" + std::to_string(code));
    EXPECT_FALSE(raw.error);
    EXPECT_EQ(raw.status, code);
    EXPECT_EQ(raw.body, "<html>sign in</html>");
  }
  for (int code : {307, 308}) {
    p.clearRequests();
    ApiResult r = apiPost(opts, "/r" + std::to_string(code), Json{{"a", 1}});
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.body, R"("posted")") << code;
    EXPECT_EQ(p.last().body, R"({"a":1})");
    EXPECT_EQ(p.last().header("Authorization"), "Bearer tok");
  }

  // A 307 that lands on a 302 stops there too.
  p.on("PUT", "/api/v1/kept", Reply{307, "", {{"Location", "/api/v1/r302"}}});
  p.on("PUT", "/api/v1/r302", Reply{302, "", {{"Location", "/api/v1/target"}}});
  p.clearRequests();
  EXPECT_EQ(*apiPut(opts, "/kept", Json{{"a", 1}}).error, "HTTP 302: redirected to " + p.url() + "/api/v1/target");
  ASSERT_EQ(p.requestCount(), 2u);
  EXPECT_EQ(p.last().body, R"({"a":1})");
}

TEST_F(PipelineTest, AtMostTenRedirects) {
  Platform p;
  useServer(p.url());
  for (int i = 0; i < 11; ++i) {
    p.on("GET", "/api/v1/hop" + std::to_string(i),
         Reply{302, "", {{"Location", "/api/v1/hop" + std::to_string(i + 1)}}});
  }
  p.json("GET", "/api/v1/hop10", 200, "ten");
  ApiResult ok = apiGet(opts, "/hop0");
  ASSERT_FALSE(ok.error) << *ok.error;
  EXPECT_EQ(ok.body, "ten");

  p.on("GET", "/api/v1/hop10", Reply{302, "", {{"Location", "/api/v1/hop11"}}});
  p.clearRequests();
  ApiResult tooMany = apiGet(opts, "/hop0");
  ASSERT_TRUE(tooMany.error);
  EXPECT_NE(tooMany.error->find("stopped after 10 redirects"), std::string::npos) << *tooMany.error;
  EXPECT_EQ(tooMany.error->rfind("connection failed: Get ", 0), 0u);
  EXPECT_EQ(p.requestCount(), 11u);
}

TEST_F(PipelineTest, TokenIsNotCarriedToAnotherHost) {
  Platform origin, other;
  useServer(origin.url(), "secret-token");
  origin.on("GET", "/api/v1/servers", Reply{302, "", {{"Location", other.localhostURL() + "/landing"}}});
  other.json("GET", "/landing", 200, "[]");
  ApiResult r = apiGet(opts, "/servers");
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(other.requestCount(), 1u);
  EXPECT_FALSE(other.last().hasHeader("Authorization"));
  EXPECT_EQ(origin.last().header("Authorization"), "Bearer secret-token");

  // The same machine and port under another host name is another host too.
  origin.on("GET", "/api/v1/again", Reply{302, "", {{"Location", origin.localhostURL() + "/api/v1/landing"}}});
  origin.json("GET", "/api/v1/landing", 200, "[]");
  ASSERT_FALSE(apiGet(opts, "/again").error);
  EXPECT_EQ(origin.last().target, "/api/v1/landing");
  EXPECT_FALSE(origin.last().hasHeader("Authorization"));
}

}  // namespace
}  // namespace pelkin
