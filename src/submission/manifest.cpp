// Reading a manifest (plain or from a bundle), decoding it strictly, and
// classifying the server it describes.
#include "submission/manifest.h"

#include "core/files.h"
#include "core/libs.h"
#include "core/text.h"

#include <string>
#include <vector>

namespace pelkin {

// ---- reading --------------------------------------------------------------------

namespace {

// Called on the lowercased path, so ".ZIP" and ".zip" both match.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The last element of a slash-separated name, trailing slashes removed first.
std::string_view lastElement(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  // For example, "a/b/" gives "b", "abc" gives "abc", and "/" gives an empty view once its slashes
  // are stripped.
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// libzip's texts begin in capitals; ours do not (an abbreviation such as
// "CRC" keeps its case).
std::string lowerFirst(const char* text) {
  // A null message from libzip becomes "unknown error", so callers can always append the result.
  std::string s = text != nullptr ? text : "unknown error";
  // "Not a zip archive" becomes "not a zip archive", while "CRC error" stays as it is because its
  // second letter is also a capital.
  if (s.size() >= 2 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string tooLargeReason(const std::string& what) {
  // Shifting by 20 gives whole mebibytes rounded down; the reason names the checked item, e.g.
  // "read x.json: larger than N MiB, …".
  return "read " + what + ": larger than " + std::to_string(kMaxManifestBytes >> 20) +
         " MiB, more than any manifest holds";
}

// Error messages name only the last path element of the bundle. On failure, bytes is left
// untouched and err is set.
bool readBundle(const std::string& path, std::string& bytes, std::string& err) {
  const std::string shown = lastPathElement(path);
  std::string loadErr;
  // zipLib supplies the libzip entry points and returns null with a reason in loadErr when they
  // cannot be obtained.
  const ZipLib* z = zipLib(loadErr);
  if (z == nullptr) {
    err = "could not open " + shown + " as a bundle: " + loadErr;
    return false;
  }
  // libzip would wait on a FIFO for a writer.
  const files::FileKind::Kind kind = files::fileKind(path).kind;
  if (kind == files::FileKind::Directory || kind == files::FileKind::Other) {
    err = "could not open " + shown + " as a bundle: not a regular file";
    return false;
  }
  int code = 0;
  // When opening fails, the numeric code is turned into text through a zip_error_t, which must be
  // released with error_fini afterwards.
  zip_t* archive = z->open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t e;
    z->error_init_with_code(&e, code);
    err = "could not open " + shown + " as a bundle: " + lowerFirst(z->error_strerror(&e));
    z->error_fini(&e);
    return false;
  }

  // The first entry whose last element, lowercased, is "manifest.json" wins at any depth;
  // "sub/Manifest.JSON" counts as a match. Entries with no name are skipped.
  const zip_int64_t count = z->get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = z->get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr || unicodeLower(lastElement(name)) != "manifest.json") continue;

    const std::string entryName = name;
    zip_file_t* entry = z->fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (entry == nullptr) {
      err = "could not read manifest.json inside the bundle: " + lowerFirst(z->error_strerror(z->get_error(archive)));
      z->discard(archive);
      return false;
    }
    // Read in chunks and stop just past the cap: the entry's declared size
    // is the bundle's word, not a fact.
    std::string data;
    char buf[65536];
    bool ok = true;
    while (true) {
      // A negative count is a read error, and zero is the end of the entry.
      zip_int64_t n = z->fread(entry, buf, sizeof buf);
      if (n < 0) {
        err = "read " + entryName + ": " + lowerFirst(z->error_strerror(z->file_get_error(entry)));
        ok = false;
        break;
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
      // The cap is checked after each append, so at most one 64 KiB chunk past the limit is ever
      // held in memory before the read stops.
      if (data.size() > kMaxManifestBytes) {
        err = tooLargeReason(entryName + " inside " + shown);
        ok = false;
        break;
      }
    }
    // The entry is closed and the archive discarded on every path out of the loop; bytes is
    // assigned only when the whole entry was read.
    z->fclose(entry);
    z->discard(archive);
    if (ok) bytes = std::move(data);
    return ok;
  }
  z->discard(archive);
  // Reached when the archive holds no entry whose last element is manifest.json.
  err = "no manifest.json found inside " + shown;
  return false;
}

}  // namespace

// An empty path gives ".", and a path made only of slashes gives "/"; otherwise the last element
// is returned with trailing slashes dropped, so "a/b/" gives "b".
std::string lastPathElement(const std::string& path) {
  if (path.empty()) return ".";
  std::string_view last = lastElement(path);
  return last.empty() ? "/" : std::string(last);
}

bool readManifest(const std::string& path, std::string& bytes, std::string& err) {
  const std::string lower = unicodeLower(path);
  // The choice between bundle and plain file rests only on the extension, compared without regard
  // to case; the contents are not inspected.
  if (endsWith(lower, ".mcpb") || endsWith(lower, ".zip")) return readBundle(path, bytes, err);
  files::BoundedRead file = files::readRegularFile(path, kMaxManifestBytes);
  switch (file.status) {
    case files::BoundedRead::Ok:
      bytes = std::move(file.data);
      return true;
    case files::BoundedRead::NotRegular:
      err = "read " + path + ": not a regular file";
      return false;
    case files::BoundedRead::TooLarge:
      err = tooLargeReason(path);
      return false;
    case files::BoundedRead::Unreadable:
      err = file.reason;
      return false;
  }
  // Reached only if the status holds a value outside the four handled cases.
  return false;
}

// ---- decoding -------------------------------------------------------------------

namespace {

// An object member: null or absence leaves the record empty.
template <class T, class Fn>
bool decodeRecordField(JsonValue obj, std::string_view name, T& out, Fn decode, std::string& err) {
  JsonValue v = obj.field(name);
  // The caller's record is left untouched here, so it keeps whatever default it already had.
  if (v.isNull()) return true;
  if (!v.isObject()) {
    err = fieldTypeError(v, name, "object");
    return false;
  }
  // A failing decoder may leave out partly filled, and err holds its reason.
  return decode(v, out, err);
}

// A list of records: a null element stays an empty record; any other
// element that is not an object fails the whole document.
template <class T, class Fn>
bool decodeRecordList(JsonValue obj, std::string_view name, std::vector<T>& out, Fn decode, std::string& err) {
  const JsonValue v = obj.field(name);
  // The vector is cleared only when the member is an array; a null or absent member leaves out as
  // it was.
  if (v.isArray()) out.clear();
  JsonValue at;
  // walkObjectList calls the callback once per element. A false return from the callback reports
  // Stopped, with err already set by the element decoder.
  switch (walkObjectList(v, at, [&](JsonValue e) {
    T item{};
    // A null element is appended as a default-constructed T, which keeps the list's positions
    // intact.
    if (!e.isNull() && !decode(e, item, err)) return false;
    out.push_back(std::move(item));
    return true;
  })) {
    case ObjectListFault::NotAList:
      err = fieldTypeError(at, name, "list");
      return false;
    case ObjectListFault::NotAnObject:
      err = fieldTypeError(at, name, "list of objects");
      return false;
    case ObjectListFault::Stopped:
      return false;
    case ObjectListFault::None:
      break;
  }
  return true;
}

bool decodeRemote(JsonValue v, mfRemote& r, std::string& err) {
  // The && chain stops at the first failing member, so err describes that member and later members
  // are not decoded.
  return decodeStringField(v, "type", r.Type, err) && decodeStringField(v, "url", r.URL, err);
}

bool decodeTransport(JsonValue v, mfTransport& t, std::string& err) {
  return decodeStringField(v, "type", t.Type, err) && decodeStringField(v, "url", t.URL, err);
}

bool decodeEnvVar(JsonValue v, mfEnvVar& e, std::string& err) { return decodeStringField(v, "name", e.Name, err); }

bool decodeRuntimeArg(JsonValue v, mfRuntimeArg& a, std::string& err) {
  return decodeStringField(v, "value", a.Value, err);
}

bool decodePackage(JsonValue v, mfPackage& p, std::string& err) {
  // Both spellings are decoded into separate members; classify later takes the first non-empty
  // one, camelCase first.
  return decodeStringField(v, "registryType", p.RegistryType, err) &&
         decodeStringField(v, "registry_type", p.RegistryTypeAlt, err) &&
         decodeStringField(v, "identifier", p.Identifier, err) && decodeStringField(v, "name", p.Name, err) &&
         decodeStringField(v, "version", p.Version, err) &&
         decodeRecordField(v, "transport", p.Transport, decodeTransport, err) &&
         decodeRecordList(v, "environmentVariables", p.EnvironmentVars, decodeEnvVar, err) &&
         decodeRecordList(v, "environment_variables", p.EnvVarsAlt, decodeEnvVar, err) &&
         decodeRecordList(v, "runtimeArguments", p.RuntimeArgs, decodeRuntimeArg, err);
}

}  // namespace

// The input "null" decodes to an empty manifest and succeeds. out is assigned only on success, so
// a failure leaves the caller's manifest as it was.
bool decodeManifest(std::string_view bytes, manifest& out, std::string& err) {
  JsonDoc doc;
  if (!parseJSON(bytes, doc, err)) return false;
  JsonValue root = doc.root();
  manifest m;
  if (!root.isNull()) {
    if (!root.isObject()) {
      err = strf("json: cannot decode %s into a manifest object", root.typeName());
      return false;
    }
    if (!(decodeStringField(root, "name", m.Name, err) && decodeStringField(root, "version", m.Version, err) &&
          decodeStringField(root, "description", m.Description, err) &&
          decodeRecordList(root, "remotes", m.Remotes, decodeRemote, err) &&
          decodeRecordList(root, "packages", m.Packages, decodePackage, err)))
      return false;
  }
  out = std::move(m);
  return true;
}

// ---- the observed server --------------------------------------------------------

namespace {
// The optional members of the observation are left out when empty.
template <class V>
void setUnlessEmpty(OrderedJson& j, const char* name, const V& value) {
  // V must offer empty(); both strings and vectors are passed here.
  if (!value.empty()) j[name] = value;
}
}  // namespace

// OrderedJson keeps insertion order, so "ecosystem", "name" and "version_spec" are written in that
// order.
OrderedJson toJson(const obsPackage& p) {
  OrderedJson j = OrderedJson::object();
  j["ecosystem"] = p.Ecosystem;
  j["name"] = p.Name;
  setUnlessEmpty(j, "version_spec", p.VersionSpec);
  return j;
}

OrderedJson toJson(const obsServer& s) {
  OrderedJson j = OrderedJson::object();
  j["declared_name"] = s.DeclaredName;
  j["transport"] = s.Transport;
  setUnlessEmpty(j, "command", s.Command);
  setUnlessEmpty(j, "args", s.Args);
  setUnlessEmpty(j, "env_keys", s.EnvKeys);
  setUnlessEmpty(j, "endpoint_url", s.EndpointURL);
  if (s.Package) j["package"] = toJson(*s.Package);
  // Extra is copied only when it is a non-empty object; a non-empty array or scalar is dropped.
  if (s.Extra.is_object() && !s.Extra.empty()) j["extra"] = OrderedJson(s.Extra);
  return j;
}

// ---- classification -------------------------------------------------------------

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  // Returns the trimmed text, so "  x " yields "x", and text made only of whitespace is skipped.
  for (std::string_view t : texts) {
    std::string trimmed = trimSpace(t);
    if (!trimmed.empty()) return trimmed;
  }
  return "";
}

// Matching ignores case and surrounding space, so " Streamable-HTTP" gives "http". Unknown names
// give "", and each caller then picks its own default.
std::string normalizeTransport(std::string_view name) {
  const std::string t = unicodeLower(trimSpace(name));
  if (t == "sse") return "sse";
  if (t == "http" || t == "streamablehttp" || t == "streamable-http" || t == "streamable_http") return "http";
  if (t == "stdio") return "stdio";
  return "";
}

std::vector<std::string> envKeyNames(const mfPackage& p) {
  std::vector<std::string> names;
  // Names from both spellings are gathered, camelCase list first; duplicates are kept.
  for (const auto* list : {&p.EnvironmentVars, &p.EnvVarsAlt}) {
    for (const mfEnvVar& e : *list) {
      std::string n = trimSpace(e.Name);
      if (!n.empty()) names.push_back(std::move(n));
    }
  }
  return names;
}

// The result carries either a refusal or a filled server; notes are added only on the package
// path.
Classified classify(const manifest& m) {
  Classified c;
  const std::string name = trimSpace(m.Name);
  // A name made only of whitespace is refused the same way as a missing one.
  if (name.empty()) {
    c.refusal = "manifest has no name \u2014 cannot submit an unnamed server";
    return c;
  }

  // A remote endpoint is how the platform would reach the server whenever
  // one is declared; packages only matter without one.
  for (const mfRemote& r : m.Remotes) {
    // The first remote with a non-blank URL wins, and its unrecognised type falls back to "http";
    // for example, type "websocket" is recorded as "http".
    std::string url = trimSpace(r.URL);
    if (url.empty()) continue;
    c.server.DeclaredName = name;
    c.server.Transport = normalizeTransport(r.Type);
    if (c.server.Transport.empty()) c.server.Transport = "http";
    c.server.EndpointURL = std::move(url);
    return c;
  }

  const mfPackage* pkg = nullptr;
  std::string registryType, identifier;
  for (const mfPackage& p : m.Packages) {
    // The first package with a non-blank identifier (or, failing that, a name) is chosen; its
    // registry type comes from the same package, and later packages are ignored.
    identifier = firstNonEmpty({p.Identifier, p.Name});
    if (identifier.empty()) continue;
    registryType = firstNonEmpty({p.RegistryType, p.RegistryTypeAlt});
    pkg = &p;
    break;
  }
  if (pkg == nullptr) {
    c.refusal =
        "manifest describes neither a remote endpoint nor a package \u2014 nothing to record. A docs-only "
        "server.json cannot be submitted.";
    return c;
  }

  obsServer& s = c.server;
  s.DeclaredName = name;
  s.Transport = normalizeTransport(pkg->Transport.Type);
  // A package with no recognised transport is taken to be stdio.
  if (s.Transport.empty()) s.Transport = "stdio";
  s.EndpointURL = trimSpace(pkg->Transport.URL);
  // Only the registry type is lowercased; the version is copied untrimmed.
  s.Package = obsPackage{unicodeLower(registryType), identifier, pkg->Version};
  s.EnvKeys = envKeyNames(*pkg);
  for (const mfRuntimeArg& a : pkg->RuntimeArgs) {
    std::string v = trimSpace(a.Value);
    if (!v.empty()) s.Args.push_back(std::move(v));
  }

  const bool remoteTransport = s.Transport == "http" || s.Transport == "sse";
  // A fresh Classified is returned so the partly filled server is not handed back together with
  // the refusal.
  if (remoteTransport && s.EndpointURL.empty()) {
    Classified refused;
    refused.refusal =
        strf("package declares %s transport but no url \u2014 nothing could reach this server", s.Transport.c_str());
    return refused;
  }

  // Notes never refuse the server. A stdio package that is not OCI receives this note and the next
  // one.
  if (s.Transport == "stdio")
    c.notes.push_back(
        "transport is stdio: recorded for visibility, but Velmora does not deploy stdio servers. To make it "
        "deployable, expose it over streamable-http or sse.");
  // The comparison uses the lowercased registry type, but the message quotes it as written; a
  // blank registry type also triggers the note.
  if (unicodeLower(registryType) != "oci" && !remoteTransport)
    c.notes.push_back(strf("registry type %s is not an OCI image: Velmora has nothing to run as a pod. Recorded, "
                           "not deployable.",
                           quote(registryType).c_str()));
  return c;
}

}  // namespace pelkin
