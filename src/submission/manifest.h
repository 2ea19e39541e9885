// A server's manifest: reading it from a server.json file or from inside an
// .mcpb/.zip bundle, the records it decodes into, and the classification
// that turns it into the observed server the inventory records.
#pragma once

#include "core/json.h"
#include "core/files.h"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelkin {

// No real manifest comes near this; it keeps a bundle entry that inflates
// without end (or a path such as /dev/zero) from exhausting memory.
inline constexpr size_t kMaxManifestBytes = files::kMaxInputFileBytes;

// The manifest's bytes, from a plain file or, when the path ends in ".mcpb"
// or ".zip" (in any case), from the first entry of the bundle whose last
// name element is "manifest.json" (in any case, at any depth). The bundle is
// read in place, never unpacked. False with the reason in `err`.
bool readManifest(const std::string& path, std::string& bytes, std::string& err);

// The last element of a path as written, trailing slashes removed first
// ("." for an empty path, "/" for one of only slashes).
std::string lastPathElement(const std::string& path);

// ---- The records of a server.json document --------------------------------

struct mfRemote {
  std::string Type;  // "type"
  std::string URL;   // "url"
};

struct mfTransport {
  std::string Type;  // "type"
  std::string URL;   // "url"
};

struct mfEnvVar {
  std::string Name;  // "name"; a declaration's value is never read
};

struct mfRuntimeArg {
  std::string Value;  // "value"
};

struct mfPackage {
  std::string RegistryType;     // "registryType"
  std::string RegistryTypeAlt;  // "registry_type"
  std::string Identifier;       // "identifier"
  std::string Name;             // "name"
  std::string Version;          // "version"
  mfTransport Transport;        // "transport"
  std::vector<mfEnvVar> EnvironmentVars;  // "environmentVariables"
  std::vector<mfEnvVar> EnvVarsAlt;       // "environment_variables"
  std::vector<mfRuntimeArg> RuntimeArgs;  // "runtimeArguments"
};

struct manifest {
  std::string Name;         // "name"
  std::string Version;      // "version" (checked for its type only)
  std::string Description;  // "description" (checked for its type only)
  std::vector<mfRemote> Remotes;    // "remotes"
  std::vector<mfPackage> Packages;  // "packages"
};

// Decodes a manifest strictly: member names match without regard to case,
// a member of the wrong JSON type fails the whole document, null leaves a
// field empty (a document of only null is an empty manifest). False with
// the reader's reason in `err`.
bool decodeManifest(std::string_view bytes, manifest& out, std::string& err);

// ---- The observed server ----------------------------------------------------

struct obsPackage {
  std::string Ecosystem;    // "ecosystem", always written
  std::string Name;         // "name"
  std::string VersionSpec;  // "version_spec", omitted when empty
};

struct obsServer {
  std::string DeclaredName;  // "declared_name"
  std::string Transport;     // "transport": "http", "sse" or "stdio"
  std::string Command;       // "command" (never set)
  std::vector<std::string> Args;     // "args"
  std::vector<std::string> EnvKeys;  // "env_keys"
  std::string EndpointURL;   // "endpoint_url"
  std::optional<obsPackage> Package;  // "package"
  Json Extra = Json::object();        // "extra" (never set)
};

// The JSON form, members in declared order, empty ones left out as the
// inventory expects.
OrderedJson toJson(const obsPackage& p);
OrderedJson toJson(const obsServer& s);

struct Classified {
  obsServer server;
  std::vector<std::string> notes;  // advice for the developer, never sent
  std::optional<std::string> refusal;  // set when the manifest cannot be submitted
};

// How the platform would reach the server: its first remote with a URL, else
// its first package with an identifier.
Classified classify(const manifest& m);

// "http", "sse", "stdio", or "" for a transport name we do not know.
std::string normalizeTransport(std::string_view name);

// The names of a package's declared environment variables, both lists, trimmed,
// blank ones dropped.
std::vector<std::string> envKeyNames(const mfPackage& p);

// The first text that is not blank, trimmed; "" when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

}  // namespace pelkin
