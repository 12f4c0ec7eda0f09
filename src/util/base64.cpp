/*
 * Base64 through OpenSSL's EVP_EncodeBlock.
 */
#include "util/base64.hpp"

#include <openssl/evp.h>

namespace tcm {

std::string base64_encode(std::string_view bytes) {
  // Four characters per started group of three bytes, plus the NUL it appends: 5 bytes take 8, a
  // buffer of 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace tcm
