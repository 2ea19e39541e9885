// submit: the word scan, reading plain manifests and bundles, the summary,
// the dry-run payload, and every answer the inventory can give.
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;
using nlohmann::json;

// Help text printed to stdout when the word scan ends in help or a usage error. Cases compare the
// whole output against it, so any change to the command's usage text must be copied here byte for
// byte.
const std::string kHelp =
    "pelkin submit <file> [flags]\n"
    "\n"
    "Hand a server you have built to the people who govern it.\n"
    "\n"
    "  <file>        a .mcpb bundle, or a server.json manifest\n"
    "\n"
    "  --dry-run,-n  show what would be sent, send nothing\n"
    "  --user NAME   record who submitted it\n"
    "\n"
    "\u26a0 SUBMITTING IS NOT DEPLOYING. This records that your server exists so your\n"
    "platform team can review it. It creates no route and deploys nothing \u2014 they\n"
    "decide whether and when it runs.\n"
    "\n"
    "Submitting the same server again is a revision: it updates the existing entry\n"
    "rather than creating a second one.\n";

// A remote-server manifest with credential-like members: apiKey at top level and token inside a
// header. Its name is padded with blanks, so the summary can show it trimmed while the raw copy
// keeps it as given, minus those members.
const std::string kRemote =
    R"({"name":" io.example/weather ","version":"1.0.0","description":"Weather <&>","apiKey":"k1",
        "remotes":[{"type":"streamable-http","url":"https://mcp.example.com/mcp",
                    "headers":[{"name":"Authorization","value":"Bearer {token}","token":"t1"}]}]})";

// A stdio package manifest whose secret environment variable carries both value and default. The
// raw copy must lose both, while isSecret, names and descriptions stay.
const std::string kStdio =
    R"({"name":"io.example/files","packages":[{"registryType":"npm","identifier":"@example/files",
        "version":"2.1.0","runtimeArguments":[{"type":"positional","value":"/data"}],
        "environmentVariables":[{"name":"FILES_TOKEN","isSecret":true,"value":"s3cr3t","default":"d"},
                                {"name":"FILES_ROOT","description":"root"}]}]})";

// Expected fallback for a blank --user: the login name of the running uid, or "" when the password
// database has no entry for it.
std::string accountName() {
  struct passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

// Reading at most 255 bytes into a zeroed 256-byte buffer keeps the result terminated even if the
// name is cut. "unknown-host" covers an empty result, mirroring what host_id is expected to hold.
std::string hostName() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf[0] != '\0' ? buf : "unknown-host";
}

// Expected host_os, chosen at compile time: "darwin" on Apple builds and "linux" on every other
// build.
const char* osName() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

// Finds the manifest corpus relative to the directory of this source file as __FILE__ names it, so
// the test does not depend on the working directory.
std::string corpusDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../corpus/manifests";
}

// Reads a file whole in binary mode, so manifest bytes reach the sandbox unchanged, including any
// odd line endings.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- ZIP archives made in the test ----------------------------------------
//
// Just enough of the format to build the bundles a developer might hand us
// and a few that are broken on purpose: stored entries, and deflated ones
// written with the fixed Huffman code (literals, and runs of one byte).

uint32_t crc32(const std::string& data, uint32_t crc = 0) {
  // Table-driven CRC-32, with the table built once on first call. The running value is inverted on
  // entry and exit, so passing an earlier result as crc continues the checksum: crc32(b, crc32(a))
  // equals crc32(a + b). WhatIsReadIsCapped relies on this to checksum 16 MiB without ever
  // building it.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Packs bits into bytes the way deflate expects, each byte filling from its least significant bit.
// bits() writes header fields low bit first, while code() writes Huffman codes high bit first;
// swapping them yields a stream no inflater accepts.
class BitWriter {
 public:
  void bits(uint32_t value, int n) {  // least significant bit first
    for (int i = 0; i < n; ++i) bit((value >> i) & 1);
  }
  void code(uint32_t code, int len) {  // Huffman codes go most significant bit first
    for (int i = len - 1; i >= 0; --i) bit((code >> i) & 1);
  }
  // Emits a partly filled last byte with its unused high bits left zero, which inflaters ignore
  // after the end-of-block code.
  std::string done() {
    if (n_ > 0) out_ += static_cast<char>(cur_);
    n_ = 0;
    return out_;
  }

 private:
  // Sets bit n_ of the pending byte and emits the byte once eight bits are in, restarting cur_ and
  // n_ at zero for the next one.
  void bit(uint32_t b) {
    cur_ |= static_cast<uint8_t>(b << n_);
    if (++n_ == 8) {
      out_ += static_cast<char>(cur_);
      cur_ = 0;
      n_ = 0;
    }
  }
  std::string out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

// Fixed Huffman literal codes: bytes 0–143 take 8-bit codes from 0x30 up, bytes 144–255 take 9-bit
// codes from 0x190 up. For example 'A' (65) becomes 0x71 in 8 bits, and byte 195 becomes 0x190 +
// 51 = 0x1C3 in 9 bits.
void literal(BitWriter& w, unsigned char c) {
  if (c < 144) w.code(0x30 + c, 8);
  else w.code(0x190 + (c - 144), 9);
}

// One fixed-Huffman block: `text`, then `repeats` copies of 258 times its
// last byte (length code 285, distance 1).
std::string deflate(const std::string& text, size_t repeats = 0) {
  BitWriter w;
  w.bits(1, 1);  // final block
  w.bits(1, 2);  // fixed Huffman codes
  // Every byte of text goes out as a literal; nothing is matched against earlier text.
  for (unsigned char c : text) literal(w, c);
  // Each repeat is length code 285 (length 258, no extra bits), whose fixed 8-bit code is 0xC5,
  // then distance code 0 in five bits for distance 1. The decoder copies the previous byte 258
  // times, so 13 bits yield 258 output bytes, which lets a tiny stream inflate enormously.
  for (size_t i = 0; i < repeats; ++i) {
    w.code(0xC0 + (285 - 280), 8);
    w.code(0, 5);
  }
  // Symbol 256 has the 7-bit all-zero fixed code. Without it the inflater would keep decoding the
  // padding as data.
  w.code(0, 7);  // end of block
  return w.done();
}

// One archive member as makeZip should write it. Defaults give a valid stored entry, and the later
// fields override what the headers claim, so tests build broken members by aggregate
// initialisation. For example {"manifest.json", top, false, "", 1} makes the CRC one too large.
struct ZipEntry {
  std::string name;
  std::string data;     // as read back
  bool deflated = false;
  // Only read when deflated is true; hand-built streams such as the size bomb go here.
  std::string stored = "";  // compressed bytes when deflated ("" means deflate(data))
  int64_t crcDelta = 0;    // added to the true CRC-32, to corrupt it
  // Any nonzero size also switches makeZip to using crc as given instead of computing it from
  // data, so the two must be set together.
  uint32_t size = 0;       // uncompressed size when data is not given whole (0: data.size())
  uint32_t crc = 0;        // CRC-32 when data is not given whole
  uint16_t method = 0;     // a compression method to claim instead (0: stored or deflated)
};

// Little-endian 16- and 32-bit fields, the byte order every ZIP header number uses.
std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); }

