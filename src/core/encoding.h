// Base64, as PEM files and token payloads use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelkin {

// Standard alphabet with "=" fill; urlSafe uses "-" and "_" in place of
// "+" and "/". The input length must be a multiple of four.
std::optional<std::string> base64Decode(std::string_view text, bool urlSafe = false);
std::string base64Encode(std::string_view bytes);

}  // namespace pelkin
