#include "core/config.h"

#include "core/cli.h"
#include "core/files.h"
#include "core/json.h"
#include "core/platform.h"

#include <cstdlib>

namespace pelkin {

namespace {

constexpr const char* kDotFile = ".pelkin.json";

const char* envNonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// The directory pelkin keeps its file in under the per-user configuration
// directory, never the home directory or the configuration directory itself.
std::optional<std::string> ownConfigDir() {
  auto dir = platform::userConfigDir();
  if (!dir) return std::nullopt;
  return joinPath(*dir, "pelkin");
}

}  // namespace

std::string configPath() {
  auto home = platform::homeDir();
  if (home) {
    std::string dot = joinPath(*home, kDotFile);
    if (files::pathExists(dot)) return dot;
  }
  if (auto dir = platform::userConfigDir()) return joinPath(joinPath(*dir, "pelkin"), "config.json");
  if (home) return joinPath(*home, kDotFile);
  return kDotFile;
}

std::string encodeConfig(const Config& cfg) {
  OrderedJson rec = OrderedJson::object();
  rec["server"] = cfg.Server;
  rec["token"] = cfg.Token;
  if (cfg.Insecure) rec["insecure"] = true;
  if (!cfg.CACert.empty()) rec["ca_cert"] = cfg.CACert;
  std::string out, err;
  encodeJSON(rec, 2, out, err);  // texts and booleans always encode
  return out;
}

bool decodeConfig(const std::string& bytes, Config& out, std::string& err) {
  JsonDoc parsed;
  if (!parseJSON(bytes, parsed, err)) return false;
  const JsonValue doc = parsed.root();
  Config cfg;
  if (doc.isNull()) {
    out = cfg;
    return true;
  }
  if (!doc.isObject()) {
    err = "cannot decode " + std::string(doc.typeName()) + " into the configuration record";
    return false;
  }
  if (!decodeStringField(doc, "server", cfg.Server, err) ||
      !decodeStringField(doc, "token", cfg.Token, err) ||
      !decodeBoolField(doc, "insecure", cfg.Insecure, err) ||
      !decodeStringField(doc, "ca_cert", cfg.CACert, err)) {
    return false;
  }
  out = cfg;
  return true;
}

Config loadConfig() {
  Config cfg;
  const std::string path = configPath();
  // A missing or unreadable file (a directory too) is silently empty.
  // Something that is there but cannot be a configuration file, a FIFO, a
  // device or a file far too large, is malformed: reading it could hang or
  // exhaust memory, and saying so beats ignoring it without a word.
  const files::BoundedRead file = files::readRegularFile(path, kMaxConfigBytes);
  std::string err;
  switch (file.status) {
    case files::BoundedRead::Unreadable:
      break;
    case files::BoundedRead::NotRegular:
      err = "not a regular file";
      break;
    case files::BoundedRead::TooLarge:
      err = "file is larger than 1 MiB";
      break;
    case files::BoundedRead::Ok:
      if (!decodeConfig(file.data, cfg, err)) cfg = Config{};
      break;
  }
  if (!err.empty()) errf("warning: config at %s is malformed: %s\n", path.c_str(), err.c_str());
  if (const char* v = envNonEmpty("PELKIN_SERVER")) cfg.Server = v;
  if (const char* v = envNonEmpty("PELKIN_TOKEN")) cfg.Token = v;
  if (const char* v = envNonEmpty("PELKIN_CA_CERT")) cfg.CACert = v;
  if (const char* v = std::getenv("PELKIN_INSECURE")) {
    std::string s = v;
    if (s == "1" || s == "true") cfg.Insecure = true;
  }
  return cfg;
}

std::optional<std::string> saveConfig(const Config& cfg) {
  const std::string path = configPath();
  const std::string dir = dirName(path);
  if (auto err = files::makeDirectories(dir)) return "create config dir: " + *err;
  // Our own directory, when something made it looser than 0700, is
  // tightened: others need not even see that a token file is there.
  if (auto own = ownConfigDir(); own && *own == dir) {
    if (auto err = files::restrictDirectory(dir, 0700)) return "create config dir: " + *err;
  }

  // The record goes to a new file that takes the old one's place whole, so
  // that a failed write or a second login at the same moment never leaves a
  // part or a mix; it is the owner's only, whatever the old one allowed.
  if (auto err = files::saveSecret(path, encodeConfig(cfg), 0600)) return "write config: " + *err;
  return std::nullopt;
}

}  // namespace pelkin
