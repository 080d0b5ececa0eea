#include "host/HostOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "host/EngineFactory.h"
#include "host/HostFiles.h"
#include "platform/foundation/PropertyList.h"

namespace {

// A value refused while CLI11 reads the line; it leaves the parse and becomes the one-line error.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A version is dotted numbers: "8", "8.0", "17.0.1".
bool isDottedVersion(const std::string& s) {
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string::npos)
    return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    return ch == '.' || std::isdigit(static_cast<unsigned char>(ch));
  });
}

int jobCount(const std::string& v) {
  std::size_t used = 0;
  long n = 0;
  try {
    n = std::stol(v, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != v.size() || n < 1 || n > 64)
    throw Refused("--jobs is a number from 1 to 64, not \"" + v + "\"");
  return static_cast<int>(n);
}

struct Flag {
  const char* name;
  const char* help;
  void (*set)(HostOptions&);
};

// The order here is the order of --help.
struct Valued {
  const char* name;
  const char* type;
  const char* help;
  const char* missing;  // what the error says the option needs when no value follows it
  const char* empty;    // ... and when it is given as --name=
  void (*set)(HostOptions&, const std::string&);
};

const Valued kBundle = {
    "--bundle",          "DIR",
    "the app bundle",    "a value",
    "a non-empty value", [](HostOptions& o, const std::string& v) { o.bundle = v; }};

const Valued kPlaceValues[] = {
    {"--device", "DIR", "the device folder (default: $XDG_DATA_HOME/<the bundle's id>)", "a value",
     "a non-empty value", [](HostOptions& o, const std::string& v) { o.deviceFolder = v; }},
};

const Flag kDisplayFlags[] = {
    {"--window", "a visible window (default: headless)", [](HostOptions& o) { o.window = true; }},
    {"--headless", "no window (the default)", [](HostOptions& o) { o.window = false; }},
    {"--desktop",
     "run as a desktop application in a window of its own;\n"
     "a second start hands URL to the running one",
     [](HostOptions& o) { o.desktop = true; }},
    {"--gapplication-service",
     "with --desktop: started by the desktop's D-Bus activation\n"
     "(its service file says so); the call that started it is awaited",
     [](HostOptions& o) { o.startedByBus = true; }},
    {"--json", "the console speaks JSON, one object a line", [](HostOptions& o) { o.json = true; }},
    {"--watch", "reload the page when a file under the bundle's www/ changes",
     [](HostOptions& o) { o.watch = true; }},
};

const Valued kDeviceValues[] = {
    {"--system-version", "X.Y", "the device's system version (kept in the device)", "a value",
     "a non-empty value",
     [](HostOptions& o, const std::string& v) {
       if (!isDottedVersion(v))
         throw Refused("malformed --system-version \"" + v + "\" (expected e.g. 8.0 or 17.0.1)");
       o.systemVersion = v;
     }},
    {"--push-fail", "TEXT", "push registration fails with TEXT (kept in the device)", "a value",
     "a non-empty value",
     [](HostOptions& o, const std::string& v) {
       o.pushFailure = v;
       o.pushSucceeds = false;
     }},
};

const Flag kDeviceFlags[] = {
    {"--push-ok", "push registration succeeds again (kept in the device)",
     [](HostOptions& o) {
       o.pushSucceeds = true;
       o.pushFailure.reset();
     }},
    {"--cannot-send-text", "the device cannot send text messages (kept in the device)",
     [](HostOptions& o) { o.canSendText = false; }},
    {"--can-send-text", "it can again (kept in the device)",
     [](HostOptions& o) { o.canSendText = true; }},
};

const Valued kRunValues[] = {
    {"--launch-notification", "ID", "launch from the delivered notification ID (this run only)",
     "a value", "a non-empty value",
     [](HostOptions& o, const std::string& v) { o.launchNotification = v; }},
};

const Flag kRunFlags[] = {
    {"--scripted-console",
     "the console's input is a script's (the flow runner's): its\n"
     "screenshots stay under the device's Screenshots/ (this run only)",
     [](HostOptions& o) { o.scriptedConsole = true; }},
};

const Flag kPanelFlags[] = {
    {"--panel", "serve the device panel on 127.0.0.1 (its address is printed)",
     [](HostOptions& o) { o.panel = true; }},
    {"--open", "--panel, and open it in the desktop's browser",
     [](HostOptions& o) { o.panel = o.openPanel = true; }},
    {"--devtools", "--panel, and relay the page's DevTools under its token",
     [](HostOptions& o) { o.panel = o.devtools = true; }},
};

const Valued kToolValues[] = {
    {"--record", "FILE.yaml", "write what is done on the console and the panels as a flow",
     "a value", "a non-empty value", [](HostOptions& o, const std::string& v) { o.record = v; }},
    {"--chromium", "PATH", "the browser executable (or $CORVEL_CHROMIUM)", "a value",
     "a non-empty value", [](HostOptions& o, const std::string& v) { o.chromium = v; }},
    {"--engine", "NAME", "the web view's engine: chromium (or $CORVEL_ENGINE)", "a name", "a name",
     [](HostOptions& o, const std::string& v) {
       auto kind = EngineFactory::kindNamed(v);
       if (!kind) throw Refused("--engine " + v + ": " + kind.error());
       o.engine = kind.take();
     }},
    {"--flow", "FILE.yaml|DIR",
     "run the flow, or a folder's (repeatable), each on a\n"
     "fresh device; exit 0 when all held, 1 when one failed,\n"
     "2 when one is invalid",
     "a file", "a file", [](HostOptions& o, const std::string& v) { o.flows.push_back(v); }},
    {"--junit", "FILE.xml", "the flows' results as JUnit XML (screenshots beside it)", "a file",
     "a file", [](HostOptions& o, const std::string& v) { o.junit = v; }},
    {"--jobs", "N", "flows run at once (default 1)", "a number", "a number",
     [](HostOptions& o, const std::string& v) { o.jobs = jobCount(v); }},
    {"--new", "DIR",
     "write a new app bundle to start from into DIR (new or\n"
     "empty) and end",
     "a folder", "a folder", [](HostOptions& o, const std::string& v) { o.newBundle = v; }},
};

// Each option acts as CLI11 reads it (trigger_on_parse), so of two opposite options the later one
// wins, as a person reads the line. A flag takes no "=value": --json=false would otherwise mean
// the opposite of what it says in some places and nothing in others.
void addFlags(CLI::App& app, HostOptions& o, const auto& flags) {
  for (const Flag& f : flags)
    app.add_flag_callback(
           f.name, [&o, set = f.set] { set(o); }, f.help)
        ->trigger_on_parse()
        ->disable_flag_override();
}

// A value is optional to CLI11 (so that `--bundle --json` is not a bundle named --json) and
// required by us, with our own words for what is missing.
void addValue(CLI::App& app, HostOptions& o, const Valued& v, const std::string& help,
              const std::vector<std::string>& args) {
  std::string name = v.name;
  bool givenEmpty = std::find(args.begin(), args.end(), name + "=") != args.end();
  std::string needs = name + " needs " + (givenEmpty ? v.empty : v.missing);
  app.add_option(
         name,
         [&o, set = v.set, needs](const CLI::results_t& results) {
           if (results.empty() || results.front().empty()) throw Refused(needs);
           set(o, results.front());
           return true;
         },
         help)
      ->type_name(v.type)
      ->expected(0, 1)
      ->trigger_on_parse();
}

void addValues(CLI::App& app, HostOptions& o, const auto& values,
               const std::vector<std::string>& args) {
  for (const Valued& v : values) addValue(app, o, v, v.help, args);
}

// The first flag of the line given a value (--json=false), or none.
std::optional<std::string> flagWithValue(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    const std::string name = arg.substr(0, arg.find('='));
    if (name.size() == arg.size()) continue;
    for (std::span<const Flag> flags :
         {std::span<const Flag>(kDisplayFlags), std::span<const Flag>(kDeviceFlags),
          std::span<const Flag>(kRunFlags), std::span<const Flag>(kPanelFlags)})
      for (const Flag& f : flags)
        if (name == f.name) return name;
    if (name == "--help" || name == "-h") return name;
  }
  return std::nullopt;
}

