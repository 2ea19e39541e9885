// Memory while reading answers: whatever the platform sends, a run stays
// under its ceiling, and memory that cannot be had ends the command with one
// line and status 1: never a null or a raw print that says the answer was no
// JSON, never an abort.
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kGiB = size_t{1} << 30;

const char* const kOutOfMemory = "Error: out of memory\n";
const char* const kCeiling = "Error: the answer needs more memory than one run may use (4 GiB)\n";

// An address-space limit (ulimit -v, as a CI runner or a container may set
// one) is what makes memory run out here. macOS does not enforce one, and
// AddressSanitizer needs far more address space than any of these limits.
#if defined(__linux__) && !defined(PELKIN_SANITIZED)
#define PELKIN_ADDRESS_LIMITS 1

// Runs pelkin with at most `kib` KiB of address space.
fake::Result runWithAddressLimit(const fake::Sandbox& sb, size_t kib, const Args& args) {
  Args shellArgs = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"", PELKIN_BIN};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return sb.runProgram("/bin/sh", shellArgs, 120);
}
#endif

#if defined(PELKIN_ADDRESS_LIMITS)
TEST(Memory, AnAnswerThatCannotBeReadForWantOfMemoryEndsTheCommand) {
  // A valid answer of 128 MiB: its text fits under the limit, the parsed
  // document does not. Made once, and served by every route from that copy.
  std::string text = R"({"items":[)";
  const std::string item = R"({"id":"11111111-1111-1111-1111-111111111111","name":"acme","url":"https://h.example"},)";
  text.reserve(128 * kMiB + item.size() + 4);
  while (text.size() < 128 * kMiB) text += item;
  text += "{}]}";
  const auto answer = std::make_shared<const std::string>(std::move(text));
  struct Case {
    Args args;
    std::string target;
  };
  // Each once printed null or the raw answer with status 0. (Plain "orgs
  // get" prints the answer as it came without decoding it.)
  const std::vector<Case> cases = {
      {{"--json", "orgs", "list"}, "/api/v1/orgs"},
      {{"--json", "webhooks", "list"}, "/api/v1/webhooks"},
      {{"--json", "inventory", "list"}, "/api/v1/inventory/tools"},
      {{"webhooks", "list"}, "/api/v1/webhooks"},
      {{"inventory", "list"}, "/api/v1/inventory/tools"},
      {{"--json", "orgs", "get", "o1"}, "/api/v1/orgs/o1"},
  };
  fake::Session e;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    e.p.on("GET", c.target, fake::Reply{.status = 200, .sharedBody = answer});
    const fake::Result r = runWithAddressLimit(e.sb, kGiB / 1024, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes: " << r.out.substr(0, 200);
    EXPECT_EQ(r.err, kOutOfMemory);
  }
}

