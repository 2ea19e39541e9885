// The entry point: global flags, dispatch, usage and version texts.
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using fake::Sandbox;

TEST(Cli, UsageOnEmptyLineAndHelpWords) {
  Sandbox sb;
  const fake::Result plain = sb.run({});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out.rfind("pelkin v2.0.6 \u2014 MCP Corvanex CLI\n\nUSAGE:\n", 0), 0u);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "-k"}, {"help"}, {"-h"}, {"--help"}, {"help", "deploy"}}) {
    const fake::Result r = sb.run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, plain.out) << args[0];
  }
}

TEST(Cli, UsageLayout) {
  Sandbox sb;
  const std::string out = sb.run({"help"}).out;
  EXPECT_EQ(out.find('\t'), std::string::npos);
  EXPECT_EQ(out.size() - out.rfind("\n\n  pelkin v2.x targets"), std::string("\n\n  pelkin v2.x targets Velmora platform v2.x (sync-at-majors).\n").size());

  // Descriptions start at a fixed column per section.
  std::istringstream lines(out);
  std::string line, section;
  int checked = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') {
      section = line;
      continue;
    }
    if (section == "EXAMPLES:" || section == "NOTES:" || section == "USAGE:" || line.empty()) continue;
    const size_t column = section == "GLOBAL FLAGS:" ? 24 : section == "CONNECTION:" ? 31 : 39;
    if (line.back() == '\\') continue;  // a syntax line that goes on
    if (line.rfind("  webhooks create --name", 0) == 0 || line.rfind("  webhooks update", 0) == 0 ||
        line.rfind("  webhooks create --from-file", 0) == 0 || line.rfind("            [", 0) == 0) {
      continue;  // syntax lines whose description stands on the next line
    }
    ASSERT_GT(line.size(), column) << line;
    EXPECT_EQ(line[column - 1], ' ') << line;
    EXPECT_NE(line[column], ' ') << line;
    ++checked;
  }
  EXPECT_EQ(checked, 40);
  EXPECT_NE(out.find("  sa create --name <n> --subject <s> --org <id> \\\n"
                     "            --role <r>... [--scope <s>...] \\\n"
                     "            [--ttl-days <N>] [--owner-email <e>] [--description <text>]\n"
                     "                                       Create SA (prints JWT once \u2014 save it)\n"),
            std::string::npos);
}

TEST(Cli, Version) {
  Sandbox sb;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"version"}, {"version", "x", "y"}}) {
    const fake::Result r = sb.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pelkin v2.0.6\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, UnknownCommands) {
  Sandbox sb;
  for (const std::string word : {"Servers", "", "frobnicate", "VERSION", "--json=1"}) {
    const fake::Result r = sb.run({word});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.out, "Unknown command: " + word + "\nRun 'pelkin help' for usage.\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, CaCertNeedsAPath) {
  Sandbox sb;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--ca-cert"}, {"servers", "--ca-cert"},
                                               {"help", "--ca-cert"}}) {
    const fake::Result r = sb.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: --ca-cert requires a path\n");
  }
}

}  // namespace

namespace {

// The setting that makes the system's loader report every library it
// opens on standard error, and a text only that report has.
struct LoaderTrace {
  const char* variable;
  const char* value;
  const char* marker;
};
#if defined(__APPLE__)
constexpr LoaderTrace kLoaderTrace{"DYLD_PRINT_LIBRARIES", "1", "dyld"};
#else
constexpr LoaderTrace kLoaderTrace{"LD_DEBUG", "libs", "calling init"};
#endif

// help and version must start like any small program: the HTTP, TLS and
// JSON libraries are loaded only by a command that makes a request.
TEST(Cli, NoNetworkLibrariesWithoutARequest) {
  fake::Sandbox sb;
  sb.setEnv(kLoaderTrace.variable, kLoaderTrace.value);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"help"}, {"version"}, {"nonsense"}, {"deploy"}}) {
    const fake::Result r = sb.run(args);
    EXPECT_NE(r.err.find(kLoaderTrace.marker), std::string::npos) << "no loader trace";
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.err.find("libcrypto"), std::string::npos) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.err.find("libsimdjson"), std::string::npos) << (args.empty() ? "" : args[0]);
  }
  // A command that does make a request loads them.
  sb.setEnv("PELKIN_SERVER", fake::refusedURL());
  EXPECT_NE(sb.run({"servers"}).err.find("libcurl"), std::string::npos);
}

}  // namespace
