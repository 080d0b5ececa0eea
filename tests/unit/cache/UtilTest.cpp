#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cache/Util.h"
#include "platform/foundation/Digest.h"

namespace {

struct DigestCase {
  std::string input;
  const char* md5;
  const char* sha1;  // nullptr where the standard gives no vector
};

TEST(Util, StandardVectors) {
  // RFC 1321 appendix A.5, and FIPS 180-1 appendix A/B, with independent results for the rest.
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", nullptr},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    EXPECT_EQ(Util::md5Hash(c.input), c.md5);
    if (c.sha1) {
      EXPECT_EQ(Util::sha1(c.input), c.sha1);
    }
  }
}

TEST(Util, DigestsStopAtTheFirstNul) {
  const std::string withNul("abc\0def", 7);
  EXPECT_EQ(Util::md5Hash(withNul), Util::md5Hash("abc"));
  EXPECT_EQ(Util::sha1(withNul), Util::sha1("abc"));
  EXPECT_EQ(Util::md5Hash(std::string("\0tail", 5)), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Util, DigestsTheUtf8BytesOfNonAsciiText) {
  // "中" is the three bytes e4 b8 ad.
  EXPECT_EQ(Util::md5Hash("中"), "aed1dfbc31703955e64806b799b67645");
  EXPECT_EQ(Util::sha1("中"), "0869071c92c0c11170ac87036bebedb52ea0c993");
  EXPECT_EQ(Util::md5Hash("中文 URL"), "c849c28e7d88ae8fbc2b710c4580f868");
}

TEST(Util, CaseMattersAndLeadingZerosAreKept) {
  EXPECT_NE(Util::md5Hash("http://h/A.png"), Util::md5Hash("http://h/a.png"));
  EXPECT_NE(Util::sha1("ABC"), Util::sha1("abc"));
  // Inputs whose digests begin with zero bytes keep them as "00".
  EXPECT_EQ(Util::md5Hash("k441"), "000f069c0b32888df986167fb1610f9d");
  EXPECT_EQ(Util::sha1("k21"), "00905fc1728579b9f52bc543c5d58627f2d2f38c");
}

}  // namespace

namespace {

// An OpenSSL configuration that loads only the base provider: no digest algorithm is there.
std::string configWithoutDigests() {
  const auto path = std::filesystem::temp_directory_path() /
                    ("corvel-no-digests-" + std::to_string(::getpid()) + ".cnf");
  std::ofstream(path) << "openssl_conf = init\n[init]\nproviders = providers\n"
                         "[providers]\nbase = base\n[base]\nactivate = 1\n";
  return path.string();
}

}  // namespace

TEST(UtilDeathTest, ADigestThatCannotBeMadeEndsTheProcessAtStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, OpenSSL not yet set up
  const std::string config = configWithoutDigests();
  EXPECT_EXIT(
      {
        ::setenv("OPENSSL_CONF", config.c_str(), 1);
        ns::requireDigests();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(70), "MD5 digest is not available");
  EXPECT_EXIT(
      {
        ::setenv("OPENSSL_CONF", config.c_str(), 1);
        const std::string name = Util::md5Hash("http://h/a.png");
        std::_Exit(name.empty() ? 1 : 2);
      },
      ::testing::ExitedWithCode(70), "cache file names cannot be made");
  std::filesystem::remove(config);
  // Where the library has them, the check passes and digests go on.
  ns::requireDigests();
  EXPECT_EQ(Util::md5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
}
