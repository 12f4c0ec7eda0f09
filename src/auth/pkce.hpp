#pragma once
// The one-time verifier and challenge of a browser sign-in (RFC 7636) and the authorize address.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tcm {

inline constexpr std::string_view kVerifierAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr const char* kGoogleRedirect = "http://127.0.0.1:47821/callback";

// 64 characters of the alphabet, each from the top six bits of a 32-bit draw; draws whose top
// five bits are all ones are thrown away so every character is equally likely.
std::string verifier_from_draws(const std::function<uint32_t()>& draw);
// The same from the secure random generator; none when it cannot give numbers.
std::optional<std::string> make_verifier();
// SHA-256 of the verifier in URL-safe Base64 without padding: 43 characters.
std::string pkce_challenge(std::string_view verifier);
std::string google_authorize_url(const std::string& base_url, const std::string& challenge);

}  // namespace tcm
