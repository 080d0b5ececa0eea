#pragma once
// The build tree's install, as a person gets it: `cmake --install` into a prefix of its own, or
// the Debian package that CPack makes from the same tree, unpacked. Each test works in a
// temporary folder of its own, outside any source tree, so that what the installed binary finds
// it found beside itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace install_e2e {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;     // the exit status, -1 when it did not exit
  std::string output;  // standard output and standard error together
};

// Runs a shell command line (its arguments quoted by the caller).
inline Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    ran.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

inline std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG's width and height from its header, or {0, 0}.
inline std::pair<unsigned, unsigned> pngSize(const fs::path& file) {
  const std::string bytes = readFile(file);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto at = [&](std::size_t i) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[i + k]);
    return v;
  };
  return {at(16), at(20)};
}

inline const unsigned kIconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// What an install under `prefix` holds: the binary, the bundle, the panel, the menu entry and
// the icon at every size; each missing or wrong one is a failure of its own.
inline void expectInstalledFiles(const fs::path& prefix) {
  const char* files[] = {
      "bin/corvel",
      "share/corvel/app/Info.plist",
      "share/corvel/app/Settings.plist",
      "share/corvel/app/Icon.png",
      "share/corvel/app/www/index.html",
      "share/corvel/app/www/shell.js",
      "share/corvel/panel/index.html",
      "share/corvel/panel/panel.js",
      "share/applications/com.corvel.mobile.desktop",
      "share/dbus-1/services/com.corvel.mobile.service",
  };
  for (const char* file : files) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  for (unsigned size : kIconSizes) {
    const auto n = std::to_string(size);
    const auto icon = prefix / "share/icons/hicolor" / (n + "x" + n) / "apps/com.corvel.mobile.png";
    EXPECT_EQ(pngSize(icon), std::make_pair(size, size)) << icon;
  }
}

class InstallEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("corvel-install-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

}  // namespace install_e2e
