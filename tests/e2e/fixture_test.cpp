// Checks that the fake platform and the sandbox runner do what the other
// end-to-end suites rely on, using libcurl in-process as the client.
#include "e2e/fake_platform.h"

#include <curl/curl.h>
#include <zlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The outcome of one fetch: `code` is libcurl's transfer result, `status` stays 0 when no response
// arrived, and `location` is the URL a redirect would lead to, already resolved against the
// request's URL.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string contentType;
  std::string location;
};

// libcurl's write callback: appends each piece to the std::string passed as WRITEDATA and returns
// the full byte count, since any other count makes libcurl abort the transfer.
size_t append(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// Empty `body` sends no request body, and empty `caFile` keeps libcurl's default trust store; the
// "= {}" defaults let tests name only the fields they need.
struct FetchOptions {
  std::string method = "GET";
  std::string body = "";
  std::vector<std::string> headers = {};
  std::string caFile = "";
};

// Uses a fresh easy handle, and so a fresh connection, for each call. No Accept-Encoding decoding
// is asked for, so compressed bodies arrive as sent. The 10-second timeout turns a hung server
// into a failed code rather than a stuck test.
Fetched fetch(const std::string& url, const FetchOptions& options) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : options.headers) headers = curl_slist_append(headers, h.c_str());
  Fetched result;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // POSTFIELDS makes libcurl add Content-Length and a form Content-Type after the caller's
  // headers, which the header-order test relies on. With no size given, the body is read up to its
  // first NUL.
  if (!options.body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.c_str());
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  result.code = curl_easy_perform(curl);
  // Read after perform; when no response came, the status stays 0.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  char* text = nullptr;
  // The returned strings belong to the handle, so they are copied before curl_easy_cleanup frees
  // it.
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text)
    result.contentType = text;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &text) == CURLE_OK && text)
    result.location = text;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

// Header names in arrival order, duplicates kept.
std::vector<std::string> names(const fake::Request& request) {
  std::vector<std::string> out;
  for (const auto& h : request.headers) out.push_back(h.first);
  return out;
}

// Runs each test once per scheme; each test gets its own platform, built from the parameter.
class PlatformTest : public testing::TestWithParam<fake::Platform::Scheme> {
 protected:
  fake::Platform platform{GetParam()};
  // Requests `target` on the platform, trusting the test CA.
  Fetched send(const std::string& target, FetchOptions options = {}) {
    // Always trusts the test CA: plain HTTP ignores it, and HTTPS verifies the server certificate
    // against it.
    options.caFile = fake::TestPKI::get().caCertPath;
    return fetch(platform.url() + target, options);
  }
};

TEST_P(PlatformTest, AnswersScriptedRequestsAndRecordsThemAsSent) {
  // The target holds an escape and a query that a decoding server would alter.
  const std::string target = "/api/v1/servers/a%20b?name=x%2Fy&tag=a+b";
  platform.json("POST", target, 201, R"({"id":7})");

  // The list order tests ordering. The padded "Alpha" value tests that whitespace around a value
  // is trimmed but inner spaces stay.
  auto got = send(target, {.method = "POST",
                          .body = R"({"name":"x"})",
                          .headers = {"Zeta: last-alphabetically", "Alpha:  spaced  ", "Zeta: again"}});
  ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.status, 201);
  EXPECT_EQ(got.body, R"({"id":7})");
  EXPECT_EQ(got.contentType, "application/json");

  ASSERT_EQ(platform.requestCount(), 1u);
  const fake::Request r = platform.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, target);
  EXPECT_EQ(r.body, R"({"name":"x"})");
  EXPECT_EQ(r.header("alpha"), "spaced");
  EXPECT_EQ(r.header("ZETA"), "last-alphabetically");  // the first of two
  EXPECT_TRUE(r.hasHeader("host"));
  EXPECT_FALSE(r.hasHeader("REMOTE_ADDR"));  // no server-side pseudo-headers
  // Arrival order, not sorted by name: curl's own headers first, then ours.
  const auto n = names(r);
  // Five is three caller headers plus Content-Length and Content-Type, which POSTFIELDS adds.
  ASSERT_GE(n.size(), 5u) << testing::PrintToString(n);
  EXPECT_EQ(n.front(), "Host");
  EXPECT_EQ(std::vector<std::string>(n.end() - 5, n.end()),
            (std::vector<std::string>{"Zeta", "Alpha", "Zeta", "Content-Length", "Content-Type"}));
}

