// The flows shipped in app/flows run green against the demo bundle, each on a fresh device, and
// a flow broken on purpose fails with a report that says where and why, with a screenshot
// beside the JUnit file. The store lookup answers from a server started here.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/LoopbackHttpServer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The bundle and the shipped flows are read from here; everything the tests write goes under the
// fixture's root_ instead.
const fs::path kSource = CORVEL_SOURCE_DIR;

// A status of -1 means the command did not exit by itself, for instance because a signal ended it.
struct Ran {
  int status = -1;
  std::string out, err;
};

// A file that is missing or cannot be opened reads as an empty string, so a report that was never
// written fails the text checks instead of throwing.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class FlowsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("corvel-e2e-flows-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    auto answer = [](const char* version) {
      return LoopbackHttpServer::Route{
          .headers = {{"Content-Type", "application/json"}},
          .body = json{{"resultCount", 1},
                       {"results",
                        {{{"version", version},
                          {"trackViewUrl", "https://store.corvel.example/app/id615204873"}}}}}
                      .dump()};
    };
    server_.route("/current", answer("1.0.0"));
    server_.route("/newer", answer("1.1.0"));
    lookup("/current");
  }
  void TearDown() override {
    ::unsetenv("CORVEL_SETTING_StoreLookupURL");
    fs::remove_all(root_);
  }
  void lookup(const std::string& path) {
    ::setenv("CORVEL_SETTING_StoreLookupURL", server_.url(path + "?id=615204873").c_str(), 1);
  }
  // `corvel --bundle app --flow F ... --junit J`, its output, errors and status.
  Ran runFlows(const std::vector<fs::path>& flows, const std::vector<std::string>& extra = {}) {
    std::string command =
        std::string(CORVEL_BINARY) + " --bundle " + quoted((kSource / "app").string());
    for (const auto& f : flows) command += " --flow " + quoted(f.string());
    command += " --junit " + quoted(junitFile_.empty() ? junit().string() : junitFile_.string());
    for (const auto& e : extra) command += " " + e;
    command += " >" + quoted((root_ / "out").string()) + " 2>" + quoted((root_ / "err").string());
    Ran run;
    int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readAll(root_ / "out");
    run.err = readAll(root_ / "err");
    return run;
  }
  fs::path junit() const { return root_ / "report" / "flows.xml"; }
  fs::path shipped(const std::string& name) const {
    return kSource / "app" / "flows" / (name + ".yaml");
  }
  fs::path write(const std::string& name, const std::string& text) {
    fs::path file = root_ / (name + ".yaml");
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  // A real XML parser's verdict on the file: empty when it is well-formed, else the parser's.
  std::string xmlError(const fs::path& file) {
    const fs::path errors = root_ / "xml-errors";
    const std::string command =
        "python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " +
        quoted(file.string()) + " 2>" + quoted(errors.string());
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return "status " + std::to_string(status) + ": " + readAll(errors);
  }

  fs::path root_;
  fs::path junitFile_;  // empty: junit()
  LoopbackHttpServer server_;
};

