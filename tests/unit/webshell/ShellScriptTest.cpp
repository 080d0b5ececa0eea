// The page side of the bridge, run by Node.js when the machine has it (the host's end-to-end
// tests run it in the real browser).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

TEST(ShellScript, SendsCallsAndSettlesCallbacks) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node here";
  const std::string source = CORVEL_SOURCE_DIR;
  const std::string command = "node '" + source + "/tests/unit/webshell/shell_script_check.js' '" +
                              source + "/app/www/shell.js' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("checks passed"), std::string::npos) << output;
}

}  // namespace
