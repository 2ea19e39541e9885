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
std::string usableCertificates(const CryptoLib& ssl, const std::string& data) {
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
  }
  return pem;
}

}  // namespace

CABundle readCABundle(const std::string& path) {
  CABundle b;
  std::string reason;
  // A bundle of every public root is a few hundred KiB: the input limit,
  // far above that, keeps a FIFO or a device at the path from hanging or
  // draining us.
  const std::optional<std::string> data = files::readInputFile(path, reason);
  if (!data) {
    b.problem = CABundle::Problem::Unreadable;
    b.reason = reason;
    return b;
  }
  const CryptoLib* ssl = cryptoLib(reason);
  if (ssl == nullptr) {
    b.problem = CABundle::Problem::Unreadable;
    b.reason = reason;
    return b;
  }
  b.pem = usableCertificates(*ssl, *data);
  if (b.pem.empty()) b.problem = CABundle::Problem::NoCertificates;
  return b;
}

CABundle readRootsFile(const std::string& path) {
  CABundle b;
  std::optional<std::string> data = files::readInputFile(path, b.reason);
  if (data) {
    b.pem = std::move(*data);
  } else {
    b.problem = CABundle::Problem::Unreadable;
  }
  return b;
}

}  // namespace pelkin
