#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "host/HostOptions.h"

namespace fs = std::filesystem;

namespace {

TEST(HostOptions, ReadsEveryOptionInBothSpellings) {
  auto parsed = HostOptions::parse({"--bundle", "/b", "--device=/d", "--json", "--window",
                                    "--watch", "--system-version", "7.1.2", "--push-fail=offline",
                                    "--launch-notification", "3", "--chromium", "/c",
                                    "--record=/f.yaml", "--scripted-console"});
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
  EXPECT_TRUE(o.scriptedConsole);
  EXPECT_FALSE(HostOptions::parse({"--json"}).options->scriptedConsole);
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
  // --open and --devtools each turn the panel on, but neither turns on the other. --panel alone
  // does not open a browser.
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
    // The number of arguments is printed to help tell which row failed.
    EXPECT_EQ(parsed.options->panel, c.panel) << c.args.size();
    EXPECT_EQ(parsed.options->openPanel, c.open) << c.args.size();
    EXPECT_EQ(parsed.options->devtools, c.devtools) << c.args.size();
  }
}

TEST(HostOptions, FlowsTheirReportAndJobsAreRead) {
  auto parsed = HostOptions::parse(
      {"--flow", "a.yaml", "--flow=b.yaml", "--junit", "out/r.xml", "--jobs", "4"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  // Unlike options where the later one wins, --flow adds up, and the flows keep the order in which
  // they were given, whichever spelling was used.
  EXPECT_EQ(parsed.options->flows, (std::vector<std::filesystem::path>{"a.yaml", "b.yaml"}));
  EXPECT_EQ(parsed.options->junit, "out/r.xml");
  EXPECT_EQ(parsed.options->jobs, 4);
}

TEST(HostOptions, MalformedOptionsAreRefused) {
  // The version rows leave out a number on one side of a dot: after it, between two, or before it.
  // The job rows stand just outside the range at 0 and 65, and 4x shows that digits followed by
  // something else are not read as 4.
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
    // Searched as a part of the message, so text around the reason may change.
    EXPECT_NE(parsed.error.find(reason), std::string::npos) << parsed.error;
  }
}

// Takes one bundle folder through a series of states and validates the same options after each
// change. This works because validate looks at the disk anew on each call, and it means that the
// order of the steps below matters.
TEST(HostOptions, ValidationNamesWhatStopsTheStart) {
  fs::path root = fs::temp_directory_path() / ("corvel-options-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // The folder is there but its index.html is not, so the first complaint can only be about that
  // file.
  fs::create_directories(root / "www");
  // Parsing succeeds although the bundle is not complete yet: what is on the disk is left to
  // validate.
  HostOptions o = *HostOptions::parse({"--bundle", root.string()}).options;
  // value_or turns "no complaint" into an empty text, in which the search fails, so the test
  // reports a failure and does not dereference an empty optional.
  EXPECT_NE(o.validate().value_or("").find("has no www/index.html"), std::string::npos);
  // The temporary stream is closed at the end of the statement, so the text is on the disk before
  // validate runs. The plists below are written the same way.
  std::ofstream(root / "www" / "index.html") << "<p>x</p>";
  // With the page in place there is nothing to complain of. The dereference after << is evaluated
  // only if the check fails, that is, only when there is a message.
  EXPECT_FALSE(o.validate()) << *o.validate();
  // Closed properly, but the top element is an array and not a dictionary.
  std::ofstream(root / "Info.plist") << "<plist><array><string>a</string></array></plist>";
  EXPECT_NE(o.validate().value_or("").find("Info.plist"), std::string::npos);
  // Taken away again, so that the next complaint has to come from Settings.plist.
  fs::remove(root / "Info.plist");
  // Cut off in the middle of a key, so this one is not even well-formed.
  std::ofstream(root / "Settings.plist") << "<plist><dict><key>";
  EXPECT_NE(o.validate().value_or("").find("Settings.plist"), std::string::npos);
  // Set on the options directly, without another parse.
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
    // The two spaces before the option and the one after it bind the match to the option's own
    // line in the list. A mention inside another option's text, or a longer option that begins the
    // same way, is not taken for it.
    const auto start = usage.find("  " + std::string(option) + " ");
    // ASSERT, since substr would throw if it were given npos as its start.
    ASSERT_NE(start, std::string::npos) << option;
    // Cuts out just that one line, so a note that belongs to a neighbouring option cannot satisfy
    // the check.
    const std::string line = usage.substr(start, usage.find('\n', start) - start);
    EXPECT_NE(line.find(says), std::string::npos) << line;
  }
}

}  // namespace

