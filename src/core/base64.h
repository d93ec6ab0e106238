// Base64 (the standard alphabet, with padding) over OpenSSL's block coder:
// binary bytes carried inside JSON texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ezu {

std::string base64_encode(std::string_view bytes);
// None for text that is not padded base64.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace ezu