TEST_P(PlatformTest, RepliesCarryTheirOwnHeadersAndUnscriptedRequestsGet404) {
  platform.on("GET", "/old", fake::Reply{302, "", {{"Location", "/new"}}});
  platform.on("GET", "/text", fake::Reply{200, "hi", {{"Content-Type", "text/plain"}}});

  auto moved = send("/old");
  EXPECT_EQ(moved.status, 302);
  // FOLLOWLOCATION is not set, so the 302 is reported, not followed.
  EXPECT_EQ(moved.location, platform.url() + "/new");
  EXPECT_EQ(send("/text").contentType, "text/plain");

  // Lookup is by method and exact target: a different query or method misses.
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/text?x=1"}, {"DELETE", "/text"}, {"PATCH", "/nowhere"}}) {
    auto got = send(target, {.method = method});
    EXPECT_EQ(got.status, 404) << method << " " << target;
    EXPECT_EQ(got.body, R"({"error":"no route for )" + method + " " + target + R"("})");
    EXPECT_EQ(got.contentType, "application/json");
  }
  // Five is /old, /text and the three misses; unmatched requests are recorded too.
  EXPECT_EQ(platform.requestCount(), 5u);
  platform.clearRequests();
  EXPECT_EQ(platform.requestCount(), 0u);
  // last() on an empty record throws rather than returning a blank request.
  EXPECT_THROW(platform.last(), std::logic_error);
}

TEST_P(PlatformTest, RawRepliesGoOutByteForByteAndTheRequestIsStillRecorded) {
  // Chunked, with a trailer field: nothing httplib would write itself.
  platform.on("GET", "/raw", fake::Reply{.raw = "HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n"
                                                 "Trailer: X-Note\r\n\r\n5\r\nnot y\r\n2\r\net\r\n0\r\n"
                                                 "X-Note: done\r\n\r\n"});
  // The chunks "not y" and "et" decode to "not yet", and the trailer is consumed.
  auto got = send("/raw");
  ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.status, 403);
  EXPECT_EQ(got.body, "not yet");
  EXPECT_EQ(platform.last().target, "/raw");
  // The connection closed after it; the next request is served as usual.
  platform.json("GET", "/after", 200, "{}");
  EXPECT_EQ(send("/after").status, 200);
}

TEST_P(PlatformTest, CompressesOnlyWhenTheReplyAsksAndTheClientAccepts) {
  // A long run of spaces, so the compressed form clearly differs from the plain one.
  const std::string body = R"({"servers":[)" + std::string(4000, ' ') + "]}";
  platform.on("GET", "/packed", fake::Reply{.body = body, .gzip = true});
  platform.on("GET", "/plain", fake::Reply{.body = body});
  // libcurl hands over the bytes as they came: it was not asked to decode.
  const auto packed = send("/packed", {.headers = {"Accept-Encoding: br, gzip"}});
  // The server's gzip output must be byte-identical to fake::gzipped of the same body.
  EXPECT_EQ(packed.body, fake::gzipped(body));
  EXPECT_EQ(send("/packed").body, body);  // not accepted: plain
  // q=0 refuses gzip even though it is listed.
  EXPECT_EQ(send("/packed", {.headers = {"Accept-Encoding: gzip;q=0"}}).body, body);
  EXPECT_EQ(send("/plain", {.headers = {"Accept-Encoding: br, gzip, deflate"}}).body, body);  // never on its own
}

// Each case is checked against a string built the slow way. Sizes such as 3 MiB plus 7 cross the
// generator's internal block sizes at uneven points.
TEST(FixtureGzip, RunsDecodeToExactlyTheirHeadRunAndTail) {
  struct Case {
    std::string head;
    std::string unit;
    size_t times;
    std::string tail;
  };
  const std::string json = R"({"token":"x"})";
  const std::string zero(1, '\0');
  for (const Case& c : std::vector<Case>{{"", zero, 0, ""},
                                         {"", zero, 5, ""},
                                         {"", zero, size_t{3} << 20, ""},
                                         {"", zero, (size_t{3} << 20) + 7, ""},
                                         {json, " ", 0, ""},
                                         {json, " ", (size_t{2} << 20) + 3, ""},
                                         {"[", "0,", (size_t{1} << 20) + 5, "0]"},
                                         {"[", "{},", 3, "{}]"}}) {
    SCOPED_TRACE(c.head + " + " + std::to_string(c.times) + " + " + c.tail);
    // The all-zero cases go through gzippedZeros; everything else goes through gzippedRun.
    const std::string packed = c.head.empty() && c.unit == zero && c.tail.empty()
                                   ? fake::gzippedZeros(c.times)
                                   : fake::gzippedRun(c.head, c.unit, c.times, c.tail);
    std::string want = c.head;
    for (size_t i = 0; i < c.times; ++i) want += c.unit;
    want += c.tail;
    z_stream z{};
    // 15+16 window bits make zlib expect a gzip header and trailer, not a raw zlib stream.
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    // Sixteen spare bytes, so output beyond `want` shows up in total_out rather than being cut
    // off.
    std::string out(want.size() + 16, 'x');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The whole input goes in one call; Z_STREAM_END means the trailer's CRC and length matched.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);  // the checksum and length hold
    EXPECT_EQ(z.total_out, want.size());
    // Nothing after the single member is left over.
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(z.total_out);
    EXPECT_EQ(out, want);
    inflateEnd(&z);
  }
}

