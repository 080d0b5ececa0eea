#pragma once
// A run's random secret, and its comparison in constant time: what a local process that reaches
// one of the engine's loopback doors must show to be answered.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

// 48 hex digits; empty when no random bytes could be had.
inline std::string randomSecret() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

inline bool sameSecret(const std::string& a, const char* b, std::size_t length) {
  return b && a.size() == length && CRYPTO_memcmp(a.data(), b, a.size()) == 0;
}
inline bool sameSecret(const std::string& a, const char* b) {
  return b && sameSecret(a, b, std::strlen(b));
}