// Writes each entry as a local header followed by its bytes and collects a matching central
// directory record. It then appends the directory and the end record pointing at it. Counts and
// sizes are cast down to 16 and 32 bits.
std::string makeZip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    // Deflated entries use the given stored bytes when present, otherwise a fresh fixed-Huffman
    // deflate of data. Stored entries carry data verbatim.
    const std::string body = e.deflated ? (e.stored.empty() ? deflate(e.data) : e.stored) : e.data;
    // crcDelta is added after the choice, wrapping modulo 2^32, so it corrupts either the computed
    // CRC or the one supplied.
    const uint32_t crc = (e.size != 0 ? e.crc : crc32(e.data)) + static_cast<uint32_t>(e.crcDelta);
    const uint32_t size = e.size != 0 ? e.size : static_cast<uint32_t>(e.data.size());
    // In ZIP, method 8 is deflate and 0 is stored. A nonzero method field overrides both, as with
    // 97 for a method the reader refuses.
    const uint16_t method = e.method != 0 ? e.method : e.deflated ? 8 : 0;
    // Fields shared by the local and central headers: version needed 20, flags with the UTF-8 name
    // bit, the method, a fixed modification time and date, CRC, compressed size, uncompressed
    // size, name length and an empty extra field.
    const std::string common = le16(20) + le16(0x0800) + le16(method) + le16(0) + le16(0x21) + le32(crc) +
                               le32(static_cast<uint32_t>(body.size())) + le32(size) +
                               le16(static_cast<uint16_t>(e.name.size())) + le16(0);
    // Offset of this entry's local header, recorded so its central record can point back at it.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    out += le32(0x04034b50) + common + e.name + body;
    // A name ending in '/' gets the directory attribute in its central record, the way archivers
    // mark folders.
    const bool dir = !e.name.empty() && e.name.back() == '/';
    // A central record is version-made-by, then the shared fields, then zero comment length, disk
    // number and internal attributes, then the external attributes and the local header offset.
    central += le32(0x02014b50) + le16(20) + common + le16(0) + le16(0) + le16(0) + le32(dir ? 0x10 : 0) +
               le32(offset) + e.name;
  }
  // The end record needs the directory's offset and size. Both disk numbers are zero, the entry
  // count appears twice, and there is no archive comment.
  const uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out += central;
  out += le32(0x06054b50) + le16(0) + le16(0) + le16(static_cast<uint16_t>(entries.size())) +
         le16(static_cast<uint16_t>(entries.size())) + le32(static_cast<uint32_t>(central.size())) + le32(cdOffset) +
         le16(0);
  return out;
}