TEST_P(PlatformTest, HandlersKeepStateAndLaterScriptsReplaceEarlierOnes) {
  // Atomic because the handler runs on the server's thread while the test reads it.
  std::atomic<int> calls = 0;
  platform.on("PUT", "/job", [&](const fake::Request& r) {
    // Calls one and two get 503; the third echoes the request body.
    return ++calls < 3 ? fake::Reply{503, R"({"retry":true})", {}}
                       : fake::Reply{200, r.body, {}};
  });
  EXPECT_EQ(send("/job", {.method = "PUT", .body = "a"}).status, 503);
  EXPECT_EQ(send("/job", {.method = "PUT", .body = "b"}).status, 503);
  EXPECT_EQ(send("/job", {.method = "PUT", .body = "c"}).body, "c");

  platform.json("PUT", "/job", 204, "");
  EXPECT_EQ(send("/job", {.method = "PUT", .body = "d"}).status, 204);
  // Still 3: the replacing JSON reply answered the fourth request without calling the handler.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(platform.requests().size(), 4u);
}

// Names the instances "Http" and "Https" in test names.
INSTANTIATE_TEST_SUITE_P(Schemes, PlatformTest,
                         testing::Values(fake::Platform::Scheme::Http,
                                         fake::Platform::Scheme::Https),
                         [](const auto& info) {
                           return info.param == fake::Platform::Scheme::Http ? "Http" : "Https";
                         });

TEST(HttpsPlatform, TrustsOnlyTheTestCAForBothHostNames) {
  fake::Platform platform(fake::Platform::Scheme::Https);
  platform.json("GET", "/ping", 200, "{}");
  const auto& pki = fake::TestPKI::get();

  for (const auto& base : {platform.url(), platform.localhostURL()}) {
    auto good = fetch(base + "/ping", {.caFile = pki.caCertPath});
    EXPECT_EQ(good.code, CURLE_OK) << base << ": " << curl_easy_strerror(good.code);
    auto bad = fetch(base + "/ping", {.caFile = pki.otherCACertPath});
    EXPECT_EQ(bad.code, CURLE_PEER_FAILED_VERIFICATION) << base;
  }
  // Only the two good fetches reach a handler.
  EXPECT_EQ(platform.requestCount(), 2u);  // rejected handshakes carry no request
}

// ---------------------------------------------------------------------------

TEST(Sandbox, PassesOnlyItsOwnEnvironment) {
  ::setenv("PELKIN_TOKEN", "from-the-test-process", 1);
  ::setenv("HTTPS_PROXY", "http://proxy.invalid", 1);
  // Built after the test process gains PELKIN_TOKEN and HTTPS_PROXY, which must not reach the
  // child.
  fake::Sandbox sandbox;
  sandbox.setEnv("PELKIN_URL", "http://x");
  // An empty value still passes, printed as "EMPTY=".
  sandbox.setEnv("EMPTY", "");
  sandbox.setEnv("GONE", "1");
  // A later unset cancels an earlier set.
  sandbox.unsetEnv("GONE");
  // The expected text follows the map's name order, so the runner must pass its variables sorted
  // by name.
  std::map<std::string, std::string> expected{
      {"EMPTY", ""}, {"HOME", sandbox.home()}, {"PATH", "/usr/bin:/bin"}, {"PELKIN_URL", "http://x"}};
  // The sanitizers' settings pass too, so that the sanitizer suite has them.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    // Expected only when the test process itself has them.
    if (const char* v = std::getenv(name)) expected[name] = v;
  }
  std::string lines;
  for (const auto& [name, value] : expected) lines += name + "=" + value + "\n";
  auto r = sandbox.runProgram("/usr/bin/env", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines);

  // HOME, otherwise always set, can also be removed.
  sandbox.unsetEnv("HOME");
  r = sandbox.runProgram("/usr/bin/env", {});
  EXPECT_EQ(r.out.find("HOME="), std::string::npos) << r.out;
  ::unsetenv("PELKIN_TOKEN");
  ::unsetenv("HTTPS_PROXY");
}

