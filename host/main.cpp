// The Linux host: the phone's operating system for the app. It sets up the device and the
// bundle, starts the browser that serves as the web view, puts the console up as the screen, and
// runs the application's main loop with the delegate class "AppDelegate".
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Classes/AppRegistration.h"
#include "host/ApplicationStateEvents.h"
#include "host/ChromiumBrowser.h"
#include "host/ChromiumWebView.h"
#include "host/DevToolsRelay.h"
#include "host/DeviceConsole.h"
#include "host/HostOptions.h"
#include "host/PageLoadWatch.h"
#include "host/PanelServer.h"
#include "host/RendererWatch.h"
#include "host/ScreenOrientation.h"
#include "host/WebContentWatcher.h"
#include "host/desktop/DesktopSession.h"
#include "host/flow/FlowCommand.h"
#include "host/flow/FlowRecorder.h"
#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/ShareService.h"
#include "platform/uikit/UIApplication.h"

namespace {

int failWith(const std::string& why) {
  std::fprintf(stderr, "corvel: %s\n", why.c_str());
  return 1;
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::string mobileUserAgent(const std::string& systemVersion) {
  std::string v = systemVersion;
  for (char& c : v)
    if (c == '.') c = '_';
  return "Mozilla/5.0 (iPhone; CPU iPhone OS " + v +
         " like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148 Corvel/1.0";
}

// SIGINT and SIGTERM are taken by a thread of their own, which asks the main loop to terminate
// the app as a quit would: no work happens in a signal handler.
class SignalWatcher {
 public:
  SignalWatcher() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // Blocked before any thread starts, so every thread inherits it and only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
  }
  void start() {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        timespec wait{0, 200'000'000};
        int sig = sigtimedwait(&set_, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM) {
          if (terminating_.exchange(true)) continue;
          RunLoop::main().post([] { UIApplication::sharedApplication()->terminate(); });
        }
      }
    });
  }
  ~SignalWatcher() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  sigset_t set_;
  std::atomic<bool> stop_{false}, terminating_{false};
  std::thread thread_;
};

// The interface orientations Info.plist allows, in the panel's names.
nlohmann::json allowedOrientations(const std::shared_ptr<NSBundle>& bundle) {
  static const std::pair<const char*, const char*> names[] = {
      {"UIInterfaceOrientationPortrait", "portrait"},
      {"UIInterfaceOrientationLandscapeLeft", "landscape-left"},
      {"UIInterfaceOrientationLandscapeRight", "landscape-right"},
      {"UIInterfaceOrientationPortraitUpsideDown", "portrait-upside-down"},
  };
  nlohmann::json listed =
      bundle ? bundle->objectForInfoDictionaryKey("UISupportedInterfaceOrientations")
             : nlohmann::json();
  nlohmann::json allowed = nlohmann::json::array();
  for (const auto& [key, name] : names)
    if (listed.is_array() && std::find(listed.begin(), listed.end(), key) != listed.end())
      allowed.push_back(name);
  if (allowed.empty()) allowed.push_back("portrait");
  return allowed;
}

// The name under the app's icon on the home screen, as the phone takes it from Info.plist.
std::string displayName(const std::shared_ptr<NSBundle>& bundle) {
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    auto value = bundle ? bundle->objectForInfoDictionaryKey(key) : nlohmann::json();
    if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
  }
  return "App";
}

// A URL that another app opens this one with and that the app does handle: a share target's
// return address (the share service takes those), so a person sees an answer of YES as well as
// one of NO. Main thread: the registrations are read from the bundle's settings.
std::string shareReturnURL() {
  auto schemes = ShareService::returnSchemes();
  return schemes.empty() ? "corvel://demo" : schemes.front() + "://return";
}

// Opens a URL in the desktop's browser, where there is a desktop; the opener is waited for on
// a thread of its own, joined by the owner.
std::thread openInBrowser(const std::string& url) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(display && *display) && !(wayland && *wayland)) {
    std::fprintf(stderr, "corvel: no desktop to open the panel in; open the address above\n");
    return {};
  }
  pid_t pid = -1;
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "corvel: xdg-open is not there; open the address above\n");
    return {};
  }
  return std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  });
}

