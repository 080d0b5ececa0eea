#include "host/HostOptions.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/foundation/PropertyList.h"

HostOptionsParse HostOptions::parse(const std::vector<std::string>& args) {
  HostOptions o;
  o.bundle = defaultBundle();
  auto fail = [](std::string why) { return HostOptionsParse{std::nullopt, std::move(why)}; };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    bool hasInline = false;
    std::string name = a;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasInline = true;
    }
    auto take = [&](std::string& out) -> bool {
      if (hasInline) {
        out = value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--json") {
      o.json = true;
    } else if (name == "--watch") {
      o.watch = true;
    } else if (name == "--window") {
      o.window = true;
    } else if (name == "--desktop") {
      o.desktop = true;
    } else if (name == "--headless") {
      o.window = false;
    } else if (name == "--cannot-send-text" || name == "--can-send-text") {
      o.canSendText = name == "--can-send-text";
    } else if (name == "--panel") {
      o.panel = true;
    } else if (name == "--open") {
      o.panel = o.openPanel = true;
    } else if (name == "--devtools") {
      o.panel = o.devtools = true;
    } else if (name == "--push-ok") {
      o.pushSucceeds = true;
      o.pushFailure.reset();
    } else if (name == "--flow" || name == "--junit") {
      if (!take(v) || v.empty()) return fail(name + " needs a file");
      if (name == "--flow")
        o.flows.push_back(v);
      else
        o.junit = v;
    } else if (name == "--jobs") {
      if (!take(v)) return fail("--jobs needs a number");
      std::size_t used = 0;
      long n = 0;
      try {
        n = std::stol(v, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == 0 || used != v.size() || n < 1 || n > 64)
        return fail("--jobs is a number from 1 to 64, not \"" + v + "\"");
      o.jobs = static_cast<int>(n);
    } else if (name == "--bundle" || name == "--device" || name == "--chromium" ||
               name == "--system-version" || name == "--push-fail" ||
               name == "--launch-notification" || name == "--record") {
      if (!take(v)) return fail(name + " needs a value");
      if (v.empty()) return fail(name + " needs a non-empty value");
      if (name == "--bundle")
        o.bundle = v;
      else if (name == "--device")
        o.deviceFolder = v;
      else if (name == "--chromium")
        o.chromium = v;
      else if (name == "--system-version")
        o.systemVersion = v;
      else if (name == "--push-fail")
        o.pushFailure = v, o.pushSucceeds = false;
      else if (name == "--record")
        o.record = v;
      else
        o.launchNotification = v;
    } else if (a.rfind("-", 0) != 0 && o.url.empty()) {
      o.url = a;
    } else {
      return fail("unknown option " + a + " (see --help)");
    }
  }
  if (o.systemVersion) {
    // A version is dotted numbers: "8", "8.0", "17.0.1".
    const std::string& s = *o.systemVersion;
    bool digitsSeen = false, ok = !s.empty() && std::isdigit(static_cast<unsigned char>(s[0]));
    for (char ch : s) {
      if (std::isdigit(static_cast<unsigned char>(ch)))
        digitsSeen = true;
      else if (ch != '.')
        ok = false;
    }
    if (!ok || !digitsSeen || s.back() == '.' || s.find("..") != std::string::npos)
      return fail("malformed --system-version \"" + s + "\" (expected e.g. 8.0 or 17.0.1)");
  }
  return {o, {}};
}

std::string HostOptions::usage(const std::string& program) {
  return "usage: " + program +
         " [options] [URL]\n"
         "  --bundle DIR               the app bundle (default: " +
         defaultBundle().string() +
         ")\n"
         "  --device DIR               the device folder (default: $XDG_DATA_HOME/corvel)\n"
         "  --window                   a visible window (default: headless)\n"
         "  --desktop [URL]            run as a desktop application in a window of its own;\n"
         "                             a second start hands URL to the running one\n"
         "  --json                     the console speaks JSON, one object a line\n"
         "  --watch                    reload the page when a file under the bundle's www/ "
         "changes\n"
         "  --system-version X.Y       the device's system version (kept in the device)\n"
         "  --push-fail TEXT           push registration fails with TEXT (kept in the device)\n"
         "  --push-ok                  push registration succeeds again (kept in the device)\n"
         "  --cannot-send-text         the device cannot send text messages (kept in the device)\n"
         "  --can-send-text            it can again (kept in the device)\n"
         "  --launch-notification ID   launch from the delivered notification ID (this run only)\n"
         "  --panel                    serve the device panel on 127.0.0.1 (its address is "
         "printed)\n"
         "  --open                     --panel, and open it in the desktop's browser\n"
         "  --devtools                 --panel, and relay the page's DevTools under its token\n"
         "  --record FILE.yaml         write what is done on the console and the panels as a "
         "flow\n"
         "  --chromium PATH            the browser executable (or $CORVEL_CHROMIUM)\n"
         "  --flow FILE.yaml|DIR       run the flow, or a folder's (repeatable), each on a\n"
         "                             fresh device; exit 0 when all held, 1 when one failed,\n"
         "                             2 when one is invalid\n"
         "  --junit FILE.xml           the flows' results as JUnit XML (screenshots beside it)\n"
         "  --jobs N                   flows run at once (default 1)\n"
         "  --help                     this text\n"
         "Type help at the prompt for the console's commands.\n";
}

namespace {

// The first folder at or above the executable's that holds `part` (a file or a folder, as
// `holds` checks it), else the same under the current folder: a build tree finds its sources.
std::filesystem::path nearExecutable(const std::filesystem::path& part,
                                     bool (*holds)(const std::filesystem::path&,
                                                   std::error_code&)) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      if (holds(dir / part, ec)) return dir;
      if (dir == dir.parent_path()) break;
    }
  }
  return std::filesystem::current_path(ec);
}

bool isFile(const std::filesystem::path& p, std::error_code& ec) {
  return std::filesystem::exists(p, ec);
}
bool isFolder(const std::filesystem::path& p, std::error_code& ec) {
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::filesystem::path HostOptions::defaultBundle() {
  if (const char* env = std::getenv("CORVEL_BUNDLE"); env && *env) return env;
  return nearExecutable("app/www/index.html", isFile) / "app";
}

std::filesystem::path HostOptions::panelFolder() {
  if (const char* env = std::getenv("CORVEL_PANEL_DIR"); env && *env) return env;
  return nearExecutable("host/phone/panel", isFolder) / "host" / "phone" / "panel";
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
