// The credential scrub of the manifest copy that goes to the platform.
#include "submission/scrub.h"

#include <gtest/gtest.h>

#include <string>

namespace pelkin {
namespace {

// Renders the scrub's result as text to compare: "<nothing>" when scrubbed gives no value,
// otherwise its JSON encoding, which the expectations show with object members in sorted name
// order. A failed encoding fails the test with its error, and whatever text was written is still
// returned.
std::string scrubbedText(const std::string& in) {
  auto out = scrubbed(in);
  if (!out) return "<nothing>";
  std::string text, err;
  // The expected strings are compact, with no space or line break, so the encoding asked for with
  // -1 must write that form.
  EXPECT_TRUE(encodeJSON(*out, -1, text, err)) << err;
  return text;
}

TEST(Scrub, ByMemberNameWithTheEnvironmentContextCarriedDown) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  // Read together, the cases show the rules. A value or default is dropped only inside a marked
  // block, at any depth below it. A credential name is dropped only as a whole word, in any case.
  // Numbers pass through as doubles, so 12345678901234567890 comes back as 12345678901234567000
  // and 1.0 as 1.
  for (const Case& c : std::initializer_list<Case>{
           {"an environment declaration keeps its name, description and isSecret",
            R"({"packages":[{"environmentVariables":[{"name":"K","description":"d","isSecret":true,"value":"v",
                "default":"x"}]}]})",
            R"({"packages":[{"environmentVariables":[{"description":"d","isSecret":true,"name":"K"}]}]})"},
           {"values go at every depth below the marker, in any case",
            R"({"myEnvVars":{"a":[{"VALUE":1,"x":{"Default":2,"keep":3}}]},"ENV_VARS":[[{"value":4}]]})",
            R"({"ENV_VARS":[[{}]],"myEnvVars":{"a":[{"x":{"keep":3}}]}})"},
           {"value and default outside a block stay; env alone is no marker",
            R"({"remotes":[{"headers":[{"name":"h","value":"v"}]}],"runtimeArguments":[{"value":"-x"}],
                "env":{"default":"d"}})",
            R"({"env":{"default":"d"},"remotes":[{"headers":[{"name":"h","value":"v"}]}],)"
            R"("runtimeArguments":[{"value":"-x"}]})"},
           {"credential words go whole, at any depth, in any case",
            R"({"token":{"a":1},"a":{"b":{"c":{"password":"p","ok":1}}},"apiKey":1,"API_KEY":2,"Authorization":3,
                "Secret":4,"SECRET":5,"client_secret":6,"privateKey":7,"credentials":[8]})",
            R"({"a":{"b":{"c":{"ok":1}}}})"},
           {"names that merely contain a credential word stay, and values are never judged",
            R"({"isSecret":true,"access_token":"t","x-api-key":"k","note":"password=hunter2"})",
            R"({"access_token":"t","isSecret":true,"note":"password=hunter2","x-api-key":"k"})"},
           {"a block's opener is kept unless it is itself a credential word",
            R"({"environment_variables":{"token":1,"name":"n"},"x":{"envVar":{"value":1}}})",
            R"({"environment_variables":{"name":"n"},"x":{"envVar":{}}})"},
           {"numbers as doubles", R"({"n":1.0,"big":12345678901234567890})", R"({"big":12345678901234567000,"n":1})"},
           {"not one object gives nothing", "[1]", "<nothing>"},
           {"null gives nothing", "null", "<nothing>"},
           {"invalid JSON gives nothing", "{", "<nothing>"},
       }) {
    EXPECT_EQ(scrubbedText(c.in), c.want) << c.name;
  }
}

// credentialContext judges one member name. A marker may sit inside a longer name and in any case,
// as "xEnVvArx" shows. "env" or "environment" alone, "envs_var" and the empty name are not
// markers.
TEST(Scrub, CredentialContextMarkers) {
  for (const char* yes : {"environmentVariables", "environment_variables", "ENV_VARS", "myEnvVars", "xEnVvArx"})
    EXPECT_TRUE(credentialContext(yes)) << yes;
  for (const char* no : {"env", "environment", "variables", "envs_var", ""}) EXPECT_FALSE(credentialContext(no)) << no;
}

}  // namespace
}  // namespace pelkin