// What the person does becomes a flow: the commands as they run (the console's and the panels'),
// the events in the order the console prints them (from a sink of the recorder's own), and for a
// tap the page's name for what it lands on.
std::shared_ptr<FlowRecorder> startRecording(
    const std::filesystem::path& file, const std::shared_ptr<DeviceConsole>& console,
    const std::shared_ptr<std::weak_ptr<ChromiumWebView>>& shownView) {
  auto recorder = std::make_shared<FlowRecorder>(
      file, [shownView](double x, double y, std::function<void(std::optional<std::string>)> done) {
        auto view = shownView->lock();
        if (!view) return done(std::nullopt);
        view->evaluateScript(FlowRecorder::lookupScript(x, y),
                             [done](ChromiumWebView::ScriptOutcome r) {
                               done(r.ok ? std::optional<std::string>(r.value) : std::nullopt);
                             });
      });
  if (!recorder->save()) return nullptr;
  console->setCommandObserver([recorder](const ConsoleCommand& c) { recorder->onCommand(c); });
  // A sink first gets what came before it (the log, the badge): the marker ends that.
  auto live = std::make_shared<std::atomic<bool>>(false);
  const int sink = console->addSink(
      [weak = std::weak_ptr<FlowRecorder>(recorder), live](const std::string& line) {
        auto event = ns::parseJSON(line);
        if (!event.is_object()) return;
        if (!live->load()) {
          if (event.value("event", "") == "recording") live->store(true);
          return;
        }
        if (event.value("event", "") == "log") return;
        RunLoop::main().post([weak, event = std::move(event)] {
          if (auto r = weak.lock()) r->onEvent(event);
        });
      },
      R"({"event":"hello"})");
  console->emitTo(sink, "recording", nlohmann::json::object());
  return recorder;
}

}  // namespace

