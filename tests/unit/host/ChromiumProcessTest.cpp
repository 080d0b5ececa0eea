#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "host/chromium/ChromiumProcess.h"

namespace {

namespace fs = std::filesystem;

// A windowless run takes the variable when it is set, else the headless shell only when it can
// run it (a missing or non-executable file falls back to the default browser).
TEST(ChromiumProcessWindowless, PrefersTheVariableThenAnExecutableShell) {
  const fs::path folder = fs::path(::testing::TempDir()) / "windowless-browser";
  fs::create_directories(folder);
  const fs::path shell = folder / "headless-shell";
  const fs::path plain = folder / "not-executable";
  std::ofstream(shell) << "#!/bin/sh\n";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(shell.c_str(), 0755);
  ::chmod(plain.c_str(), 0644);

  struct Case {
    const char* variable;  // null: unset
    fs::path shell;
    fs::path expected;
  };
  const Case cases[] = {
      {nullptr, shell, shell},
      {nullptr, plain, fs::path()},
      {nullptr, folder / "missing", fs::path()},
      {"", shell, shell},  // an empty variable names nothing
      {"/opt/browser", shell, "/opt/browser"},
      {"/opt/browser", folder / "missing", "/opt/browser"},
  };
  for (const auto& c : cases) {
    if (c.variable)
      ::setenv("CORVEL_CHROMIUM", c.variable, 1);
    else
      ::unsetenv("CORVEL_CHROMIUM");
    EXPECT_EQ(ChromiumProcess::windowlessExecutable(c.shell), c.expected)
        << "variable " << (c.variable ? c.variable : "(unset)") << ", shell " << c.shell;
  }
  ::unsetenv("CORVEL_CHROMIUM");
  fs::remove_all(folder);
}

}  // namespace
