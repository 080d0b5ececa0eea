#pragma once
// Hex digests (lower case, leading zeros kept) on OpenSSL. Safe from any thread; cheap enough for
// hot paths: each algorithm is fetched from the library once, and each thread keeps its own
// context, so no call takes a library lock or allocates one.
//
// Digests name files: an empty or wrong one would give two URLs one file, or turn a removal of
// a file into the removal of its folder. So a digest that cannot be made ends the process
// instead of answering, and requireDigests() finds that out once, at start, before any file is
// named.
#include <string>
#include <string_view>

namespace ns {

enum class DigestAlgorithm { MD5, SHA1, SHA256 };

// Never empty: the digest, or the process ends with a logged reason.
std::string hexDigest(DigestAlgorithm algorithm, std::string_view bytes);

// Checks every algorithm once per process against a known answer; the first call does the work,
// later calls return at once. Ends the process (exit status 70) when one is missing or wrong.
void requireDigests();

}  // namespace ns
