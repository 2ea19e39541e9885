// Decoding a manifest and deciding how the platform would reach its server.
#include "submission/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelkin {
namespace {

using Strings = std::vector<std::string>;

// Records any failure together with the text, and returns whatever decodeManifest left in m either
// way.
manifest decoded(const std::string& text) {
  manifest m;
  std::string err;
  EXPECT_TRUE(decodeManifest(text, m, err)) << err << " in " << text;
  return m;
}

// Compact encoding lets each case compare one JSON line. Empty fields such as endpoint_url or
// version_spec are left out, while an empty ecosystem is still written.
std::string encoded(const obsServer& s) {
  std::string out, err;
  EXPECT_TRUE(encodeJSON(toJson(s), -1, out, err)) << err;
  return out;
}

// classify must produce this note word for word for a server reached over stdio.
const std::string kStdioNote =
    "transport is stdio: recorded for visibility, but Velmora does not deploy stdio servers. To make it deployable, "
    "expose it over streamable-http or sse.";
// Takes the registry type already wrapped in quotes, so an empty type shows as two quote marks.
std::string ociNote(const std::string& quoted) {
  return "registry type " + quoted + " is not an OCI image: Velmora has nothing to run as a pod. Recorded, not "
         "deployable.";
}

TEST(NormalizeTransport, MapsKnownNamesOnly) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Names are trimmed and lowercased, and all three streamable spellings map to http. An unknown
  // name, or one with an inner space, gives an empty string.
  for (const Case& c : std::initializer_list<Case>{
           {"sse", "sse"},
           {" SSE\t", "sse"},
           {"http", "http"},
           {"streamableHttp", "http"},
           {"streamable-http", "http"},
           {"STREAMABLE_HTTP", "http"},
           {"stdio", "stdio"},
           {"Stdio ", "stdio"},
           {"websocket", ""},
           {"streamable http", ""},
           {"", ""},
       }) {
    EXPECT_EQ(normalizeTransport(c.in), c.want) << c.in;
  }
}

