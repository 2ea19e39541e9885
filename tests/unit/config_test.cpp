#include "core/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace pelkin {
namespace {

TEST(ConfigFile, WritesTheExactFormat) {
  // The fields are, in order, server, token, insecure and CA path, and the encoded text has no
  // trailing newline.
  Config plain{"https://gw:30443", "tok", false, ""};
  EXPECT_EQ(encodeConfig(plain), "{\n  \"server\": \"https://gw:30443\",\n  \"token\": \"tok\"\n}");
  Config full{"https://a<b>&c", "t", true, "/etc/ca.pem"};
  EXPECT_EQ(encodeConfig(full),
            "{\n  \"server\": \"https://a\\u003cb\\u003e\\u0026c\",\n  \"token\": \"t\",\n"
            "  \"insecure\": true,\n  \"ca_cert\": \"/etc/ca.pem\"\n}");
}

TEST(ConfigFile, ReadsWhatItWrote) {
  Config in{"https://gw", "tok\"en", true, "/ca"};
  Config out;
  std::string err;
  ASSERT_TRUE(decodeConfig(encodeConfig(in), out, err)) << err;
  EXPECT_EQ(out.Server, in.Server);
  EXPECT_EQ(out.Token, in.Token);
  EXPECT_TRUE(out.Insecure);
  EXPECT_EQ(out.CACert, in.CACert);
}

TEST(ConfigFile, DecodeRules) {
  Config c;
  std::string err;
  // Unknown members and a null ca_cert are accepted.
  ASSERT_TRUE(decodeConfig(R"({"SERVER":"s","Token":"t","extra":[1],"ca_cert":null})", c, err)) << err;
  EXPECT_EQ(c.Server, "s");  // names match without regard to case
  EXPECT_EQ(c.Token, "t");
  // Decoding "null" succeeds and clears Server, which the previous decode had set to "s", so the
  // output starts from defaults.
  ASSERT_TRUE(decodeConfig("null", c, err));
  EXPECT_EQ(c.Server, "");
  // Rejected inputs are empty text, a truncated object, a non-boolean insecure, a top-level array,
  // a leading byte-order mark and a second value after the first.
  for (const char* bad : {"", "{", R"({"server":"s","insecure":"yes"})", "[]", "\xEF\xBB\xBF{}", "{} {}"}) {
    Config x;
    EXPECT_FALSE(decodeConfig(bad, x, err)) << bad;
    EXPECT_FALSE(err.empty());
  }
}

// Where the configuration file is, for each $HOME and $XDG_CONFIG_HOME,
// with and without a dot-file in HOME.
TEST(ConfigFile, PathChoice) {
  // mkdtemp fills in the X's in place, so pattern then names the directory that serves as HOME.
  char pattern[] = "/tmp/pelkin-config-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern, xdg = home + "/xdg/", dot = home + "/.pelkin.json";
  const char* unset = nullptr;
  const char* savedHome = std::getenv("HOME");
  const char* savedXDG = std::getenv("XDG_CONFIG_HOME");
  // The values are copied because later setenv calls may overwrite the strings getenv returned.
  const std::string keptHome = savedHome ? savedHome : "", keptXDG = savedXDG ? savedXDG : "";
  auto set = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  struct Case {
    const char* home;
    const char* xdg;
    bool dotFile;
    std::string path;
  };
  // Off Apple, a relative or empty XDG_CONFIG_HOME is ignored, and without HOME an absolute
  // XDG_CONFIG_HOME is still used. On Apple, XDG_CONFIG_HOME is never used. Everywhere, an
  // existing dot-file in HOME wins, and an unset or empty HOME falls back to a relative
  // ".pelkin.json".
  const std::vector<Case> cases = {
#if defined(__APPLE__)
      {home.c_str(), unset, false, home + "/Library/Application Support/pelkin/config.json"},
      {home.c_str(), xdg.c_str(), false, home + "/Library/Application Support/pelkin/config.json"},
      {home.c_str(), xdg.c_str(), true, dot},
      {unset, xdg.c_str(), false, ".pelkin.json"},
#else
      {home.c_str(), unset, false, home + "/.config/pelkin/config.json"},
      {home.c_str(), xdg.c_str(), false, home + "/xdg/pelkin/config.json"},
      {home.c_str(), "relative/xdg", false, home + "/.config/pelkin/config.json"},
      {home.c_str(), "", false, home + "/.config/pelkin/config.json"},
      {home.c_str(), xdg.c_str(), true, dot},
      {unset, xdg.c_str(), false, home + "/xdg/pelkin/config.json"},
#endif
      {home.c_str(), unset, true, dot},
      {"", unset, false, ".pelkin.json"},
      {unset, unset, false, ".pelkin.json"},
  };
  for (const Case& c : cases) {
    set("HOME", c.home);
    set("XDG_CONFIG_HOME", c.xdg);
    // Opening for writing and closing at once creates the empty dot-file.
    if (c.dotFile) std::fclose(std::fopen(dot.c_str(), "w"));
    EXPECT_EQ(configPath(), c.path) << "HOME=" << (c.home ? c.home : "(unset)")
                                    << " XDG_CONFIG_HOME=" << (c.xdg ? c.xdg : "(unset)") << " dot-file " << c.dotFile;
    // Removing the dot-file keeps it from leaking into the next case.
    std::remove(dot.c_str());
  }
  ::rmdir(pattern);
  set("HOME", savedHome ? keptHome.c_str() : unset);
  set("XDG_CONFIG_HOME", savedXDG ? keptXDG.c_str() : unset);
}

}  // namespace
}  // namespace pelkin