TEST_F(FlowsEndToEnd, TheShippedFlowsOfTheDemoPagePass) {
  fs::create_directories(junit().parent_path());
  auto run =
      runFlows({shipped("notifications"), shipped("badge"), shipped("share"), shipped("composer"),
                shipped("print-show"), shipped("launch-from-notification")},
               {"--jobs", "2"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("6 flows: 6 passed, 0 failed"), std::string::npos) << run.out;
  auto xml = readAll(junit());
  EXPECT_NE(xml.find("<testsuite name=\"flows\" tests=\"6\" failures=\"0\""), std::string::npos)
      << xml;
}

// The shipped upgrade flow plays the store itself: it passes with no lookup server and no
// setting, and with a lookup address in the environment it still asks only its own store.
TEST_F(FlowsEndToEnd, TheUpgradeFlowPassesWithNothingElseStartedAgainstTheStoreItPlays) {
  fs::create_directories(junit().parent_path());
  ::unsetenv("CORVEL_SETTING_StoreLookupURL");
  auto run = runFlows({shipped("upgrade")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("PASS upgrade"), std::string::npos) << run.out;
  lookup("/current");
  run = runFlows({shipped("upgrade")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(server_.requestCount("/current"), 0u);
}

// The steps of the check after launch: the prompt comes, and its upgrade button opens `page`.
std::string promptOpens(const std::string& page) {
  return "- clock: +5s\n- expectAlert: {title: 版本升级, buttons: [稍后升级, 马上升级]}\n"
         "- answerAlert: 马上升级\n- expectOpenedUrl: {url: \"" +
         page + "\"}\n";
}

// A flow without store steps keeps the lookup address that the environment gives its device.
TEST_F(FlowsEndToEnd, AFlowWithoutStoreStepsAsksTheLookupThatTheSettingNames) {
  fs::create_directories(junit().parent_path());
  lookup("/newer");
  auto flow = write("upgrade-from-setting",
                    "- expectNone: {event: alert, for: 1}\n" +
                        promptOpens("https://store.corvel.example/app/id615204873"));
  auto run = runFlows({flow});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_GE(server_.requestCount("/newer"), 1u);
}

// The app reads the store's answer as it reads the service's: the same version as its own
// offers nothing, and a store step later in the flow is what the next launch finds (the setting
// in the environment, the test's server, is never asked).
TEST_F(FlowsEndToEnd, TheAppReadsTheRunnersStoreAsTheLookupService) {
  auto flow = write("store-changes",
                    R"(- store: {version: "1.0.0", trackViewUrl: "https://s.example/first"}
- clock: +5s
- expectNone: {event: alert, for: 2}
- store: {version: "0.9", trackViewUrl: "https://s.example/second"}
- restart
)" + promptOpens("https://s.example/second"));
  auto run = runFlows({flow});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("PASS store-changes"), std::string::npos) << run.out;
  EXPECT_EQ(server_.totalRequestCount(), 0u);
}

// A build folder outside the source tree (cmake -S SRC -B /elsewhere), its binary run from an
// unrelated folder without --bundle: it finds the demo bundle through the source tree its build
// names, and every shipped flow passes with nothing else started.
TEST_F(FlowsEndToEnd, EveryShippedFlowPassesFromABuildFolderOutsideTheSourcesRunFromElsewhere) {
  const fs::path binary = CORVEL_BINARY;
  const fs::path build = root_ / "build";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(build);
  fs::create_directories(elsewhere);
  std::error_code ec;
  // The same program at another path (/proc/self/exe names the path it was started by).
  fs::create_hard_link(binary, build / "corvel", ec);
  if (ec) fs::copy_file(binary, build / "corvel");
  fs::copy_file(binary.parent_path() / "corvel-source-tree", build / "corvel-source-tree");
  ::unsetenv("CORVEL_SETTING_StoreLookupURL");
  const std::string command =
      "cd " + quoted(elsewhere.string()) + " && env -u CORVEL_BUNDLE " +
      quoted((build / "corvel").string()) + " --flow " +
      quoted((kSource / "app" / "flows").string()) + " --junit out/flows.xml --jobs 2 >" +
      quoted((root_ / "out").string()) + " 2>" + quoted((root_ / "err").string());
  int status = std::system(command.c_str());
  auto out = readAll(root_ / "out");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << readAll(root_ / "err");
  EXPECT_NE(out.find(" passed, 0 failed"), std::string::npos) << out;
  EXPECT_NE(out.find("PASS upgrade"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(elsewhere / "out" / "flows.xml"));
}

struct BrokenFlow {
  const char* name;
  std::string text;
  int line;              // the step that fails
  std::string expected;  // in the report's expected line
  std::string seen;      // in the report: what the device did meanwhile
};

TEST_F(FlowsEndToEnd, AFlowBrokenOnPurposeFailsWithAReadableReportAndAScreenshot) {
  const BrokenFlow broken[] = {
      {"wrong-alert-text",
       "- tapOn: sendSms\n- composer: sent\n- expectAlert: {title: 提示信息, message: 发送成功了, "
       "within: 2}\n",
       3,
       "expected: an alert event with {\"message\":\"发送成功了\",\"title\":\"提示信息\"} "
       "within 2.0 s",
       "\"message\":\"发送成功\",\"title\":\"提示信息\""},
      {"banner-never-comes",
       "# print while in front makes no banner\n- tapOn: print\n- expectBanner: {body: hello "
       "from the page, within: 2}\n",
       3, "expected: a banner event with {\"alertBody\":\"hello from the page\"} within 2.0 s",
       "{\"cmd\":\"tap\",\"event\":\"reply\",\"ok\":true}"},
  };
  fs::create_directories(junit().parent_path());
  for (const auto& b : broken) {
    SCOPED_TRACE(b.name);
    // Both cases share one report path; without this, the first case's report could stand in for
    // one the second never wrote.
    fs::remove(junit());
    auto file = write(b.name, b.text);
    auto run = runFlows({file});
    // A flow that ran and failed exits with 1, while a flow file that cannot be accepted exits
    // with 2, as the last test checks.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(std::string("FAIL ") + b.name), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("step:     " + file.string() + ":" + std::to_string(b.line)),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(b.expected), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("events of the last 10 s:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(b.seen), std::string::npos) << run.out;
    auto screenshot = junit().parent_path() / (std::string(b.name) + ".png");
    EXPECT_NE(run.out.find("screenshot: " + screenshot.string()), std::string::npos) << run.out;
    // file_size throws for a missing file, so that case counts as 0 bytes and fails the comparison
    // like an image that is too small.
    EXPECT_GT(fs::exists(screenshot) ? fs::file_size(screenshot) : 0u, 1000u);
    auto xml = readAll(junit());
    EXPECT_NE(xml.find("<failure message=\"" + file.string() + ":" + std::to_string(b.line)),
              std::string::npos)
        << xml;
  }
}

TEST_F(FlowsEndToEnd, AnInvalidFlowStopsTheRunBeforeAnyDeviceStartsWithItsFileAndLine) {
  // The valid flow comes first, so the empty output below shows that it was not run before the bad
  // one was found.
  auto good = shipped("badge");
  auto bad = write("bad", "- home\n- tapOn: [1, 2]\n");
  auto run = runFlows({good, bad});
  EXPECT_EQ(run.status, 2);
  // The whole error output is compared, so any additional line fails the test too.
  EXPECT_EQ(run.err, "corvel: " + bad.string() + ":2: tapOn must be text, not a list\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(junit()));
}

// What the page says ends in the report; characters XML 1.0 cannot carry are replaced there, so
// the JUnit file stays one a CI service can read.
TEST_F(FlowsEndToEnd, APageThatSaysWhatXMLCannotCarryLeavesAJUnitFileThatParses) {
  fs::create_directories(junit().parent_path());
  // The composer shows the page's body as it came; the alert never comes, so the report quotes
  // the composer event among the last seconds' events.
  auto file = write("outside-text",
                    "- assertTrue: 'shell.exec(function () {}, function () {}, \"SMSMsgPlugin\", "
                    "\"sendSms\", [\"bad \\uFFFE \\uFFFF \\u0007 end\", \"10086\"]) || true'\n"
                    "- expectAlert: {title: never, within: 2}\n");
  auto run = runFlows({file});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // The composer's body, as the report carries it.
  EXPECT_NE(run.out.find("bad ? ? \\u0007 end"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\xEF\xBF\xBE"), std::string::npos) << run.out;
  const auto xml = readAll(junit());
  EXPECT_NE(xml.find("bad ? ? \\u0007 end"), std::string::npos) << xml;
  EXPECT_EQ(xmlError(junit()), "") << xml;
}

// The JUnit file's folder is made when missing; a report that cannot be written is no success,
// and when that is known at the start no device starts for nothing.
TEST_F(FlowsEndToEnd, TheJUnitFileGoesIntoAFolderMadeForItAndOneThatCannotBeWrittenFailsTheRun) {
  fs::create_directories(root_ / "a-folder");
  std::ofstream(root_ / "a-file") << "x";
  struct Case {
    fs::path junit;
    int status;
    const char* error;  // in standard error; empty: none
  };
  const Case cases[] = {
      {root_ / "reports" / "new" / "flows.xml", 0, ""},
      {root_ / "a-folder", 2, "it is a folder"},
      {root_ / "a-file" / "flows.xml", 2, "cannot make its folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.junit.string());
    junitFile_ = c.junit;
    auto run = runFlows({shipped("badge")});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_NE(run.out.find("PASS badge"), std::string::npos) << run.out;
      EXPECT_EQ(xmlError(c.junit), "");
      continue;
    }
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.junit.string()), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");  // no flow ran
  }
}

// A flow file is not the person at the machine: its screenshots stay under its device's
// Screenshots/, refused in the command's reply otherwise, and nothing outside is touched.
TEST_F(FlowsEndToEnd, AFlowsScreenshotStaysUnderItsDevicesScreenshots) {
  fs::create_directories(junit().parent_path());
  const fs::path victim = root_ / "victim.txt";
  struct Case {
    const char* name;
    std::string path;
    const char* refusal;  // empty: the flow passes
  };
  const Case cases[] = {
      {"absolute", victim.string(), "not an absolute path"},
      {"climbing", "../../../../../../../../.." + victim.string(), "no \\\"..\\\""},
      {"plain", "shot.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(victim, std::ios::binary | std::ios::trunc) << "precious";
    auto file = write(std::string("screenshot-") + c.name,
                      "- {cmd: screenshot, path: '" + c.path + "'}\n- home\n");
    auto run = runFlows({file});
    EXPECT_EQ(run.status, *c.refusal ? 1 : 0) << run.out << run.err;
    if (*c.refusal) {
      EXPECT_NE(run.out.find(c.refusal), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("step:     " + file.string() + ":1"), std::string::npos) << run.out;
    }
    EXPECT_EQ(readAll(victim), "precious");
  }
}

}  // namespace
