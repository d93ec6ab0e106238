// SipHash-1-3 with two zero keys, the hash that names files derived from a
// URL (the video background's "bg_owner_{}.ezbg"). Computed by OpenSSL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ezu {

// SipHash-1-3 of the bytes with the 128-bit key 0.
uint64_t siphash13_zero_key(std::string_view bytes);
// The hash of a text as the file names use it: its bytes followed by one
// byte 0xFF, as 16 lower-case hex digits.
std::string text_name_hash(std::string_view text);

} // namespace ezu
