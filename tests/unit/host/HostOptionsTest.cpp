#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "host/HostOptions.h"

namespace fs = std::filesystem;

namespace {

TEST(HostOptions, ReadsEveryOptionInBothSpellings) {
  auto parsed =
      HostOptions::parse({"--bundle", "/b", "--device=/d", "--json", "--window", "--watch",
                          "--system-version", "7.1.2", "--push-fail=offline",
                          "--launch-notification", "3", "--chromium", "/c", "--record=/f.yaml"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const auto& o = *parsed.options;
  EXPECT_EQ(o.bundle, "/b");
  EXPECT_EQ(o.deviceFolder, "/d");
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.window);
  EXPECT_TRUE(o.watch);
  EXPECT_EQ(o.systemVersion, "7.1.2");
  EXPECT_EQ(o.pushFailure, "offline");
  EXPECT_EQ(o.launchNotification, "3");
  EXPECT_EQ(o.chromium, "/c");
  EXPECT_EQ(o.record, "/f.yaml");
  // The later of two opposite options wins.
  auto later = HostOptions::parse({"--push-fail", "x", "--push-ok", "--window", "--headless"});
  ASSERT_TRUE(later.options);
  EXPECT_FALSE(later.options->pushFailure);
  EXPECT_TRUE(later.options->pushSucceeds);
  EXPECT_FALSE(later.options->window);
  // Texting is left as the device has it unless an option says otherwise.
  const std::pair<std::vector<std::string>, std::optional<bool>> texting[] = {
      {{}, std::nullopt},
      {{"--cannot-send-text"}, false},
      {{"--cannot-send-text", "--can-send-text"}, true},
  };
  for (const auto& [args, expected] : texting) {
    auto withTexting = HostOptions::parse(args);
    ASSERT_TRUE(withTexting.options);
    EXPECT_EQ(withTexting.options->canSendText, expected);
  }
}

TEST(HostOptions, OpeningThePanelOrItsDevToolsServesThePanel) {
  struct Case {
    std::vector<std::string> args;
    bool panel, open, devtools;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{"--panel"}, true, false, false},
      {{"--open"}, true, true, false},
      {{"--devtools"}, true, false, true},
      {{"--devtools", "--open", "--json"}, true, true, true},
  };
  for (const auto& c : cases) {
    auto parsed = HostOptions::parse(c.args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->panel, c.panel) << c.args.size();
    EXPECT_EQ(parsed.options->openPanel, c.open) << c.args.size();
    EXPECT_EQ(parsed.options->devtools, c.devtools) << c.args.size();
  }
}

TEST(HostOptions, FlowsTheirReportAndJobsAreRead) {
  auto parsed = HostOptions::parse(
      {"--flow", "a.yaml", "--flow=b.yaml", "--junit", "out/r.xml", "--jobs", "4"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->flows, (std::vector<std::filesystem::path>{"a.yaml", "b.yaml"}));
  EXPECT_EQ(parsed.options->junit, "out/r.xml");
  EXPECT_EQ(parsed.options->jobs, 4);
}

TEST(HostOptions, MalformedOptionsAreRefused) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bundle"}, "--bundle needs a value"},
      {{"--device="}, "--device needs a non-empty value"},
      {{"--system-version", "eight"}, "malformed --system-version"},
      {{"--system-version", "8."}, "malformed --system-version"},
      {{"--system-version", "8..1"}, "malformed --system-version"},
      {{"--system-version", ".8"}, "malformed --system-version"},
      {{"--flow"}, "--flow needs a file"},
      {{"--junit="}, "--junit needs a file"},
      {{"--jobs", "0"}, "--jobs is a number from 1 to 64"},
      {{"--jobs", "4x"}, "--jobs is a number from 1 to 64"},
      {{"--jobs", "65"}, "--jobs is a number from 1 to 64"},
  };
  for (const auto& [args, reason] : cases) {
    auto parsed = HostOptions::parse(args);
    EXPECT_FALSE(parsed.options) << reason;
    EXPECT_NE(parsed.error.find(reason), std::string::npos) << parsed.error;
  }
}

TEST(HostOptions, ValidationNamesWhatStopsTheStart) {
  fs::path root = fs::temp_directory_path() / ("corvel-options-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "www");
  HostOptions o = *HostOptions::parse({"--bundle", root.string()}).options;
  EXPECT_NE(o.validate().value_or("").find("has no www/index.html"), std::string::npos);
  std::ofstream(root / "www" / "index.html") << "<p>x</p>";
  EXPECT_FALSE(o.validate()) << *o.validate();
  std::ofstream(root / "Info.plist") << "<plist><array><string>a</string></array></plist>";
  EXPECT_NE(o.validate().value_or("").find("Info.plist"), std::string::npos);
  fs::remove(root / "Info.plist");
  std::ofstream(root / "Settings.plist") << "<plist><dict><key>";
  EXPECT_NE(o.validate().value_or("").find("Settings.plist"), std::string::npos);
  o.bundle = root / "missing";
  EXPECT_NE(o.validate().value_or("").find("is not a folder"), std::string::npos);
  fs::remove_all(root);
}

}  // namespace

namespace {

TEST(HostOptions, UsageSaysWhichDeviceOptionsTheDeviceKeeps) {
  const std::string usage = HostOptions::usage("corvel");
  const std::pair<const char*, const char*> cases[] = {
      {"--system-version", "kept in the device"}, {"--push-fail", "kept in the device"},
      {"--push-ok", "kept in the device"},        {"--cannot-send-text", "kept in the device"},
      {"--can-send-text", "kept in the device"},  {"--launch-notification", "this run only"},
  };
  for (const auto& [option, says] : cases) {
    const auto start = usage.find("  " + std::string(option) + " ");
    ASSERT_NE(start, std::string::npos) << option;
    const std::string line = usage.substr(start, usage.find('\n', start) - start);
    EXPECT_NE(line.find(says), std::string::npos) << line;
  }
}

}  // namespace
