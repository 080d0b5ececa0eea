// A flow with store steps gets a store of the runner's own: its device's lookup address names
// that store (whatever the environment says), the store steps at the top are its answer from the
// device's first lookup, a later step changes the answer, and the store is gone once the run is
// over. A flow without store steps starts no store and leaves the lookup address as it was.
// The device here is a stand-in (tests/helpers/fake_flow_host) that looks up what it is given.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/flow/FlowFile.h"
#include "host/flow/FlowRunner.h"

namespace fs = std::filesystem;

namespace flow_runner_store_test {

constexpr const char* kElsewhere = "http://127.0.0.1:9/lookup?id=1";

class FlowRunnerStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("corvel-flow-store-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("FAKE_FLOW_HOST_STARTS", starts().c_str(), 1);
    ::setenv("CORVEL_SETTING_StoreLookupURL", kElsewhere, 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_FLOW_HOST_STARTS");
    ::unsetenv("CORVEL_SETTING_StoreLookupURL");
    fs::remove_all(root_);
  }
  fs::path starts() const { return root_ / "starts"; }
  // The lookup address of each start of the device, in order.
  std::vector<std::string> addresses() const {
    std::ifstream in(starts());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  FlowResult run(const std::string& text) {
    auto flow = FlowFile::parse(text, root_ / "store.yaml");
    EXPECT_TRUE(flow) << flow.error();
    if (!flow) return {};
    FlowRunner::Options options;
    options.executable = fs::path(CORVEL_TEST_HELPERS) / "fake_flow_host";
    options.bundle = root_;
    return FlowRunner(options, *flow).run();
  }
  static std::string report(const FlowResult& result) {
    return result.failure ? result.failure->expected + " / " + result.failure->got : "";
  }

  fs::path root_;
};

bool listens(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return connected;
}

TEST_F(FlowRunnerStore, TheDeviceAsksTheRunnersStoreWhichAnswersWhatTheStepsSay) {
  auto result = run(R"(- store: {version: "2.0", trackViewUrl: "https://s.example/app/1"}
- expectLog: {matches: 'lookup: \{"resultCount":1,"results":\[\{"trackViewUrl":"https://s.example/app/1","version":"2.0"\}\]\}'}
- store: unlisted
- memoryWarning
- expectLog: {matches: 'lookup: \{"resultCount":0,"results":\[\]\}'}
- store: {version: "3.1"}
- restart
- expectLog: {matches: 'lookup: .*"version":"3.1"'}
)");
  EXPECT_TRUE(result.passed()) << report(result);
  EXPECT_EQ(result.stepsRun, 8u);
  auto seen = addresses();
  ASSERT_EQ(seen.size(), 2u);
  // Both starts of the device were given the same store, on loopback, in place of the
  // environment's address.
  EXPECT_EQ(seen[0], seen[1]);
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_EQ(seen[0].rfind(prefix, 0), 0u) << seen[0];
  const auto port = static_cast<unsigned short>(std::stoi(seen[0].substr(prefix.size())));
  EXPECT_EQ(seen[0], prefix + std::to_string(port) + "/lookup");
  // The store lived for that run only.
  EXPECT_FALSE(listens(port));
}

TEST_F(FlowRunnerStore, AStoreStepThatIsNotAtTheTopLeavesTheStoreEmptyUntilItRuns) {
  auto result = run(R"(- expectLog: {matches: 'lookup: \{"resultCount":0,"results":\[\]\}'}
- store: {version: "2.0"}
- memoryWarning
- expectLog: {matches: 'lookup: .*"version":"2.0"'}
)");
  EXPECT_TRUE(result.passed()) << report(result);
}

TEST_F(FlowRunnerStore, AFlowWithoutStoreStepsLeavesTheLookupAddressAsItIs) {
  auto result = run("- memoryWarning\n- expectLog: {matches: 'lookup: \\(no answer\\)'}\n");
  EXPECT_TRUE(result.passed()) << report(result);
  EXPECT_EQ(addresses(), std::vector<std::string>{kElsewhere});
}

}  // namespace flow_runner_store_test
