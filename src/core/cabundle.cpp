#include "core/cabundle.h"

#include "core/encoding.h"
#include "core/files.h"
#include "core/libs.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace pelkin {

namespace {

// Base64 body of a PEM block to DER bytes; nullopt when it is not base64.
std::optional<std::string> decodePEMBody(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact += c;
  }
  if (compact.empty()) return std::nullopt;
  return base64Decode(compact);
}

// Walks the PEM blocks of a file and keeps the certificates that parse:
// blocks of other types, blocks with headers and damaged ones are skipped.
// `firstOnly` stops at the first, for a file that only has to hold one.
std::string usableCertificates(const CryptoLib& ssl, const std::string& data, bool firstOnly = false) {
  std::string pem;
  size_t pos = 0;
  const std::string begin = "-----BEGIN ";
  while ((pos = data.find(begin, pos)) != std::string::npos) {
    if (pos != 0 && data[pos - 1] != '\n') {
      pos += begin.size();
      continue;
    }
    size_t typeEnd = data.find("-----", pos + begin.size());
    size_t lineEnd = data.find('\n', pos);
    if (typeEnd == std::string::npos || lineEnd == std::string::npos || typeEnd > lineEnd) {
      pos += begin.size();
      continue;
    }
    std::string type = data.substr(pos + begin.size(), typeEnd - pos - begin.size());
    std::string endMarker = "-----END " + type + "-----";
    size_t endPos = data.find(endMarker, lineEnd);
    if (endPos == std::string::npos) break;
    std::string_view body(data.data() + lineEnd + 1, endPos - lineEnd - 1);
    pos = endPos + endMarker.size();
    if (type != "CERTIFICATE" || body.find(':') != std::string_view::npos) continue;
    auto der = decodePEMBody(body);
    if (!der) continue;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    X509* cert = ssl.d2i_X509(nullptr, &p, static_cast<long>(der->size()));
    if (cert == nullptr) continue;
    // Re-encode what parsed, so that only usable certificates reach TLS.
    unsigned char* out = nullptr;
    int len = ssl.i2d_X509(cert, &out);
    ssl.X509_free(cert);
    if (len <= 0) continue;
    std::string b64 = base64Encode(std::string_view(reinterpret_cast<char*>(out), static_cast<size_t>(len)));
    std::free(out);
    pem += "-----BEGIN CERTIFICATE-----\n";
    for (size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
    pem += "-----END CERTIFICATE-----\n";
    if (firstOnly) break;
  }
  return pem;
}

// Reads the file at `path` into `b.pem`, or notes why it could not be read.
bool readRoots(const std::string& path, CABundle& b) {
  b.path = path;
  files::BoundedRead file = files::readRegularFile(path, kMaxRootsBytes);
  b.op = "open";
  switch (file.status) {
    case files::BoundedRead::Ok:
      b.pem = std::move(file.data);
      return true;
    case files::BoundedRead::NotRegular:
      b.reason = "not a regular file";
      break;
    case files::BoundedRead::TooLarge:
      b.op = "read";
      b.reason = "file is larger than " + std::to_string(kMaxRootsBytes) + " bytes";
      break;
    case files::BoundedRead::Unreadable:
      // Apart, so that each text names the path once.
      b.op = file.op;
      b.reason = file.why;
      break;
  }
  b.problem = CABundle::Problem::Unreadable;
  return false;
}

}  // namespace

CABundle readCABundle(const std::string& path) {
  CABundle b;
  if (!readRoots(path, b)) return b;
  std::string reason;
  const CryptoLib* ssl = cryptoLib(reason);
  if (ssl == nullptr) {
    b.pem.clear();
    b.problem = CABundle::Problem::Unreadable;
    b.op = "read";
    b.reason = reason;
    return b;
  }
  b.pem = usableCertificates(*ssl, b.pem);
  if (b.pem.empty()) {
    b.problem = CABundle::Problem::NoCertificates;
  } else if (b.pem.size() > kMaxRootsBytes) {
    // Lines of base64 longer than 64 characters grow when re-encoded.
    b.pem.clear();
    b.problem = CABundle::Problem::Unreadable;
    b.op = "read";
    b.reason = "its certificates take more than " + std::to_string(kMaxRootsBytes) + " bytes";
  }
  return b;
}

CABundle readRootsFile(const std::string& path) {
  CABundle b;
  if (!readRoots(path, b)) return b;
  // Handed on as it is; but a file in which the TLS library would find no
  // root at all is refused here, naming it, as a bundle is.
  std::string reason;
  const CryptoLib* ssl = cryptoLib(reason);
  if (ssl == nullptr) {
    b.pem.clear();
    b.problem = CABundle::Problem::Unreadable;
    b.op = "read";
    b.reason = reason;
  } else if (usableCertificates(*ssl, b.pem, /*firstOnly=*/true).empty()) {
    b.pem.clear();
    b.problem = CABundle::Problem::NoCertificates;
  }
  return b;
}

std::string caProblemText(const CABundle& b) {
  if (b.problem == CABundle::Problem::NoCertificates) return "CA cert " + b.path + " contains no usable PEM blocks";
  return "read CA cert " + b.path + ": " + b.reason;
}

std::string caProblemLine(const CABundle& b) {
  if (b.problem == CABundle::Problem::NoCertificates) return "Error: " + caProblemText(b) + "\n";
  return "Error reading CA cert: " + b.op + " " + b.path + ": " + b.reason + "\n";
}

}  // namespace pelkin