// Memory that runs out in the middle of a transfer: the answer's buffer
// cannot grow (a compressed answer) or the announced length cannot be
// reserved. Both once aborted through libcurl (status 134).
TEST(Memory, RunningOutDuringTheTransferEndsTheCommand) {
  fake::Session e;
  const std::string zeros = fake::gzippedZeros(900 * kMiB);
  for (const char* target : {"/api/v1/servers", "/api/v1/version"}) {
    e.p.on("GET", target, fake::Reply{200, zeros, {{"Content-Encoding", "gzip"}}});
  }
  fake::Result r = runWithAddressLimit(e.sb, 512 * 1024, {"servers"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kOutOfMemory);
  // status never fails: a failed request.
  r = runWithAddressLimit(e.sb, 512 * 1024, {"status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Server:  " + e.p.url() + "\nConfig:  " + e.sb.configFile() + "\nStatus:  offline (out of memory)\n");
  EXPECT_EQ(r.err, "");

  // A length announced far beyond the twelve bytes that come: only a hint.
  e.p.on("GET", "/api/v1/audit",
         fake::Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741823\r\n\r\n"
                            R"({"items":[]})"});
  r = runWithAddressLimit(e.sb, 256 * 1024, {"audit"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: read response: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}
#endif

// A megabyte on the wire that decodes to 900 MiB of small numbers: its
// document would take some twelve gigabytes. It is refused before the
// document's memory is taken.
TEST(Memory, AnAnswerWhoseDocumentWouldPassTheCeilingIsRefused) {
  fake::Session e;
  const std::string dense = fake::gzippedRun("[", "0,", 450 * kMiB, "0]");
  for (const char* target : {"/api/v1/users", "/api/v1/servers"}) {
    e.p.on("GET", target, fake::Reply{200, dense, {{"Content-Encoding", "gzip"}}});
  }
  for (const Args& args : {Args{"--json", "users", "list"}, Args{"servers"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const fake::Result r = e.sb.run(args, 240);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kCeiling);
#if !defined(PELKIN_SANITIZED)
    // The answer's text, and not much more.
    EXPECT_LT(r.peakBytes, 1200 * kMiB);
#endif
  }
}

// Many small records cost far more than their text: each of these two-byte
// elements becomes a record of nine fields. The list is refused once it
// would pass the ceiling, not built.
TEST(Memory, RecordsThatWouldPassTheCeilingAreRefused) {
  fake::Session e;
  e.p.on("GET", "/api/v1/service-accounts?organization_id=o1",
         fake::Reply{200, fake::gzippedRun(R"({"items":[)", "{},", 40 * kMiB, "{}]}"), {{"Content-Encoding", "gzip"}}});
  const fake::Result r = e.sb.run({"sa", "list", "--org", "o1"}, 240);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kCeiling);
#if !defined(PELKIN_SANITIZED)
  EXPECT_LT(r.peakBytes, size_t{4} * kGiB);
#endif
}

// An answer the parser's own buffers cannot have under the ceiling: the
// library hears "no memory" from its no-throw path, and the run still names
// the ceiling (it once said "out of memory" with gigabytes free). status
// shows it as a failed request and ends with 0.
TEST(Memory, TheCeilingIsNamedWhereTheParserMeetsIt) {
  fake::Session e;
  // Of 250 MiB of empty objects the records would fit; the parser's index,
  // tape and strings (some 14 bytes for each byte of text) do not.
  const std::string objects = fake::gzippedRun("[", "{},", 250 * kMiB / 3, "{}]");
  for (const char* target : {"/api/v1/servers", "/api/v1/version"}) {
    e.p.on("GET", target, fake::Reply{200, objects, {{"Content-Encoding", "gzip"}}});
  }
  fake::Result r = e.sb.run({"servers"}, 240);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kCeiling);

  r = e.sb.run({"status"}, 240);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Server:  " + e.p.url() + "\nConfig:  " + e.sb.configFile() +
                       "\nStatus:  offline (the answer needs more memory than one run may use (4 GiB))\n");
  EXPECT_EQ(r.err, "");
}

// The parser's index is counted once, whether the library allocates it
// through the program's allocation functions (linked in) or not (loaded on
// demand). 215 MiB of text, mostly blanks, needs some 3.1 GiB counted once
// and passes the ceiling when its index (4 bytes a byte) is counted twice.
TEST(Memory, TheParsersIndexIsCountedOnce) {
  fake::Session e;
  e.p.on("GET", "/api/v1/servers",
         fake::Reply{200, fake::gzippedRun("[", " ", 215 * kMiB, "]"), {{"Content-Encoding", "gzip"}}});
  const fake::Result r = e.sb.run({"servers"}, 240);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No servers deployed.\n");
  EXPECT_EQ(r.err, "");
}

// The ceiling met while an answer's buffer grows, with the document of an
// earlier answer held: deploy keeps the accepted server while it waits.
TEST(Memory, TheCeilingIsNamedWhereAnAnswersBufferMeetsIt) {
  fake::Session e;
  // Some 2.4 GiB held once decoded (the parser sizes its buffers by the
  // text, blanks included)...
  e.p.on("POST", "/api/v1/servers",
         fake::Reply{200, fake::gzippedRun(R"({"state":"Pending")", " ", 230 * kMiB, "}"),
                     {{"Content-Encoding", "gzip"}}});
  // ...leave no room for the next answer's buffer to grow much past 512 MiB.
  e.p.on("GET", "/api/v1/servers/ns/w",
         fake::Reply{200, fake::gzippedRun("{", " ", 640 * kMiB, "}"), {{"Content-Encoding", "gzip"}}});
  const fake::Result r = e.sb.run({"deploy", "w", "ns", "img", "--wait"}, 240);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Deploying w to ns...\n\u2713 Server accepted (state: Pending)\n  Waiting for Running");
  EXPECT_EQ(r.err, kCeiling);
}

}  // namespace
