/*
 * Unit tests for the URL and PKCE helpers: query lookup with percent-decoding, percent-encoding of
 * everything outside the unreserved set, the verifier's rejection sampling, the challenge's
 * URL-safe base64 without padding, and the authorize URL.
 */
#include <gtest/gtest.h>

#include <set>

#include "auth/account_commands.hpp"
#include "auth/pkce.hpp"
#include "auth/url_codec.hpp"

namespace tcm {
namespace {

TEST(QueryParam, FirstMatchDecoded) {
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> want;
  };
  // The first matching parameter wins. A bare key without '=' does not match, and names are
  // compared raw and case-sensitively. Values turn '+' into a space and keep broken escapes as
  // written. Decoded bytes that are not UTF-8 give an empty string.
  const Case cases[] = {
      {"a=1&b&code=x%2By+z&code=2", "code", "x+y z"},
      {"a=1&b&code=x%2By+z&code=2", "b", std::nullopt},
      {"a=1&b&code=x%2By+z&code=2", "a", "1"},
      {"code=", "code", ""},
      {"Code=abc", "code", std::nullopt},
      {"", "code", std::nullopt},
      {"code=100%", "code", "100%"},
      {"code=%zz1%4", "code", "%zz1%4"},
      {"code=%e2%9C%93", "code", "\xE2\x9C\x93"},
      {"code=%ff%fe", "code", ""},  // not UTF-8
      {"x%3D=1&code=a=b", "code", "a=b"},
      {"x%3D=1", "x=", std::nullopt},  // names are not decoded
      {"error=access_denied&error_description=Access+denied", "error_description", "Access denied"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(query_param(c.query, c.key), c.want) << c.query << " / " << c.key;
}

TEST(PercentEncode, UnreservedKept) {
  EXPECT_EQ(percent_encode("http://127.0.0.1:47821/callback"),
            "http%3A%2F%2F127.0.0.1%3A47821%2Fcallback");
  // A space becomes %20 rather than '+', and each byte of a multi-byte character is encoded on its
  // own in uppercase hex.
  EXPECT_EQ(percent_encode("aZ09-._~ +?&\xC3\xA9"), "aZ09-._~%20%2B%3F%26%C3%A9");
  EXPECT_EQ(reset_password_path(),
            std::string("/auth/v1/recover?redirect_to=") + percent_encode(TOLVECAM_SITE_URL));
  // The redirect target is fully encoded, so the path has no ':' and its only slashes are those of
  // the recover path.
  EXPECT_EQ(reset_password_path().find(':'), std::string::npos);
  EXPECT_EQ(reset_password_path().find('/', 1), std::string("/auth/v1/recover").find('/', 1));
}

TEST(Pkce, VerifierRejectionRule) {
  // Top five bits all ones (0xF8.. and up) are thrown away; the top six bits index the alphabet.
  std::vector<uint32_t> draws = {0xF8000000u, 0xFFFFFFFFu, 0xF7FFFFFFu,
                                 0x00000000u, 0x04000000u, 0x67FFFFFFu};
  size_t i = 0;
  // Once the list runs out, the generator returns 0x6C000000 for every further draw.
  std::string v = verifier_from_draws([&] { return i < draws.size() ? draws[i++] : 0x6C000000u; });
  ASSERT_EQ(v.size(), 64u);
  // 0xF7.. -> 61 '9'; 0 -> 'A'; 0x04.. -> 1 'B'; 0x67.. -> 25 'Z'; then 0x6C.. -> 27 'b'.
  EXPECT_EQ(v.substr(0, 5), "9ABZb");
  EXPECT_EQ(v.substr(5), std::string(59, 'b'));
  // Every listed draw is consumed, including the two rejected ones.
  EXPECT_EQ(i, draws.size());
}

TEST(Pkce, RandomVerifiersAndChallenge) {
  // SHA-256("abc") holds both bytes that the URL-safe alphabet changes.
  EXPECT_EQ(pkce_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  std::set<char> seen;
  std::set<std::string> verifiers;
  for (int n = 0; n < 200; ++n) {
    auto v = make_verifier();
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->size(), 64u);
    for (char c : *v) {
      ASSERT_NE(kVerifierAlphabet.find(c), std::string_view::npos) << *v;
      seen.insert(c);
    }
    verifiers.insert(*v);
    auto ch = pkce_challenge(*v);
    // 32 digest bytes make 43 base64 characters once padding is dropped.
    EXPECT_EQ(ch.size(), 43u);
    EXPECT_EQ(ch.find_first_of("=+/"), std::string::npos) << ch;
  }
  // 200 draws give 200 distinct verifiers.
  EXPECT_EQ(verifiers.size(), 200u);
  // 12800 draws reach every character, the last ones of the alphabet included.
  EXPECT_EQ(seen.size(), kVerifierAlphabet.size());
}

TEST(Pkce, AuthorizeUrl) {
  // The redirect target is percent-encoded in the query, while the challenge is placed as given.
  EXPECT_EQ(google_authorize_url("https://x.supabase.co", "CH"),
            "https://x.supabase.co/auth/v1/"
            "authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A47821%2Fcallback"
            "&code_challenge=CH&code_challenge_method=s256");
}

}  // namespace
}  // namespace tcm