int main(int argc, char** argv) {
  SignalWatcher signals;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = HostOptions::parse(args);
  if (!parsed.options) {
    std::fprintf(stderr, "corvel: %s\n", parsed.error.c_str());
    return 2;
  }
  HostOptions options = *parsed.options;
  if (options.help) {
    std::fputs(HostOptions::usage(argv[0]).c_str(), stdout);
    return 0;
  }
  if (auto problem = options.validate()) return failWith(*problem);
  if (!options.url.empty() && !options.desktop)
    return failWith("a URL to open is taken with --desktop only");
  // A windowed Chromium without a display ends at once, and says why only in its own log.
  if ((options.window || options.desktop) && !hasDisplay())
    return failWith("no display (set DISPLAY or use the default headless mode)");
  if (!options.flows.empty()) {
    if (options.panel || options.watch || options.window || options.json || !options.record.empty())
      return failWith(
          "--flow runs its own devices: no --panel, --watch, --window, --json or --record");
    if (!options.deviceFolder.empty())
      return failWith("--flow gives each flow a fresh device: no --device");
    return FlowCommand::run(
        {options.flows, options.bundle, options.chromium, options.junit, options.jobs});
  }

  ns::Environment::setBundleFolder(std::filesystem::absolute(options.bundle));
  ns::Environment::setDeviceFolder(options.deviceFolder.empty()
                                       ? ns::Environment::defaultDeviceFolder()
                                       : std::filesystem::absolute(options.deviceFolder));
  auto deviceFolder = ns::Environment::deviceFolder();
  std::error_code ec;
  std::filesystem::create_directories(deviceFolder, ec);
  if (ec) return failWith("cannot create the device folder " + deviceFolder.string());

  auto console = std::make_shared<DeviceConsole>(
      options.json ? DeviceConsole::Mode::Json : DeviceConsole::Mode::Readable, stdout);
  if (options.json) {
    // The log goes into the JSON stream, where a script reads it with everything else.
    ns::LogSettings::setEchoToStandardError(false);
  }
  // The panels show the log whatever the console's form.
  if (options.json || options.panel) console->forwardLog(options.json);
  Presenting::setPresenter(console);
  std::shared_ptr<DesktopSession> desktop;
  if (options.desktop) {
    auto bundle = NSBundle::mainBundle();
    desktop = std::make_shared<DesktopSession>(
        console, DesktopIdentity::fromInfo(bundle ? bundle->infoDictionary() : nullptr));
    auto claim = desktop->claimInstance(options.url);
    if (claim.role == DesktopSingleInstance::Role::HandedOver) {
      if (!claim.why.empty()) return failWith("cannot reach the running app: " + claim.why);
      return 0;
    }
    Presenting::setPresenter(desktop->presenter());
  }
  auto stateEvents = std::make_unique<ApplicationStateEvents>(console);

  auto app = UIApplication::sharedApplication();
  auto settings = app->deviceSettings();
  const auto keptFailure = app->deviceState().value("pushFailure", nlohmann::json());
  console->settingSources().started(
      settings,
      keptFailure.is_string() ? std::optional(keptFailure.get<std::string>()) : std::nullopt,
      options);
  if (options.systemVersion) settings.systemVersion = *options.systemVersion;
  if (options.canSendText) settings.canSendText = *options.canSendText;
  if (options.systemVersion || options.canSendText) app->setDeviceSettings(settings);
  if (options.pushFailure) app->deviceSetPushFailure(options.pushFailure);
  if (options.pushSucceeds) app->deviceSetPushFailure(std::nullopt);
  if (options.launchNotification) {
    auto notification = app->deliveredNotification(*options.launchNotification);
    if (!notification) return failWith("no delivered notification " + *options.launchNotification);
    UIApplicationSetLaunchOptions({{UIApplicationLaunchOptionsLocalNotificationKey, notification}});
  }

  ChromiumBrowser::Options browserOptions;
  browserOptions.process.executable = options.chromium;
  browserOptions.process.profileFolder = deviceFolder / "Library" / "WebProfile";
  browserOptions.process.logFile = deviceFolder / "Library" / "Logs" / "chromium.log";
  browserOptions.process.headless = !options.window;
  browserOptions.process.windowWidth = static_cast<int>(settings.screenWidth);
  browserOptions.process.windowHeight = static_cast<int>(settings.screenHeight);
  browserOptions.screen = {settings.screenWidth, settings.screenHeight, settings.screenScale,
                           mobileUserAgent(settings.systemVersion)};
  browserOptions.requests.webContentFolder = ns::Environment::bundleFolder() / "www";
  if (desktop) desktop->configureBrowser(browserOptions);
  auto bundle = NSBundle::mainBundle();
  if (bundle) {
    auto origins =
        AppOrigin::bridgeOriginsFrom(bundle->settingForKey(AppOrigin::kBridgeOriginsKey));
    if (!origins) return failWith(origins.error());
    browserOptions.bridgeOrigins = origins.take();
    if (!browserOptions.bridgeOrigins.empty()) {
      // Pages of the allowed origins get the page side of the bridge from the bundle.
      auto script = ns::readFile(bundle->webContentPath() / "shell.js");
      if (!script)
        return failWith(std::string(AppOrigin::kBridgeOriginsKey) +
                        " is set, but the bundle has no www/shell.js to give those pages");
      browserOptions.pageScript = std::move(*script);
    }
  }
  browserOptions.requests.routedMaxAge = RequestInterceptor::routedMaxAgeFromSetting(
      bundle ? bundle->settingForKey("RoutedMaxAge") : nlohmann::json());
  auto started = ChromiumBrowser::start(browserOptions);
  if (!started) return failWith(started.error());
  auto browser = started.take();
  if (desktop) {
    if (auto problem = desktop->start(browser); !problem.empty()) return failWith(problem);
  }
  // The browser keeps what the URL cache answered: whatever removes the cache's responses has it
  // drop its own copies too.
  NSNotificationCenter::defaultCenter().addObserver(
      browser.get(), NSURLCacheDidRemoveCachedResponsesNotification,
      [weak = std::weak_ptr<ChromiumBrowser>(browser)](const NSNotification&) {
        if (auto b = weak.lock(); b && b->isRunning())
          b->sendToPage("Network.clearBrowserCache", nlohmann::json::object(), {});
      });

  registerAppClasses();
  // The view that shows the page, once the app has made it (main thread).
  auto shownView = std::make_shared<std::weak_ptr<ChromiumWebView>>();
  UIWebView::setFactory(
      [browser, shownView, weakConsole = std::weak_ptr<DeviceConsole>(console)](CGRect frame) {
        auto view = ChromiumWebView::make(browser, frame);
        *shownView = view;
        if (auto c = weakConsole.lock()) c->setWebView(view);
        return Ref<UIWebView>(view);
      });

  // A page whose renderer died or hangs comes back in a new one, told to the app as a failed load.
  auto onRendererGone = [shownView](const std::string& why) {
    RunLoop::main().post([shownView, why] {
      if (auto view = shownView->lock()) view->rendererGone(why);
    });
  };
  auto rendererWatch =
      std::make_unique<RendererWatch>(browser, RendererWatch::Options{}, onRendererGone);
  // After `ready` (posted before the main loop runs), in the order the loads happen.
  auto pageLoads = std::make_unique<PageLoadWatch>(
      browser, [weakConsole = std::weak_ptr<DeviceConsole>(console)](const std::string& url) {
        RunLoop::main().post([weakConsole, url] {
          if (auto c = weakConsole.lock()) c->emit("page-loaded", {{"url", url}});
        });
      });

  // The web developer's edits show at once: the page reloads (the device keeps its state) once
  // the files under www/ have stopped changing for a moment.
  std::unique_ptr<WebContentWatcher> watcher;
  if (options.watch) {
    auto watching = WebContentWatcher::start(
        browserOptions.requests.webContentFolder, std::chrono::milliseconds(200),
        [weak = std::weak_ptr<ChromiumBrowser>(browser)] {
          auto b = weak.lock();
          if (!b || !b->isRunning()) return;
          NSLog("watch: reloading after a change to www/");
          b->sendToPage("Page.reload", {{"ignoreCache", true}}, {});
        });
    if (!watching) return failWith(watching.error());
    watcher = watching.take();
  }

  std::shared_ptr<PanelServer> panel;
  std::thread opener;
  if (options.panel) {
    PanelServer::Options panelOptions;
    panelOptions.folder = HostOptions::panelFolder();
    panelOptions.devtools = options.devtools;
    if (options.devtools) {
      // The page's DevTools session, one relay a front end, over the panel's WebSocket.
      panelOptions.openDevTools = [browser](std::function<void(std::string)> toFrontEnd) {
        struct Relay : PanelServer::DevToolsSession {
          Relay(std::shared_ptr<ChromiumBrowser> b, std::function<void(std::string)> out)
              : relay(std::move(b), std::move(out)) {}
          void fromFrontEnd(const std::string& message) override { relay.fromFrontEnd(message); }
          DevToolsRelay relay;
        };
        return std::unique_ptr<PanelServer::DevToolsSession>(
            std::make_unique<Relay>(browser, std::move(toFrontEnd)));
      };
    }
    // The list is the bundle's, read once: asking the page for its answers on every panel that
    // connects would hold the main thread on a page's script. A turn the page refuses is answered
    // by the rotate command itself.
    panelOptions.deviceFields = [orientations = allowedOrientations(bundle),
                                 name = displayName(bundle)] {
      return nlohmann::json{
          {"orientation",
           ScreenOrientation::name(UIApplication::sharedApplication()->statusBarOrientation())},
          {"orientations", orientations},
          {"appName", name},
          {"openURL", shareReturnURL()}};
    };
    auto startedPanel = PanelServer::start(panelOptions, console, browser);
    if (!startedPanel) return failWith(startedPanel.error());
    panel = startedPanel.take();
    console->setStateExtra([weak = std::weak_ptr<PanelServer>(panel)] {
      auto p = weak.lock();
      return p ? p->counters() : nlohmann::json();
    });
    std::fprintf(stderr, "panel: %s\n", panel->url().c_str());
    if (auto devtools = panel->devtoolsUrl())
      std::fprintf(stderr, "devtools: %s\n", devtools->c_str());
    if (options.json) {
      auto devtools = panel->devtoolsUrl();
      console->emit("panel",
                    {{"url", panel->url()},
                     {"devtools", devtools ? nlohmann::json(*devtools) : nlohmann::json()}});
    }
    if (options.openPanel) opener = openInBrowser(panel->url());
  }

  std::shared_ptr<FlowRecorder> recorder;
  if (!options.record.empty()) {
    auto recording = startRecording(options.record, console, shownView);
    if (!recording) return failWith("cannot write the flow " + options.record.string());
    recorder = std::move(recording);
  }

  signals.start();
  console->startReading(STDIN_FILENO);
  RunLoop::main().post([console] {
    console->emit("ready", {{"pid", static_cast<long>(::getpid())}});
  });
  int status = UIApplicationMain(argc, argv, nullptr, "AppDelegate");
  if (desktop) desktop->stop(status);

  console->stopReading();
  if (recorder) recorder->save();
  // The panels go before the browser and the console they show.
  if (panel) panel->stop();
  watcher.reset();
  rendererWatch.reset();
  pageLoads.reset();
  browser->close();
  console->emit("exit", {{"status", status}});
  console->flush(OutputWriter::kCloseWait);
  std::fflush(nullptr);
  // Terminate has saved what persists; now nothing of the app may outlive main, since its
  // objects' teardown reaches shared instances (the notification center, the run loop) that
  // static destruction takes away in no order we choose. What waits on the loop or on an
  // answer holds app objects too, so it goes first.
  stateEvents.reset();
  RunLoop::main().reset();
  Presenting::reset();
  UIWebView::setFactory({});
  UIApplication::resetSharedApplication();
  Presenting::setPresenter(nullptr);
  NSNotificationCenter::defaultCenter().removeObserver(browser.get());
  panel.reset();
  desktop.reset();
  browser.reset();
  console.reset();
  if (opener.joinable()) opener.join();
  return status;
}