// The payload a dry run printed, with the values that change from run to
// run checked and replaced by placeholders.
std::string stablePayload(const std::string& out) {
  // Everything after this marker is the JSON payload. A missing marker fails the test and returns
  // "", so the caller's comparison fails instead of the parse throwing.
  const std::string marker = "\n--dry-run: not sent. Payload:\n";
  size_t at = out.find(marker);
  EXPECT_NE(at, std::string::npos) << out;
  if (at == std::string::npos) return "";
  std::string payload = out.substr(at + marker.size());
  json doc = json::parse(payload);
  const std::string collected = doc["agent"]["collected_at"];
  const std::string observed = doc["observations"][0]["observed_at"];
  const std::string id = doc["observations"][0]["observation_id"];
  // Timestamps must be UTC with whole seconds and an optional fraction of up to nine digits that
  // does not end in zero. A fraction like .5 matches; .50 does not.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)");
  EXPECT_TRUE(std::regex_match(collected, rfc3339)) << collected;
  EXPECT_TRUE(std::regex_match(observed, rfc3339)) << observed;
  // Observation ids must be exactly 33 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{33}"))) << id;
  // Replaces the first quoted occurrence of each value; the quotes stop a match inside some longer
  // string. If collected_at and observed_at are equal, the first call takes agent's slot, which
  // comes earlier in the output, and the second call finds the observation's.
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t p = payload.find("\"" + from + "\"");
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) payload.replace(p, from.size() + 2, "\"" + to + "\"");
  };
  replace(collected, "<collected>");
  replace(observed, "<observed>");
  replace(id, "<id>");
  return payload;
}

// ---- the word scan ------------------------------------------------------------