namespace {

// What a good command line sets, read back as one text so that a table can say it.
std::string summary(const HostOptions& o) {
  std::string s;
  if (o.desktop) s += "desktop ";
  if (o.startedByBus) s += "by-bus ";
  if (!o.url.empty()) s += "url=" + o.url + " ";
  if (o.window) s += "window ";
  if (o.json) s += "json ";
  if (o.help) s += "help ";
  if (o.systemVersion) s += "version=" + *o.systemVersion + " ";
  if (o.pushFailure) s += "push-fail=" + *o.pushFailure + " ";
  // One job is the default and is left out, so "--jobs 1" and no option at all read the same.
  if (o.jobs != 1) s += "jobs=" + std::to_string(o.jobs) + " ";
  // The default bundle is left out, as its path depends on where the tests run and could not be
  // written in a table.
  if (!o.bundle.empty() && o.bundle != HostOptions::defaultBundle())
    s += "bundle=" + o.bundle.string() + " ";
  // Each part ends in a space, and this drops the last one. The check is needed because pop_back
  // on an empty string is undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(HostOptions, GoodCommandLines) {
  // Some rules the rows pin: a bare -- ends the options, so "-odd" after it is taken as the URL;
  // asking for help is a good command line and not an error; and of repeated or opposite options
  // the later wins, as with "--jobs 1 --jobs 7", which gives 7.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, ""},
      {{"--desktop", "corvel-demo://x"}, "desktop url=corvel-demo://x"},
      {{"corvel-demo://x?a=1&b", "--desktop"}, "desktop url=corvel-demo://x?a=1&b"},
      {{"--desktop", "--", "-odd"}, "desktop url=-odd"},
      {{"--desktop", "--gapplication-service"}, "desktop by-bus"},
      {{"-h"}, "help"},
      {{"--json", "--help"}, "json help"},
      {{"--jobs=64"}, "jobs=64"},
      {{"--jobs", "1", "--jobs", "7"}, "jobs=7"},
      {{"--system-version=8"}, "version=8"},
      {{"--system-version", "17.0.1"}, "version=17.0.1"},
      {{"--bundle", "b", "--bundle=c"}, "bundle=c"},
      {{"--push-ok", "--push-fail", "no network"}, "push-fail=no network"},
      {{"--headless", "--window"}, "window"},
  };
  for (const auto& [args, expected] : cases) {
    auto parsed = HostOptions::parse(args);
    ASSERT_TRUE(parsed.options) << expected << ": " << parsed.error;
    // Because the summary names each field it finds changed, a row also fails when an option sets
    // one of those fields that it should leave alone.
    EXPECT_EQ(summary(*parsed.options), expected);
  }
}

TEST(HostOptions, BadCommandLinesGetOneLineThatSaysWhy) {
  // A word that starts with two dashes is not taken as a value, so "--bundle --json" is a missing
  // value and not a bundle called --json. A switch refuses a value altogether, even
  // "--json=false". And a malformed value is refused although an earlier one for the same option
  // was good.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"-x"}, "unknown option -x"},
      {{"--desktop", "a://1", "b://2"}, "a second URL b://2"},
      {{"--bundle", "--json"}, "--bundle needs a value"},
      {{"--record", "--flow", "f.yaml"}, "--record needs a value"},
      {{"--jobs="}, "--jobs needs a number"},
      {{"--jobs", "-3"}, "--jobs"},
      {{"--json=false"}, "--json"},
      {{"--help=yes"}, "--help"},
      {{"--system-version", "8.0", "--system-version", "8.x"}, "malformed --system-version"},
      {{"--launch-notification="}, "--launch-notification needs a non-empty value"},
  };
  for (const auto& [args, reason] : cases) {
    auto parsed = HostOptions::parse(args);
    EXPECT_FALSE(parsed.options) << reason;
    EXPECT_NE(parsed.error.find(reason), std::string::npos) << parsed.error;
    // A caller can print the error as a single line as it is.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
  }
}

// Output is left to the caller, who gets the outcome back as a value. This holds for --help as
// well, which only sets a field.
TEST(HostOptions, ParsingPrintsNothingItself) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--bogus"}, {"--jobs", "0"}, {"--json=1"}}) {
    // googletest allows one capture of each stream at a time, so both are opened anew in each
    // round and have to be ended below before the next.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto parsed = HostOptions::parse(args);
    // Reading the captured text also ends the capture and gives the stream back.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << args[0];
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << args[0];
    // Of these four only --help yields options, and the others yield an error, so the silence is
    // checked for both outcomes.
    EXPECT_EQ(parsed.options.has_value(), args[0] == "--help") << parsed.error;
  }
}

