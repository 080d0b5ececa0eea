#include "cache/Util.h"

#include <openssl/evp.h>

#include <cstring>

namespace {

// The bytes digested stop at the first NUL, as a C string would, so a string carrying a NUL
// digests the same as its prefix.
std::string digestHex(const EVP_MD* md, const std::string& text) {
  const std::size_t length = std::strlen(text.c_str());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), length, digest, &size, md, nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace

std::string Util::md5Hash(const std::string& text) {
  return digestHex(EVP_md5(), text);
}

std::string Util::sha1(const std::string& text) {
  return digestHex(EVP_sha1(), text);
}
