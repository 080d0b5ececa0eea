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

// The value of a control field as `dpkg -I` prints it (" Field: value").
inline std::string controlField(const std::string& info, const std::string& field) {
  const std::string start = "\n " + field + ": ";
  auto at = info.find(start);
  if (at == std::string::npos) return {};
  at += start.size();
  return info.substr(at, info.find('\n', at) - at);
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

// An app as installed: its id names its folders, its package's name its command.
struct InstalledApp {
  std::string id;
  std::string package;
};
inline const InstalledApp kDemo{"com.corvel.mobile", "corvel"};

// What an install of `app` under `prefix` holds: the host and the command that starts it, the
// bundle, the panel, the menu entry, the bus's service, the icon at every size and the package's
// notes; each missing or wrong one is a failure of its own.
inline void expectInstalledFiles(const fs::path& prefix, const InstalledApp& app = kDemo) {
  const std::string files[] = {
      "lib/" + app.id + "/corvel",
      "share/" + app.id + "/app/Info.plist",
      "share/" + app.id + "/app/Settings.plist",
      "share/" + app.id + "/app/www/index.html",
      "share/" + app.id + "/app/www/shell.js",
      "share/" + app.id + "/panel/index.html",
      "share/" + app.id + "/panel/panel.js",
      "share/applications/" + app.id + ".desktop",
      "share/dbus-1/services/" + app.id + ".service",
      "share/doc/" + app.package + "/copyright",
      "share/doc/" + app.package + "/changelog.gz",
      "share/man/man1/" + app.package + ".1.gz",
  };
  for (const auto& file : files) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  // The command is a link into the app's own folder, where the host finds its files.
  const fs::path command = prefix / "bin" / app.package;
  EXPECT_TRUE(fs::is_symlink(command)) << command;
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(command, ec), fs::path("../lib/" + app.id + "/corvel")) << command;
  for (unsigned size : kIconSizes) {
    const auto n = std::to_string(size);
    const auto icon = prefix / "share/icons/hicolor" / (n + "x" + n) / "apps" / (app.id + ".png");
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
