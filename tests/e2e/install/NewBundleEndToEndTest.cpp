// `corvel --new`: a bundle that runs, passes its flow and type-checks as it is written.
#include <fstream>

#include "InstallFixture.h"

namespace install_e2e {
namespace {

TEST_F(InstallEndToEnd, ANewBundlePassesItsFlowAtOnce) {
  const fs::path bundle = root_ / "myapp";
  auto made = run(quoted(CORVEL_BINARY) + " --new " + quoted(bundle));
  ASSERT_EQ(made.status, 0) << made.output;
  for (const char* file :
       {"Info.plist", "Settings.plist", "Icon.png", "shell.d.ts", "tsconfig.json", "www/index.html",
        "www/app.js", "www/shell.js", "flows/start.yaml"})
    EXPECT_TRUE(fs::is_regular_file(bundle / file)) << file;
  // The page side of the bridge is the demo's, the one there is.
  EXPECT_EQ(readFile(bundle / "www/shell.js"),
            readFile(fs::path(CORVEL_SOURCE_DIR) / "app/www/shell.js"));
  // Every key the maker chooses is marked.
  const std::string info = readFile(bundle / "Info.plist");
  for (const char* key : {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleShortVersionString",
                          "CFBundleURLTypes", "CFBundleIconFile", "PackageName", "PackageSummary",
                          "PackageDescription", "PackageMaintainer", "PackageHomepage"}) {
    auto at = info.find(std::string("<key>") + key + "</key>");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_NE(info.rfind("CHOOSE", at), std::string::npos) << key;
  }

  auto flows = run(quoted(CORVEL_BINARY) + " --bundle " + quoted(bundle) + " --flow " +
                   quoted(bundle / "flows"));
  EXPECT_EQ(flows.status, 0) << flows.output;
  EXPECT_NE(flows.output.find("1 flows: 1 passed, 0 failed"), std::string::npos) << flows.output;

  // Never over a maker's files.
  auto again = run(quoted(CORVEL_BINARY) + " --new " + quoted(bundle));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.output, "corvel: " + bundle.string() +
                              " is not empty: a new bundle goes into a new or empty folder\n");
}

TEST_F(InstallEndToEnd, TheNewBundlesPageTypeChecksAgainstTheBridgesDeclarations) {
  const fs::path bundle = root_ / "myapp";
  ASSERT_EQ(run(quoted(CORVEL_BINARY) + " --new " + quoted(bundle)).status, 0);
  auto checked = run("tsc -p " + quoted(bundle));
  EXPECT_EQ(checked.status, 0) << checked.output;

  // The declarations do check: an action the service has not, or arguments it does not take,
  // are errors on their line.
  struct Case {
    const char* call;
    const char* error;
  } cases[] = {
      {"shell.exec(null, null, 'LocalNotification', 'addNotifcation', ['1', {}]);", "TS2345"},
      {"shell.exec(null, null, 'SMSMsgPlugin', 'sendSms', [42, '10086']);", "TS2322"},
      {"shell.exec(function (n) { n.toFixed(); }, null, 'LocalNotification', 'getPushToken', []);",
       "TS2"},
      {"shell.exec(null, null, 'NoSuchPlugin', 'x', []);", "TS2345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    std::ofstream(bundle / "www" / "wrong.js") << "// @ts-check\n" << c.call << "\n";
    auto wrong = run("tsc -p " + quoted(bundle));
    EXPECT_NE(wrong.status, 0) << wrong.output;
    EXPECT_NE(wrong.output.find("www/wrong.js(2,"), std::string::npos) << wrong.output;
    EXPECT_NE(wrong.output.find(c.error), std::string::npos) << wrong.output;
  }
}

}  // namespace
}  // namespace install_e2e