TEST(Sandbox, CapturesOutputErrorAndStatusSeparately) {
  fake::Sandbox sandbox;
  auto r = sandbox.runProgram("/bin/sh", {"-c", "echo out; pwd; echo err >&2; read x; exit 3"});
  EXPECT_EQ(r.status, 3);  // `read` sees end of input at once: stdin is /dev/null
  // pwd shows the child starts in cwd().
  EXPECT_EQ(r.out, "out\n" + sandbox.cwd() + "\n");
  EXPECT_EQ(r.err, "err\n");

  // Both streams far beyond a pipe's buffer, so a runner reading one
  // stream at a time would deadlock.
  r = sandbox.runProgram("/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 200000u);

  // Death by SIGTERM reads as 128+15.
  EXPECT_EQ(sandbox.runProgram("/bin/sh", {"-c", "kill -TERM $$"}).status, 128 + 15);
  // A program that cannot be started yields 127.
  EXPECT_EQ(sandbox.runProgram("/nonexistent/program", {}).status, 127);
}

TEST(Sandbox, PassesOnNoOtherDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // inheritable, unlike the runner's own
  fake::Sandbox sandbox;
  // If fds[1] were inherited, the echo would succeed and "open" would print. With it closed, the
  // redirection fails and && skips the second echo.
  const auto r = sandbox.runProgram("/bin/sh", {"-c", "echo leak >&" + std::to_string(fds[1]) + " && echo open"});
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
}

// Below a TMPDIR that ends with "/" and is reached through a link (both as
// on macOS), the sandbox still names its directories by their real paths.
TEST(Sandbox, LivesAtARealPathWhateverTMPDIRLooksLike) {
  // The outer sandbox provides a directory for the real path and the link to it.
  fake::Sandbox outer;
  const std::string real = outer.root() + "/real", link = outer.root() + "/link";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, link);
  const char* saved = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string before = saved ? saved : "";
  ::setenv("TMPDIR", (link + "/").c_str(), 1);
  {
    fake::Sandbox sandbox;
    // rfind at 0 is a prefix test: the root must sit under the real directory, not the link.
    EXPECT_EQ(sandbox.root().rfind(real + "/pelkin-e2e-", 0), 0u) << sandbox.root();
    EXPECT_EQ(sandbox.runProgram("/bin/sh", {"-c", "pwd"}).out, sandbox.cwd() + "\n");
  }
  // Restores TMPDIR, or removes it if it was absent.
  if (saved) ::setenv("TMPDIR", before.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

TEST(Sandbox, KillsTheWholeGroupOnTimeout) {
  fake::Sandbox sandbox;
  const auto start = std::chrono::steady_clock::now();
  // The background sleep keeps the pipes open after the shell is gone; only
  // killing the process group ends it.
  auto r = sandbox.runProgram("/bin/sh", {"-c", "sleep 30 & sleep 30"}, 1);
  // Ten seconds allows for the longer timeout in the sanitizer build, while staying far below the
  // 30-second sleeps.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The group is killed with SIGKILL, so the status is 128+9.
  EXPECT_EQ(r.status, 128 + 9);
}

TEST(Sandbox, FileHelpersAndCleanup) {
  // Kept outside the scope to check the directory is gone once the destructor has run.
  std::string root;
  {
    fake::Sandbox sandbox;
    root = sandbox.root();
    EXPECT_EQ(sandbox.home(), root + "/home");
#if defined(__APPLE__)
    EXPECT_EQ(sandbox.configDir(), sandbox.home() + "/Library/Application Support");
#else
    EXPECT_EQ(sandbox.configDir(), sandbox.home() + "/.config");
#endif
    EXPECT_EQ(sandbox.configFile(), sandbox.configDir() + "/pelkin/config.json");

    // Creates the missing parent directory, which the next checks expect to get mode 0700.
    sandbox.writeFile(".data/f.json", "{}", 0600);
    EXPECT_EQ(sandbox.readFile(sandbox.home() + "/.data/f.json"), "{}");
    EXPECT_EQ(sandbox.fileMode(".data/f.json"), 0600);
    EXPECT_EQ(sandbox.fileMode(".data"), 0700);
    // Rewriting a read-only file must still succeed.
    sandbox.writeFile(".data/f.json", "{\"a\":1}", 0444);  // rewrite read-only
    sandbox.writeFile(".data/f.json", "x", 0664);
    EXPECT_EQ(sandbox.readFile(".data/f.json"), "x");
    EXPECT_EQ(sandbox.fileMode(".data/f.json"), 0664);

    EXPECT_FALSE(sandbox.exists(".pelkin.json"));
    EXPECT_EQ(sandbox.fileMode(".pelkin.json"), -1);
    // Reading an absent file throws rather than returning "".
    EXPECT_THROW(sandbox.readFile(".pelkin.json"), std::runtime_error);

    // A mode-0 file inside a mode-0 directory, which the destructor must still remove.
    sandbox.writeFile(sandbox.cwd() + "/locked/f", "", 0000);
    ::chmod((sandbox.cwd() + "/locked").c_str(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
