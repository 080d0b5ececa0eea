#include "cache/Util.h"

#include <cstring>

#include "platform/foundation/Digest.h"

namespace {

// The bytes digested stop at the first NUL, as a C string would, so a string carrying a NUL
// digests the same as its prefix.
std::string_view asCString(const std::string& text) {
  return {text.data(), std::strlen(text.c_str())};
}

}  // namespace

std::string Util::md5Hash(const std::string& text) {
  return ns::hexDigest(ns::DigestAlgorithm::MD5, asCString(text));
}

std::string Util::sha1(const std::string& text) {
  return ns::hexDigest(ns::DigestAlgorithm::SHA1, asCString(text));
}
