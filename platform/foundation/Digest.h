#pragma once
// Hex digests (lower case, leading zeros kept) on OpenSSL. Safe from any thread; cheap enough for
// hot paths: each algorithm is fetched from the library once, and each thread keeps its own
// context, so no call takes a library lock or allocates one.
#include <string>
#include <string_view>

namespace ns {

enum class DigestAlgorithm { MD5, SHA1, SHA256 };

std::string hexDigest(DigestAlgorithm algorithm, std::string_view bytes);

}  // namespace ns