TEST(Classify, OutcomesAndNotes) {
  struct Case {
    const char* name;
    std::string manifest;
    // refusal stays empty for a case that must be accepted, and the loop branches on that.
    std::string server;  // the record's JSON, or "" when refused
    Strings notes;
    std::string refusal = "";
  };
  const std::string noName = "manifest has no name \u2014 cannot submit an unnamed server";
  const std::string nothing =
      "manifest describes neither a remote endpoint nor a package \u2014 nothing to record. A docs-only server.json "
      "cannot be submitted.";
  // The cases fix the order of decisions. A name that trims to blank refuses first. Then the first
  // remote with a non-blank URL wins over any package, with unknown remote types read as http.
  // Only after that do packages decide, and a package with neither identifier nor name is skipped.
  // An sse package without a URL refuses at once even if a later package would qualify. Runtime
  // argument values are trimmed and blanks are dropped, while env keys from both spellings are
  // appended with duplicates kept.
  const std::vector<Case> cases = {
      {"blank name", R"({"name":" \t","remotes":[{"url":"https://x"}]})", "", {}, noName},
      {"only null", "null", "", {}, noName},
      {"name of a line separator", R"({"name":"\u2028","remotes":[{"url":"https://x"}]})", "", {}, noName},
      {"paragraph and line separators trimmed from the name and the url",
       R"({"name":"demo\u2029","remotes":[{"url":"\u2029https://a\u2028"}]})",
       R"({"declared_name":"demo","transport":"http","endpoint_url":"https://a"})",
       {}},
      {"name trimmed, remote wins over package",
       R"({"name":"  srv  ","remotes":[{"type":"sse","url":" https://a/sse "}],
           "packages":[{"identifier":"p","registryType":"npm"}]})",
       R"({"declared_name":"srv","transport":"sse","endpoint_url":"https://a/sse"})",
       {}},
      {"blank remote url skipped, first usable remote wins",
       R"({"name":"s","remotes":[{"type":"sse","url":"  "},{"url":"https://b"},{"type":"sse","url":"https://c"}]})",
       R"({"declared_name":"s","transport":"http","endpoint_url":"https://b"})",
       {}},
      {"remote of type stdio keeps it, without notes",
       R"({"name":"s","remotes":[{"type":"stdio","url":"https://b"}]})",
       R"({"declared_name":"s","transport":"stdio","endpoint_url":"https://b"})",
       {}},
      {"unknown remote type is http", R"({"name":"s","remotes":[{"type":"ws","url":"u"}]})",
       R"({"declared_name":"s","transport":"http","endpoint_url":"u"})", {}},
      {"blank remote then a package decides",
       R"({"name":"s","remotes":[{"url":""}],"packages":[{"registryType":"oci","identifier":"img",
           "transport":{"type":"STREAMABLE_HTTP","url":"http://localhost:8080/mcp"}}]})",
       R"({"declared_name":"s","transport":"http","endpoint_url":"http://localhost:8080/mcp",)"
       R"("package":{"ecosystem":"oci","name":"img"}})",
       {}},
      {"http package of any registry type has no notes",
       R"({"name":"s","packages":[{"registryType":"npm","identifier":"p","transport":{"type":"sse","url":"u"}}]})",
       R"({"declared_name":"s","transport":"sse","endpoint_url":"u","package":{"ecosystem":"npm","name":"p"}})",
       {}},
      {"sse without url refused even when a later package qualifies",
       R"({"name":"s","packages":[{"identifier":"a","transport":{"type":"sse"}},
           {"identifier":"b","transport":{"type":"http","url":"u"}}]})",
       "",
       {},
       "package declares sse transport but no url \u2014 nothing could reach this server"},
      {"no transport is stdio; registry type in capitals quoted as written",
       R"({"name":"s","packages":[{"registryType":" NPM ","identifier":" @x/y ","version":" 1.0 "}]})",
       R"({"declared_name":"s","transport":"stdio","package":{"ecosystem":"npm","name":"@x/y","version_spec":" 1.0 "}})",
       {kStdioNote, ociNote("\"NPM\"")}},
      {"blank registryType falls back to registry_type",
       R"({"name":"s","packages":[{"registryType":" ","registry_type":"oci","identifier":"img"}]})",
       R"({"declared_name":"s","transport":"stdio","package":{"ecosystem":"oci","name":"img"}})",
       {kStdioNote}},
      {"no registry type: empty ecosystem still written, empty text quoted",
       R"({"name":"s","packages":[{"identifier":"p","version":""}]})",
       R"({"declared_name":"s","transport":"stdio","package":{"ecosystem":"","name":"p"}})",
       {kStdioNote, ociNote("\"\"")}},
      {"package name serves when identifier is blank; package without either skipped",
       R"({"name":"s","packages":[{"registryType":"pypi"},{"identifier":" ","name":"alt","registryType":"oci",
           "runtimeArguments":[{"value":" -v "},{"value":" "},{"value":"--x"}],
           "environmentVariables":[{"name":" A "},{"name":""},{"name":"A"}],
           "environment_variables":[{"name":"B"}]}]})",
       R"({"declared_name":"s","transport":"stdio","args":["-v","--x"],"env_keys":["A","A","B"],)"
       R"("package":{"ecosystem":"oci","name":"alt"}})",
       {kStdioNote}},
      {"neither remote url nor package identifier",
       R"({"name":"s","remotes":[{"type":"sse"}],"packages":[{"registryType":"npm"}],"tools":[]})", "", {}, nothing},
      {"null list elements are empty records",
       R"({"name":"s","remotes":[null],"packages":[null,{"identifier":"p","registryType":"oci"}]})",
       R"({"declared_name":"s","transport":"stdio","package":{"ecosystem":"oci","name":"p"}})", {kStdioNote}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Classified got = classify(decoded(c.manifest));
    if (!c.refusal.empty()) {
      ASSERT_TRUE(got.refusal.has_value());
      EXPECT_EQ(*got.refusal, c.refusal);
      // A refusal must come without notes, and the record comparison is skipped for it.
      EXPECT_TRUE(got.notes.empty());
      continue;
    }
    ASSERT_FALSE(got.refusal.has_value()) << *got.refusal;
    EXPECT_EQ(encoded(got.server), c.server);
    // Notes come in a fixed order, the stdio note before the registry-type note.
    EXPECT_EQ(got.notes, c.notes);
  }
}

