/*
 * Builds the pieces of a PKCE browser sign-in: a 64-character verifier from unbiased random draws,
 * its SHA-256 challenge in URL-safe Base64, and the Google authorize address that carries it.
 */
#include "auth/pkce.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "auth/url_codec.hpp"
#include "util/base64.hpp"

namespace tcm {

std::string verifier_from_draws(const std::function<uint32_t()>& draw) {
  std::string out;
  while (out.size() < 64) {
    uint32_t x = draw();
    // Top five bits all ones means x >> 26 is 62 or 63, past the 62-letter alphabet; for example
    // 0x04000000 gives index 1, 'B'.
    if ((x >> 27) == 0x1F) continue;
    out += kVerifierAlphabet[x >> 26];
  }
  return out;
}

std::optional<std::string> make_verifier() {
  bool failed = false;
  std::string v = verifier_from_draws([&failed]() -> uint32_t {
    unsigned char b[4];
    if (failed || RAND_bytes(b, sizeof b) != 1) {
      failed = true;
      // Zero is never rejected, so after a failure the loop still ends; the text it builds is then
      // thrown away.
      return 0;
    }
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  });
  if (failed) return std::nullopt;
  return v;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  std::string out =
      base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string google_authorize_url(const std::string& base_url, const std::string& challenge) {
  return base_url +
         "/auth/v1/authorize?provider=google&redirect_to=" + percent_encode(kGoogleRedirect) +
         "&code_challenge=" + challenge + "&code_challenge_method=s256";
}

}  // namespace tcm