// The line of --help that lists `option` (among the names before its text).
std::string helpLineOf(const std::string& usage, const std::string& option) {
  std::size_t start = 0;
  // Goes through the text line by line and returns the first line that lists the option among its
  // names.
  while (start < usage.size()) {
    std::size_t end = usage.find('\n', start);
    // The last line may have no newline, in which case it runs to the end of the text.
    if (end == std::string::npos) end = usage.size();
    std::string line = usage.substr(start, end - start);
    std::size_t first = line.find_first_not_of(' ');
    // Blank lines are passed over, as they have no first word to look at.
    if (first != std::string::npos) {
      // The names are the line's first word, up to the next space. The added comma ends the last
      // name like the others: "-h,--help" becomes "-h,--help,", which the loop below splits into
      // two.
      std::string names = line.substr(first, line.find(' ', first) - first) + ",";
      for (std::size_t at = 0, comma; (comma = names.find(',', at)) != std::string::npos;
           at = comma + 1)
        if (names.substr(at, comma - at) == option) return line;
    }
    // Steps over the newline to the start of the next line.
    start = end + 1;
  }
  // An empty line contains none of the texts looked for, so an option missing from the help fails
  // the caller's check.
  return {};
}

TEST(HostOptions, HelpListsEveryOptionWithItsText) {
  const std::string usage = HostOptions::usage("corvel");
  const std::pair<const char*, const char*> cases[] = {
      {"--bundle", "the app bundle (default: "},
      {"--device", "the device folder (default: $XDG_DATA_HOME/<the bundle's id>)"},
      {"--window", "a visible window (default: headless)"},
      {"--headless", "no window"},
      {"--desktop", "run as a desktop application in a window of its own;"},
      {"--json", "the console speaks JSON, one object a line"},
      {"--watch", "reload the page when a file under the bundle's www/ changes"},
      {"--system-version", "the device's system version (kept in the device)"},
      {"--push-fail", "push registration fails with TEXT (kept in the device)"},
      {"--push-ok", "push registration succeeds again (kept in the device)"},
      {"--cannot-send-text", "the device cannot send text messages (kept in the device)"},
      {"--can-send-text", "it can again (kept in the device)"},
      {"--launch-notification", "launch from the delivered notification ID (this run only)"},
      {"--scripted-console", "the console's input is a script's (the flow runner's): its"},
      {"--panel", "serve the device panel on 127.0.0.1 (its address is printed)"},
      {"--open", "--panel, and open it in the desktop's browser"},
      {"--devtools", "--panel, and relay the page's DevTools under its token"},
      {"--record", "write what is done on the console and the panels as a flow"},
      {"--chromium", "the browser executable (or $CORVEL_CHROMIUM)"},
      {"--flow", "run the flow, or a folder's (repeatable), each on a"},
      {"--junit", "the flows' results as JUnit XML (screenshots beside it)"},
      {"--jobs", "flows run at once (default 1)"},
      {"--help", "this text"},
      {"-h", "this text"},
      {"URL", "a URL the app opens (with --desktop only)"},
  };
  for (const auto& [option, text] : cases) {
    const std::string line = helpLineOf(usage, option);
    EXPECT_NE(line.find(text), std::string::npos) << option << ": [" << line << "]";
  }
  EXPECT_NE(usage.find("a second start hands URL to the running one"), std::string::npos);
  EXPECT_NE(usage.find("Type help at the prompt for the console's commands."), std::string::npos);
}

}  // namespace

// The engine is the command line's, else the environment's, else Chromium; a name this build
// has no engine for stops the start with one line that says so.
TEST(HostOptions, TheEngineIsChosenByNameAndOnlyABuiltOneIsTaken) {
  struct Case {
    const char* environment;  // null: $CORVEL_ENGINE unset
    std::vector<std::string> args;
    const char* refusal;  // null: taken, as Chromium
  };
  const Case cases[] = {
      {nullptr, {}, nullptr},
      {nullptr, {"--engine", "chromium"}, nullptr},
      {"chromium", {}, nullptr},
      {"webkit", {"--engine=chromium"}, nullptr},
      {nullptr, {"--engine", "webkit"}, "--engine webkit: the webkit engine is not built yet"},
      {nullptr, {"--engine=gecko"}, "no web view engine is named \"gecko\""},
      {nullptr, {"--engine"}, "--engine needs a name"},
      {"webkit", {}, "$CORVEL_ENGINE=webkit: the webkit engine is not built yet"},
  };
  const char* kept = std::getenv("CORVEL_ENGINE");
  const std::optional<std::string> before = kept ? std::optional<std::string>(kept) : std::nullopt;
  for (const auto& c : cases) {
    if (c.environment)
      ::setenv("CORVEL_ENGINE", c.environment, 1);
    else
      ::unsetenv("CORVEL_ENGINE");
    auto parsed = HostOptions::parse(c.args);
    if (!c.refusal) {
      ASSERT_TRUE(parsed.options) << parsed.error;
      EXPECT_EQ(parsed.options->engine, EngineKind::Chromium);
    } else {
      EXPECT_FALSE(parsed.options) << c.refusal;
      EXPECT_NE(parsed.error.find(c.refusal), std::string::npos) << parsed.error;
      EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
    }
  }
  if (before)
    ::setenv("CORVEL_ENGINE", before->c_str(), 1);
  else
    ::unsetenv("CORVEL_ENGINE");
}
