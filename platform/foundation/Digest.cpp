/*
 * Computes hex digests with OpenSSL and ends the process when one cannot be made. hexDigest
 * combines an algorithm object shared by all threads with a context owned by the calling thread.
 * requireDigests runs the same path on a known input, so it tests the code that later callers use.
 */
#include "platform/foundation/Digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/foundation/NSLog.h"

namespace ns {
namespace {

// Fetched once and kept for the life of the process: an implicit fetch on every digest takes a
// read lock on the library's method store, which threads hashing at once then contend for.
const EVP_MD* fetched(DigestAlgorithm algorithm) {
  // The first call fetches all three, whichever was asked for, and C++ makes that initialisation
  // thread-safe. A failed fetch stays null for the life of the process, so callers must test the
  // result.
  static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  switch (algorithm) {
    case DigestAlgorithm::MD5:
      return md5;
    case DigestAlgorithm::SHA1:
      return sha1;
    case DigestAlgorithm::SHA256:
      return sha256;
  }
  return nullptr;
}

// Frees a thread's context when that thread ends.
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const char* nameOf(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::MD5:
      return "MD5";
    case DigestAlgorithm::SHA1:
      return "SHA-1";
    case DigestAlgorithm::SHA256:
      return "SHA-256";
  }
  return "?";
}

// _Exit runs no destructors or exit handlers and may leave stdio buffers unwritten, so they are
// flushed first to keep the logged reason.
[[noreturn]] void digestUnavailable(DigestAlgorithm algorithm, const char* why) {
  NSLog("fatal: the %@ digest %@; cache file names cannot be made", std::string(nameOf(algorithm)),
        std::string(why));
  std::fflush(nullptr);
  std::_Exit(70);
}

}  // namespace

std::string hexDigest(DigestAlgorithm algorithm, std::string_view bytes) {
  // Reused by each later call on this thread; the init call below starts a new digest in it.
  thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  const EVP_MD* md = fetched(algorithm);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The null tests come first and short-circuit, so OpenSSL is not called without an algorithm and
  // a context.
  if (!md || !context || EVP_DigestInit_ex2(context.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &size) != 1 || size == 0)
    digestUnavailable(algorithm, "failed");
  static constexpr char kHex[] = "0123456789abcdef";
  // Two characters a byte: a 16-byte MD5 gives 32.
  std::string hex(std::size_t{size} * 2, '\0');
  for (unsigned int i = 0; i < size; ++i) {
    // The high half goes first and is written even when zero, so byte 0x0a becomes "0a".
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return hex;
}

void requireDigests() {
  static std::once_flag once;
  // Threads that arrive during the first check wait for it, so none returns before the digests are
  // proven.
  std::call_once(once, [] {
    struct Known {
      DigestAlgorithm algorithm;
      const char* ofAbc;
    };
    static constexpr Known kKnown[] = {
        {DigestAlgorithm::MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::SHA256,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& known : kKnown) {
      // Tested apart from the digest itself so that the log tells a missing algorithm from a
      // failing one.
      if (!fetched(known.algorithm)) digestUnavailable(known.algorithm, "is not available");
      if (hexDigest(known.algorithm, "abc") != known.ofAbc)
        digestUnavailable(known.algorithm, "gives a wrong answer");
    }
  });
}

}  // namespace ns
