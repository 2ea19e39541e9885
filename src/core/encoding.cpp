/*
 * Converts between bytes and Base64 text: decoding checks each four-character group and its '='
 * fill, and encoding turns every three bytes into four standard-alphabet characters.
 */
#include "core/encoding.h"

namespace pelkin {

namespace {
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives each character's six-bit value. urlSafe swaps only the last two digits, so '+' is rejected
// in URL-safe text and '-' in standard text.
int digitValue(char c, bool urlSafe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (urlSafe ? '-' : '+')) return 62;
  if (c == (urlSafe ? '_' : '/')) return 63;
  return -1;
}
}  // namespace

std::optional<std::string> base64Decode(std::string_view text, bool urlSafe) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int fill = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Fill counts only in the final group and only in its last two places. So "QQ==" has fill 2,
      // giving n = 0x410000 and the single byte 0x41.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++fill;
        continue;
      }
      if (fill > 0) return std::nullopt;  // data after the fill
      v[k] = digitValue(c, urlSafe);
      if (v[k] < 0) return std::nullopt;
    }
    const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out += static_cast<char>((n >> 16) & 0xff);
    if (fill < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (fill < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // A short last group reads missing bytes as zero and writes '=' for each, so one byte left
    // gives two digits and "==".
    const size_t left = bytes.size() - i;
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (left > 1) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kStd[(n >> 18) & 63];
    out += kStd[(n >> 12) & 63];
    out += left > 1 ? kStd[(n >> 6) & 63] : '=';
    out += left > 2 ? kStd[n & 63] : '=';
  }
  return out;
}

}  // namespace pelkin
