// The configuration file: the gateway's address, the bearer token and the
// two TLS settings, one small JSON file per user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pelkin {

// The largest configuration file that is read: far beyond any real one (a
// few hundred bytes). Login refuses to write a bigger record.
inline constexpr size_t kMaxConfigBytes = size_t{1} << 20;

struct Config {
  std::string Server;  // "server": base address of the gateway
  std::string Token;   // "token": bearer token, empty = none
  bool Insecure = false;  // "insecure": written only when true
  std::string CACert;  // "ca_cert": PEM bundle path, written only when set
};

// Where the file lives: the home dot-file when anything exists there, else
// "pelkin/config.json" in the per-user configuration directory, else the
// home dot-file (relative ".pelkin.json" without a home directory).
std::string configPath();

// The file's record with PELKIN_SERVER, PELKIN_TOKEN, PELKIN_CA_CERT and
// PELKIN_INSECURE applied. A malformed file prints a warning on standard
// error and counts as empty; a missing or unreadable one (a directory too)
// silently so. Only a regular file of at most 1 MiB is read: a FIFO, device
// or larger file at the path is malformed.
Config loadConfig();

// Writes the record as the file format says (indented, no final newline).
// Returns an error text, or nothing on success. The file is saved as a
// secret (files::saveSecret): as a plain write would leave the file, never a
// part (replaced whole where a new file can stand in for it, else rewritten
// in place with the old record put back on failure), a link at the path
// stays a link, and only a regular file is ever written. It is left readable
// by its owner only, with no ACL: it holds a bearer
// token; so is pelkin's own directory under the per-user configuration
// directory (0700), made so whatever the file-creation mask.
std::optional<std::string> saveConfig(const Config& cfg);

// The file's bytes for a record.
std::string encodeConfig(const Config& cfg);

// Decodes the file's bytes; false with the reader's reason when malformed.
bool decodeConfig(const std::string& bytes, Config& out, std::string& err);

}  // namespace pelkin