void describe(CLI::App& app, HostOptions& o, const std::vector<std::string>& args) {
  app.set_help_flag();
  app.allow_extras();  // answered below with our own one-line error
  app.footer("Type help at the prompt for the console's commands.");
  app.add_option(
         "URL",
         [&o](const CLI::results_t& results) {
           if (!results.empty()) o.url = results.front();
           return true;
         },
         "a URL the app opens (with --desktop only)")
      ->trigger_on_parse();
  addValue(app, o, kBundle,
           "the app bundle (default: " + HostOptions::defaultBundle().string() + ")", args);
  addValues(app, o, kPlaceValues, args);
  addFlags(app, o, kDisplayFlags);
  addValues(app, o, kDeviceValues, args);
  addFlags(app, o, kDeviceFlags);
  addValues(app, o, kRunValues, args);
  addFlags(app, o, kRunFlags);
  addFlags(app, o, kPanelFlags);
  addValues(app, o, kToolValues, args);
  const Flag help[] = {{"-h,--help", "this text", [](HostOptions& opt) { opt.help = true; }}};
  addFlags(app, o, help);
}

}  // namespace

HostOptionsParse HostOptions::parse(const std::vector<std::string>& args) {
  HostOptions o;
  o.bundle = defaultBundle();
  CLI::App app{"", "corvel"};
  describe(app, o, args);
  try {
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const Refused& e) {
    return {std::nullopt, e.what()};
  } catch (const CLI::ParseError& e) {
    if (auto flag = flagWithValue(args)) return {std::nullopt, *flag + " takes no value"};
    std::string why = e.what();
    std::replace(why.begin(), why.end(), '\n', ' ');
    return {std::nullopt, why + " (see --help)"};
  } catch (const std::exception& e) {
    return {std::nullopt, std::string("cannot read the command line: ") + e.what()};
  }
  for (const std::string& extra : app.remaining()) {
    if (extra == "--") continue;
    if (extra.starts_with("-")) return {std::nullopt, "unknown option " + extra + " (see --help)"};
    return {std::nullopt, "a second URL " + extra + " (one at most; see --help)"};
  }
  // The environment's engine where the command line names none.
  const char* env = std::getenv("CORVEL_ENGINE");
  if (app.count("--engine") == 0 && env && *env) {
    auto kind = EngineFactory::kindNamed(env);
    if (!kind) return {std::nullopt, std::string("$CORVEL_ENGINE=") + env + ": " + kind.error()};
    o.engine = kind.take();
  }
  return {o, {}};
}

std::string HostOptions::usage(const std::string& program) {
  HostOptions o;
  CLI::App app{"", program};
  describe(app, o, {});
  return app.help();
}

std::filesystem::path HostOptions::defaultBundle() {
  if (const char* env = std::getenv("CORVEL_BUNDLE"); env && *env) return env;
  return HostFiles::forThisExecutable().bundle;
}

std::filesystem::path HostOptions::panelFolder() {
  if (const char* env = std::getenv("CORVEL_PANEL_DIR"); env && *env) return env;
  return HostFiles::forThisExecutable().panel;
}

std::optional<std::string> HostOptions::validate() const {
  std::error_code ec;
  if (!std::filesystem::is_directory(bundle, ec))
    return "the bundle " + bundle.string() + " is not a folder";
  if (!std::filesystem::is_regular_file(bundle / "www" / "index.html", ec))
    return "the bundle " + bundle.string() + " has no www/index.html";
  for (const char* name : {"Info.plist", "Settings.plist"}) {
    auto file = bundle / name;
    if (!std::filesystem::exists(file, ec)) continue;
    auto list = PropertyList::readFile(file);
    if (!list || !list->is_object())
      return "malformed setting file " + file.string() + " (not a property-list dictionary)";
  }
  return std::nullopt;
}