TEST(Submit, WordScanAndHelp) {
  // e.sb is the sandbox the command runs in, and e.p is the fake platform that answers and records
  // requests.
  Env e;
  e.sb.writeFile("server.json", kRemote);
  const std::string file = e.sb.path("server.json");
  // Each case gives the words after "submit". When out is "*", only the dry run's first line and
  // marker are checked, since its payload changes from run to run.
  struct Case {
    Args words;  // after "submit"
    int status;
    std::string out;  // "" when it is the help text; "*" when it is the dry run's
    std::string err;
  };
  // Usage errors exit 2 with the help text; a file that cannot be read exits 1. The scan stops at
  // whichever comes first, help or an unknown flag: "--help" before "-x" gives status 0, but "-x"
  // before "-h" reports the flag.
  const std::vector<Case> cases = {
      {{"-h"}, 0, kHelp, ""},
      {{"--dry-run", "--help", "-x"}, 0, kHelp, ""},
      {{}, 2, kHelp, ""},
      {{"--dry-run"}, 2, kHelp, ""},
      {{file, ""}, 2, kHelp, ""},  // a trailing empty word replaces the file
      {{"-x", "-h"}, 2, kHelp, "unknown flag: -x\n"},
      {{file, "-"}, 2, kHelp, "unknown flag: -\n"},
      {{"--user=bob", file}, 2, kHelp, "unknown flag: --user=bob\n"},
      {{"--dry-run", "missing.json"}, 1, "", "cannot read missing.json: no such file or directory\n"},
      {{"--dry-run", "nofile.json", file}, 0, "*", ""},  // the second file wins
      {{file, "-n", "--user"}, 0, "*", ""},               // a final --user is ignored
  };
  // Prepends "submit" to each case's words, since the fake runs the whole command line.
  for (const Case& c : cases) {
    Args args = {"submit"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const fake::Result r = e.run(args);
    // Labels every failure with the case's words, because cases share one loop.
    const std::string shown = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    if (c.out == "*") {
      EXPECT_EQ(r.out.rfind("submitting io.example/weather\n", 0), 0u) << shown << r.out;
      EXPECT_NE(r.out.find("--dry-run: not sent."), std::string::npos) << shown;
    } else {
      EXPECT_EQ(r.out, c.out) << shown;
    }
  }
  // No case reached the platform: each stopped at usage, failed reading, or was a dry run.
  EXPECT_EQ(e.p.requestCount(), 0u);

  // "--user" takes the next word whatever it is: here "--dry-run", so the
  // observation is sent.
  e.p.json("POST", "/api/v1/inventory/observations", 200, R"({"request_id":"r1","rejected":[]})");
  fake::Result r = e.run({"submit", file, "--user", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  claimed as  --dry-run (unverified)\n"), std::string::npos) << r.out;
  ASSERT_EQ(e.p.requestCount(), 1u);
  // The word --user consumed appears verbatim as claimed_user in the sent payload.
  EXPECT_EQ(json::parse(e.p.last().body)["agent"]["claimed_user"], "--dry-run");

  // A blank --user falls back to the account's name.
  r = e.run({"submit", "-n", "--user", "  ", file});
  EXPECT_NE(r.out.find("  claimed as  " + accountName() + " (unverified)\n"), std::string::npos) << r.out;
}

// ---- the dry run ----------------------------------------------------------------

TEST(Submit, DryRunOfARemoteServer) {
  fake::Sandbox sb;  // no configuration at all: a dry run needs none
  sb.writeFile("server.json", kRemote);
  // Surrounding blanks are trimmed from the client name, for both the via line and agent_version.
  sb.setEnv("PELKIN_CLIENT", "  vscode-ext/1.2 ");
  // The --user value is trimmed the same way before it is shown and sent.
  const fake::Result r = sb.run({"submit", "--dry-run", "--user", " alice ", sb.path("server.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The summary trims the name and reports http for the streamable-http remote. It counts 4
  // top-level fields because apiKey is dropped from the five given.
  const std::string summary =
      "submitting io.example/weather\n"
      "  transport   http\n"
      "  via         vscode-ext/1.2\n"
      "  claimed as  alice (unverified)\n"
      "  endpoint    https://mcp.example.com/mcp\n"
      "  manifest    carried through (4 top-level field(s), credential-ish values removed)\n"
      "\n--dry-run: not sent. Payload:\n";
  EXPECT_EQ(r.out.substr(0, summary.size()), summary);
  EXPECT_EQ(stablePayload(r.out), R"({
  "agent": {
    "agent_id": "pelkin",
    "agent_version": "vscode-ext/1.2",
    "host_id": ")" + hostName() + R"(",
    "host_os": ")" + osName() + R"(",
    "claimed_user": "alice",
    "collected_at": "<collected>"
  },
  "observations": [
    {
      "observation_id": "<id>",
      "source_kind": "ide_submission",
      "source_path": "server.json",
      "observed_at": "<observed>",
      "server": {
        "declared_name": "io.example/weather",
        "transport": "http",
        "endpoint_url": "https://mcp.example.com/mcp"
      },
      "raw": {
        "description": "Weather \u003c\u0026\u003e",
        "name": " io.example/weather ",
        "remotes": [
          {
            "headers": [
              {
                "name": "Authorization",
                "value": "Bearer {token}"
              }
            ],
            "type": "streamable-http",
            "url": "https://mcp.example.com/mcp"
          }
        ],
        "version": "1.0.0"
      }
    }
  ]
}
)");
}

TEST(Submit, DryRunOfAStdioPackage) {
  fake::Sandbox sb;
  sb.writeFile("server.json", kStdio);
  // Flags may follow the file; -n here is the short form of --dry-run.
  const fake::Result r = sb.run({"submit", sb.path("server.json"), "-n", "--user", "bob"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With no PELKIN_CLIENT, via falls back to "pelkin". Environment names appear in manifest order.
  // Two notes appear, one for the stdio transport and one because npm is not an OCI registry type.
  const std::string summary =
      "submitting io.example/files\n"
      "  transport   stdio\n"
      "  via         pelkin\n"
      "  claimed as  bob (unverified)\n"
      "  package     npm/@example/files 2.1.0\n"
      "  manifest    carried through (2 top-level field(s), credential-ish values removed)\n"
      "  env (names) FILES_TOKEN, FILES_ROOT\n"
      "  note: transport is stdio: recorded for visibility, but Velmora does not deploy stdio servers. To make it "
      "deployable, expose it over streamable-http or sse.\n"
      "  note: registry type \"npm\" is not an OCI image: Velmora has nothing to run as a pod. Recorded, not "
      "deployable.\n"
      "\n--dry-run: not sent. Payload:\n";
  EXPECT_EQ(r.out.substr(0, summary.size()), summary);
  // server takes args from positional runtime arguments and env_keys from the variable names. Its
  // package object is mapped from registryType, identifier and version. raw keeps isSecret and
  // description but loses value and default.
  EXPECT_EQ(stablePayload(r.out), R"({
  "agent": {
    "agent_id": "pelkin",
    "agent_version": "pelkin",
    "host_id": ")" + hostName() + R"(",
    "host_os": ")" + osName() + R"(",
    "claimed_user": "bob",
    "collected_at": "<collected>"
  },
  "observations": [
    {
      "observation_id": "<id>",
      "source_kind": "ide_submission",
      "source_path": "server.json",
      "observed_at": "<observed>",
      "server": {
        "declared_name": "io.example/files",
        "transport": "stdio",
        "args": [
          "/data"
        ],
        "env_keys": [
          "FILES_TOKEN",
          "FILES_ROOT"
        ],
        "package": {
          "ecosystem": "npm",
          "name": "@example/files",
          "version_spec": "2.1.0"
        }
      },
      "raw": {
        "name": "io.example/files",
        "packages": [
          {
            "environmentVariables": [
              {
                "isSecret": true,
                "name": "FILES_TOKEN"
              },
              {
                "description": "root",
                "name": "FILES_ROOT"
              }
            ],
            "identifier": "@example/files",
            "registryType": "npm",
            "runtimeArguments": [
              {
                "type": "positional",
                "value": "/data"
              }
            ],
            "version": "2.1.0"
          }
        ]
      }
    }
  ]
}
)");
}

TEST(Submit, SummaryEdgesAndClientName) {
  fake::Sandbox sb;
  // No version: the package line ends in a blank; a control character in a
  // name is shown escaped, while the payload keeps it exact.
  sb.writeFile("s.json", R"({"name":"evil\u001b[2J","packages":[{"registry_type":"oci","identifier":"img"}]})");
  // 31 ASCII bytes, then the two bytes of é, then more. A 32-byte cut lands inside é, and the
  // dangling byte becomes U+FFFD in the payload instead of a broken sequence.
  sb.setEnv("PELKIN_CLIENT", std::string(31, 'c') + "\xC3\xA9" + "tail");  // the cut splits é
  fake::Result r = sb.run({"submit", "-n", sb.path("s.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("submitting evil\\x1b[2J\n", 0), 0u) << r.out;
  // snake_case registry_type is read like registryType. With no version, the line still ends with
  // the blank that would separate it.
  EXPECT_NE(r.out.find("  package     oci/img \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("declared_name": "evil\u001b[2J")"), std::string::npos);
  EXPECT_NE(r.out.find("\"agent_version\": \"" + std::string(31, 'c') + "\\ufffd\""), std::string::npos) << r.out;
  // Without a version, version_spec is left out of the payload rather than sent empty.
  EXPECT_EQ(r.out.find("version_spec"), std::string::npos);

  // A client name of only blanks and tabs falls back to "pelkin".
  sb.setEnv("PELKIN_CLIENT", " \t ");
  r = sb.run({"submit", "-n", sb.path("s.json")});
  EXPECT_NE(r.out.find("  via         pelkin\n"), std::string::npos);
  // A 40-character client name is cut to its first 32.
  sb.setEnv("PELKIN_CLIENT", std::string(40, 'x'));
  r = sb.run({"submit", "-n", sb.path("s.json")});
  EXPECT_NE(r.out.find("  via         " + std::string(32, 'x') + "\n"), std::string::npos);
}

// ---- failures before anything is printed ---------------------------------------

TEST(Submit, ManifestFailuresPrintOnlyTheError) {
  Env e;
  // Refusal for a manifest with neither remotes nor packages, shared by one case below.
  const std::string none = "manifest describes neither a remote endpoint nor a package \u2014 nothing to record. A "
                           "docs-only server.json cannot be submitted.";
  // An empty err means the message comes from the JSON reader, so only its fixed prefix is
  // checked.
  struct Case {
    std::string content;
    std::string err;
  };
  const std::vector<Case> cases = {
      {R"({"name":"  "})", "manifest has no name \u2014 cannot submit an unnamed server"},
      {R"({"name":"\u2028 \u2029"})", "manifest has no name \u2014 cannot submit an unnamed server"},
      {"null", "manifest has no name \u2014 cannot submit an unnamed server"},
      {R"({"name":"docs","description":"only docs"})", none},
      {R"({"name":"p","packages":[{"identifier":"x","transport":{"type":"http"}}]})",
       "package declares http transport but no url \u2014 nothing could reach this server"},
      {R"({"name":"p","packages":[{"transport":"stdio"}]})",
       "manifest is not valid JSON: json: cannot decode string into field \"transport\" of type object"},
      {"\xEF\xBB\xBF{\"name\":\"bom\"}", ""},  // any reader's message
      {R"({"name":"a"} x)", ""},
      {"", ""},
  };
  // Every failure exits 1 and prints nothing on stdout, because validation comes before the
  // summary. The message follows a blank line on stderr.
  for (const Case& c : cases) {
    e.sb.writeFile("m.json", c.content);
    const fake::Result r = e.run({"submit", e.sb.path("m.json")});
    EXPECT_EQ(r.status, 1) << c.content;
    EXPECT_EQ(r.out, "") << c.content;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, "\n" + c.err + "\n") << c.content;
    } else {
      EXPECT_EQ(r.err.rfind("\nmanifest is not valid JSON: ", 0), 0u) << r.err;
    }
  }
  // A directory: its status reads, the file does not.
  fake::Result r = e.run({"submit", e.sb.home()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  // No manifest failure reached the platform.
  EXPECT_EQ(e.p.requestCount(), 0u);
}

// ---- bundles -------------------------------------------------------------------------

TEST(Submit, BundlesAreReadInPlace) {
  Env e;
  const std::string top = R"({"name":"top","remotes":[{"url":"https://top"}]})";
  const std::string nested = R"({"name":"nested","remotes":[{"url":"https://nested"}]})";
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    std::string firstLine;  // on stdout, for a success
    std::string err;        // on stderr, for a failure ("" for success)
  };
  // The first entry whose last path part is manifest.json, ignoring case, wins at any depth, even
  // when it is a directory entry. Suffixes .mcpb and .zip mark a bundle in any case, but only as
  // the last suffix. Each broken archive maps to its own message.
  const std::vector<Case> cases = {
      {"nested manifest listed first wins", "b.mcpb",
       makeZip({{"icon.png", "PNG"}, {"server/Manifest.JSON", nested, true}, {"manifest.json", top}}),
       "submitting nested\n", ""},
      {"a name in capitals matches; suffix in capitals", "B.MCPB", makeZip({{"MANIFEST.JSON", top, true}}),
       "submitting top\n", ""},
      {"a .zip suffix under another", "b.json.ZIP", makeZip({{"x/manifest.json", top}}), "submitting top\n", ""},
      {"a directory entry matches and yields no bytes", "b.mcpb",
       makeZip({{"manifest.json/", ""}, {"manifest.json", top}}), "",
       "\nmanifest is not valid JSON: "},
      {"no manifest", "b.mcpb", makeZip({{"server.json", top}, {"manifest.json.bak", top}}), "",
       "\nno manifest.json found inside b.mcpb\n"},
      {"not a ZIP archive", "b.mcpb", top, "", "\ncould not open b.mcpb as a bundle: not a zip archive\n"},
      {"an entry the reader cannot open", "b.mcpb", makeZip({{"manifest.json", top, false, "", 0, 0, 0, 97}}), "",
       "\ncould not read manifest.json inside the bundle: compression method not supported\n"},
      {"a corrupt CRC-32", "b.mcpb", makeZip({{"manifest.json", top, false, "", 1}}), "",
       "\nread manifest.json: CRC error\n"},
      {"corrupt compressed data", "b.mcpb", makeZip({{"manifest.json", top, true, std::string("\xff\xff\xff\xff", 4)}}),
       "", "\nread manifest.json: "},
      {"a bundle suffix that is not last is a plain file", "b.mcpb.bak", makeZip({{"manifest.json", top}}), "",
       "\nmanifest is not valid JSON: "},
  };
  // The sandbox is reused, and each case overwrites its file. source_path is the file name as
  // given here, never the entry inside the bundle.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.sb.writeFile(c.file, c.bytes);
    const fake::Result r = e.run({"submit", "-n", e.sb.path(c.file)});
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.rfind(c.firstLine, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("\"source_path\": \"" + c.file + "\""), std::string::npos);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    }
  }
}

TEST(Submit, WhatIsReadIsCapped) {
  Env e;
  // A 100 KB entry that inflates past 16 MiB.
  const size_t repeats = (16u << 20) / 258 + 2;
  // The single literal zero gives the distance-1 copies a byte to repeat.
  std::string zeros(1, '\0');
  // The CRC is chained over the leading byte and every run, so the headers carry the true checksum
  // and only the size cap can stop the read.
  uint32_t crc = crc32(zeros);
  const std::string run(258, '\0');
  for (size_t i = 0; i < repeats; ++i) crc = crc32(run, crc);
  // Name, one zero byte as data, deflated, and the hand-built stream as its stored bytes. The size
  // and crc set below override the ones data would give.
  ZipEntry bomb{"manifest.json", zeros, true, deflate(zeros, repeats)};
  bomb.size = static_cast<uint32_t>(1 + 258 * repeats);
  bomb.crc = crc;
  const std::string zip = makeZip({bomb});
  // Guards that the bomb really stays small, so the cap, not the file size, is what is tested.
  ASSERT_LT(zip.size(), 200000u);
  e.sb.writeFile("bomb.mcpb", zip);

  fake::Result r = e.run({"submit", e.sb.path("bomb.mcpb")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The oversized entry is refused with exit 1, before any summary is printed.
  EXPECT_EQ(r.err, "\nread manifest.json inside bomb.mcpb: larger than 16 MiB, more than any manifest holds\n");

  EXPECT_EQ(e.p.requestCount(), 0u);

  // A large manifest below the cap is still read.
  e.sb.writeFile("big.json", R"({"name":"big","remotes":[{"url":"https://x"}],"pad":")" +
                                 std::string(8u << 20, 'p') + "\"}");
  r = e.run({"submit", "-n", e.sb.path("big.json")});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Every member name the scrub must remove, at any depth of `v`.
void collectForbidden(const json& v, bool inEnv, std::vector<std::string>& found) {
  static const std::set<std::string> sensitive = {"password",   "secret",        "token",         "apikey",
                                                  "api_key",    "credential",    "credentials",   "authorization",
                                                  "client_secret", "clientsecret", "private_key", "privatekey"};
  if (v.is_array()) {
    for (const json& e : v) collectForbidden(e, inEnv, found);
  } else if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      std::string lower;
      // The cast to unsigned char keeps tolower defined for bytes above 127.
      for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (sensitive.count(lower) || (inEnv && (lower == "value" || lower == "default"))) found.push_back(key);
      // Matches lowercased camelCase and snake_case spellings of both the long and the short form.
      const bool env = inEnv || lower.find("environmentvariable") != std::string::npos ||
                       lower.find("environment_variable") != std::string::npos ||
                       lower.find("envvar") != std::string::npos || lower.find("env_var") != std::string::npos;
      collectForbidden(value, env, found);
    }
  }
}

// ---- the corpus of real manifests ---------------------------------------------------

TEST(Submit, EveryCorpusManifestPlainAndBundled) {
  // What each real manifest classifies as: its transport line, or the
  // refusal the rules call for.
  const std::string none = "!manifest describes neither a remote endpoint nor a package";
  // A value starting with '!' means the run must fail with stderr starting with that message.
  // Other values are searched for in stdout, and some are line fragments without a newline.
  const std::map<std::string, std::string> want = {
      {"augments-mcp-server.json", "  transport   http\n"},
      {"browserbase-mcp.json", "  transport   stdio\n"},
      {"exa-mcp-server.json", "  transport   sse\n"},
      {"fmp-mcp-server.json", "  transport   http\n"},
      {"github-mcp-server.json", "  package     oci/ghcr.io/github/github-mcp-server:${VERSION}"},
      {"grafana-mcp.json", "  package     oci/docker.io/grafana/mcp-grafana $VERSION\n"},
      {"mcpb-hello-world-node.json", none},
      {"mcpb-motherduck.json", none},
      {"neon-mcp.json", "  transport   http\n"},
      {"polymarket-mcp.json", "  package     pypi/0xchron-polymarket-mcp 0.1.0\n"},
      {"redis-mcp.json", "  package     pypi/redis-mcp-server 0.3.5\n"},
      {"reg-buywhere-http-no-url.json", "!package declares http transport but no url"},
      {"reg-decisionrules-sse.json", "  transport   sse\n"},
      {"reg-dividen-transport-type.json", "  transport   http\n"},
      {"reg-example-minimal.json", none},
      {"reg-example-with-package.json", "  package     npm/@modelcontextprotocol/server-weather 1.0.0\n"},
      {"reg-example-with-remote.json", "  transport   http\n"},
      {"reg-mcp-ssh-tool.json", "  package     npm/mcp-ssh-tool latest\n"},
      {"reg-publisher-draft-remote.json", "  transport   http\n"},
      {"reg-publisher-template.json", "  note: registry type \"\" is not an OCI image"},
      {"reg-safeagent-snake.json", "  package     pypi/safeagent-exec-guard 0.1.14\n"},
      {"synapse-layer.json", "  transport   http\n"},
      {"terraform-mcp-server.json", "  transport   stdio\n"},
      {"time-mcp-nuget.json", "  package     nuget/TimeMcpServer {{VERSION}}\n"},
  };
  // The set of .json files in the corpus must equal want's keys exactly, so adding or removing a
  // corpus file needs a matching entry here.
  std::set<std::string> seen;
  DIR* dir = opendir(corpusDir().c_str());
  ASSERT_NE(dir, nullptr) << corpusDir();
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    // The size check skips a file named only ".json".
    if (name.size() > 5 && name.substr(name.size() - 5) == ".json") seen.insert(name);
  }
  closedir(dir);
  std::set<std::string> expected;
  for (const auto& [name, line] : want) expected.insert(name);
  EXPECT_EQ(seen, expected);

  // A sandbox with no configuration is enough, since every run here is dry.
  fake::Sandbox sb;
  for (const auto& [name, line] : want) {
    const std::string bytes = readAll(corpusDir() + "/" + name);
    sb.writeFile("server.json", bytes);
    // The bundle puts a README before a deflated manifest.json, so reading must pass over a
    // non-manifest entry and inflate.
    sb.writeFile("bundle.mcpb", makeZip({{"README.md", "# hi"}, {"manifest.json", bytes, true}}));
    for (const std::string& file : {std::string("server.json"), std::string("bundle.mcpb")}) {
      SCOPED_TRACE(name + " as " + file);
      const fake::Result r = sb.run({"submit", "--dry-run", sb.path(file)});
      if (line[0] == '!') {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("\n" + line.substr(1), 0), 0u) << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
      // The payload reads back, and the raw copy holds every top-level member
      // but the credential words.
      const std::string payload = r.out.substr(r.out.find("Payload:\n") + 9);
      const json sent = json::parse(payload);
      const json original = json::parse(bytes);
      // The scrub can only drop top-level members, so raw never has more than the original.
      EXPECT_LE(sent["observations"][0]["raw"].size(), original.size());
      // The name passes through raw unchanged, untrimmed.
      EXPECT_EQ(sent["observations"][0]["raw"]["name"], original["name"]);
      std::vector<std::string> found;
      collectForbidden(sent["observations"][0]["raw"], false, found);
      EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    }
  }
}

// ---- the post ---------------------------------------------------------------------------

TEST(Submit, TheRawCopySentHoldsNoCredential) {
  Env e;
  // A 202 carrying accepted_count is also treated as accepted.
  e.p.json("POST", "/api/v1/inventory/observations", 202, R"({"accepted_count":1,"request_id":"req-9"})");
  // Credential names appear in mixed case and deep in arrays, and environment containers appear in
  // camelCase, snake_case and short form. value also occurs outside them, in a header, where it
  // must survive.
  const std::string manifest = R"({"name":"s","Token":"t","remotes":[{"url":"https://x",
      "headers":[{"name":"X","value":"kept","Authorization":"Bearer a"}]}],
      "deep":{"a":[{"b":{"c":[{"PASSWORD":"p","private_key":"k","keep":1}]}}]},
      "packages":[{"identifier":"p","environmentVariables":[{"name":"A","value":"v","Default":"d",
        "choices":[{"value":"c"}]}],"environment_variables":[{"name":"B","value":1}]}],
      "ENV_VARS":{"DEFAULT":2},"credentials":{"nested":{"apiKey":1}},"client_secret":"c","secret":"s",
      "api_key":"k","apikey":"k","credential":"c","clientSecret":"c","privateKey":"k"})";
  e.sb.writeFile("server.json", manifest);
  const fake::Result r = e.run({"submit", e.sb.path("server.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(e.p.requestCount(), 1u);
  const fake::Request req = e.p.last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v1/inventory/observations");
  // The real post carries a bearer Authorization header, which the dry run never needs.
  EXPECT_EQ(req.header("Authorization"), "Bearer t");
  // The sent body is compact JSON, unlike the indented dry-run print.
  EXPECT_EQ(req.body.find('\n'), std::string::npos);  // compact
  const json body = json::parse(req.body);
  const json& raw = body["observations"][0]["raw"];
  std::vector<std::string> found;
  collectForbidden(raw, false, found);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  // Only named members are removed: the header value and a sibling of the removed keys deep in the
  // tree remain.
  EXPECT_EQ(raw["remotes"][0]["headers"][0]["value"], "kept");
  EXPECT_EQ(raw["deep"]["a"][0]["b"]["c"][0]["keep"], 1);
  EXPECT_NE(r.out.find("\nsubmitted (request req-9)\n"), std::string::npos) << r.out;
}

TEST(Submit, EveryAnswerOfThePost) {
  // Hint shown when a 500's error says writes are not enabled, matched regardless of case.
  const std::string notEnabled =
      "developer submissions are not enabled on this install \u2014 ask your administrator to check the corvanex "
      "minted its inventory write credential at startup";
  const std::string accepted =
      "\nsubmitted (request %s)\nIt is now visible to your platform team for review.\n"
      "\u26a0 This does NOT deploy it \u2014 they decide whether and when.\n";
  // Puts a request id in place of %s in the accepted message, which fills the whole stdout tail.
  auto acceptedFor = [&](const std::string& id) {
    std::string s = accepted;
    return s.replace(s.find("%s"), 2, id);
  };
  struct Case {
    int status;
    std::string answer;
    int exit;
    std::string outTail;  // after the summary
    std::string err;
  };
  // request_id is matched regardless of case, and a body that is not JSON or has a non-string id
  // still counts as accepted with an empty id. A non-empty rejected list exits 1 and prints each
  // reason with control bytes escaped. 401 and 403 ask for login. Any other body is trimmed after
  // "unexpected <status>:", and the explicit length 11 keeps the NUL inside.
  const std::vector<Case> cases = {
      {200, R"({"accepted_count":1,"rejected":[],"request_id":"r-1"})", 0, acceptedFor("r-1"), ""},
      {202, R"({"REQUEST_ID":"r-2"})", 0, acceptedFor("r-2"), ""},
      {200, "not json", 0, acceptedFor(""), ""},
      {200, R"({"request_id":5,"rejected":"no"})", 0, acceptedFor(""), ""},
      {200, R"({"request_id":"r-3","rejected":[{"observation_id":"o","reason":"duplicate"},{"reason":"bad\u001b[1m"}]})",
       1, "\nREJECTED: duplicate\n\nREJECTED: bad\\x1b[1m\n", "\nsubmission was not recorded\n"},
      {401, R"({"error":"no"})", 1, "", "\nnot authorized to submit \u2014 run: pelkin login\n"},
      {403, "", 1, "", "\nnot authorized to submit \u2014 run: pelkin login\n"},
      {500, R"({"error":"Inventory Writes NOT ENABLED"})", 1, "", "\n" + notEnabled + "\n"},
      {500, "  database down \n", 1, "", "\nserver error: database down\n"},
      {201, " {\"ok\":true}\n", 1, "", "\nunexpected 201: {\"ok\":true}\n"},
      {400, R"({"error":"bad"})", 1, "", "\nunexpected 400: {\"error\":\"bad\"}\n"},
      {404, "", 1, "", "\nunexpected 404: \n"},
      {404, std::string(" gone\0here ", 11), 1, "", "\nunexpected 404: gone\\x00here\n"},
      {503, "overloaded", 1, "", "\nunexpected 503: overloaded\n"},
  };
  Env e;
  e.sb.writeFile("server.json", kRemote);
  const std::string summaryEnd = "credential-ish values removed)\n";
  // The same session is reused, and each case registers its own answer before running.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.answer);
    e.p.json("POST", "/api/v1/inventory/observations", c.status, c.answer);
    const fake::Result r = e.run({"submit", e.sb.path("server.json")});
    EXPECT_EQ(r.status, c.exit);
    EXPECT_EQ(r.err, c.err);
    // Only the text after the summary's last line is compared, since the summary is the same in
    // every case.
    size_t at = r.out.find(summaryEnd);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + summaryEnd.size()), c.outTail);
  }

  // Sent to a sign-in page, the post is not followed there as a GET, whose
  // answer would read as accepted.
  e.p.on("POST", "/api/v1/inventory/observations", fake::Reply{302, "", {{"Location", "/signin"}}});
  e.p.json("GET", "/signin", 200, R"({"request_id":"not-this"})");
  // Clearing first makes the count measure only this run.
  e.p.clearRequests();
  fake::Result moved = e.run({"submit", e.sb.path("server.json")});
  EXPECT_EQ(moved.status, 1);
  EXPECT_EQ(moved.out.find("submitted"), std::string::npos) << moved.out;
  EXPECT_EQ(moved.err, "\nunexpected 302: \n");
  // Exactly one request was made: the redirect was reported, not followed.
  EXPECT_EQ(e.p.requestCount(), 1u);

  // Nothing configured: the pipeline's own error, wrapped, after the summary.
  fake::Sandbox bare;
  bare.writeFile("server.json", kRemote);
  fake::Result r = bare.run({"submit", bare.path("server.json")});
  EXPECT_EQ(r.status, 1);
  // The summary is still printed before the error, because the check happens after it.
  EXPECT_EQ(r.out.rfind("submitting io.example/weather\n", 0), 0u);
  EXPECT_EQ(r.err,
            "\ncould not reach Velmora: not configured \u2014 run: pelkin login <server-url> <username> <password>\n");

  // Nobody listening.
  bare.setEnv("PELKIN_SERVER", fake::refusedURL());
  r = bare.run({"submit", bare.path("server.json")});
  EXPECT_EQ(r.status, 1);
  // Only the prefix is fixed, because the rest is the system's connection error.
  EXPECT_EQ(r.err.rfind("\ncould not reach Velmora: connection failed: ", 0), 0u) << r.err;
}

}  // namespace