TEST(DecodeManifest, MemberNamesAndTypes) {
  // Case does not matter; the snake_case spellings are members of their own.
  manifest m = decoded(R"({"NAME":"n","Packages":[{"REGISTRY_TYPE":"pypi","RegistryType":"npm",
      "Environment_Variables":[{"Name":"E"}],"transport":null}],"remotes":null,"extra":{"x":[1,{}]}})");
  // Null for transport and remotes decodes as empty instead of failing, and the unknown extra
  // member is ignored whatever it nests.
  EXPECT_EQ(m.Name, "n");
  ASSERT_EQ(m.Packages.size(), 1u);
  EXPECT_EQ(m.Packages[0].RegistryType, "npm");
  EXPECT_EQ(m.Packages[0].RegistryTypeAlt, "pypi");
  EXPECT_TRUE(m.Packages[0].EnvironmentVars.empty());
  ASSERT_EQ(m.Packages[0].EnvVarsAlt.size(), 1u);
  EXPECT_EQ(m.Packages[0].EnvVarsAlt[0].Name, "E");

  struct Bad {
    const char* text;
    const char* err;
  };
  // Each mismatch fails with a fixed message naming the JSON kind found, the field in quotes and
  // the expected type. A top level that is not an object is refused as a whole.
  for (const Bad& b : std::initializer_list<Bad>{
           {R"({"name":1})", "json: cannot decode number into field \"name\" of type string"},
           {R"({"name":"n","version":2})", "json: cannot decode number into field \"version\" of type string"},
           {R"({"description":true})", "json: cannot decode bool into field \"description\" of type string"},
           {R"({"remotes":{}})", "json: cannot decode object into field \"remotes\" of type list"},
           {R"({"remotes":["x"]})", "json: cannot decode string into field \"remotes\" of type list of objects"},
           {R"({"packages":[{"transport":"stdio"}]})",
            "json: cannot decode string into field \"transport\" of type object"},
           {R"({"packages":[{"runtimeArguments":[{"value":3}]}]})",
            "json: cannot decode number into field \"value\" of type string"},
           {R"({"packages":[{"environment_variables":[{"name":[]}]}]})",
            "json: cannot decode array into field \"name\" of type string"},
           {"[]", "json: cannot decode array into a manifest object"},
           {"\"x\"", "json: cannot decode string into a manifest object"},
       }) {
    manifest out;
    std::string err;
    EXPECT_FALSE(decodeManifest(b.text, out, err)) << b.text;
    EXPECT_EQ(err, b.err) << b.text;
  }
  // The reader's own refusals: a byte-order mark, trailing data, depth.
  for (const std::string& text : {std::string("\xEF\xBB\xBF{}"), std::string("{} {}"), std::string(""),
                                  std::string(10001, '[') + std::string(10001, ']')}) {
    manifest out;
    std::string err;
    EXPECT_FALSE(decodeManifest(text, out, err)) << text.substr(0, 20);
    EXPECT_FALSE(err.empty());
    EXPECT_LT(err.size(), 300u);
  }
}

TEST(FirstNonEmpty, TrimsAndSkipsBlanks) {
  // Returns the first entry that is non-empty after trimming, already trimmed, or an empty string
  // when every entry is blank.
  EXPECT_EQ(firstNonEmpty({"", " \t", " b ", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({" ", ""}), "");
}

}  // namespace
}  // namespace pelkin
