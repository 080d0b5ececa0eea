// The Linux host: the operating system for the app. It sets up the device and the bundle, makes
// the OS side (the simulated phone) that shows what the app shows and brings the OS's events,
// starts the web view's engine (EngineFactory: the one place that names one), and runs the
// application's main loop with the delegate class "AppDelegate".
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Classes/AppRegistration.h"
#include "host/DeviceFolder.h"
#include "host/EngineFactory.h"
#include "host/HostOptions.h"
#include "host/OperatingSystemSide.h"
#include "host/desktop/DesktopIdentity.h"
#include "host/desktop/DesktopSession.h"
#include "host/flow/FlowCommand.h"
#include "host/install/NewBundle.h"
#include "host/phone/SimulatedPhone.h"
#include "host/web/WebContentWatcher.h"
#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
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

// The OS around the app without --desktop: the simulated phone.
std::shared_ptr<OperatingSystemSide> makeSide(const HostOptions& options) {
  return std::make_shared<SimulatedPhone>(options);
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
  if (!options.newBundle.empty()) {
    if (auto problem = NewBundle::write(options.newBundle)) return failWith(*problem);
    const std::string dir = options.newBundle.string();
    std::printf(
        "corvel: wrote a new bundle in %s: choose the values marked CHOOSE in its Info.plist "
        "and Settings.plist.\nRun it:     corvel --bundle %s\nTest it:    corvel --bundle %s "
        "--flow %s/flows\nPackage it: make package BUNDLE=%s (in Corvel's sources)\n",
        dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str());
    return 0;
  }
  if (auto problem = options.validate()) return failWith(*problem);
  if (!options.url.empty() && !options.desktop)
    return failWith("a URL to open is taken with --desktop only");
  if (options.startedByBus && !options.desktop)
    return failWith("--gapplication-service is taken with --desktop only");
  // The option would be kept in the device and never used: the desktop's modem decides.
  if (options.canSendText && options.desktop)
    return failWith(std::string(*options.canSendText ? "--can-send-text" : "--cannot-send-text") +
                    " sets the simulated phone's setting: on the desktop a modem decides whether "
                    "text messages can be sent (see state's settingSources)");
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
  // Each app keeps a device of its own, named by its id as its desktop entry and bus name are,
  // so that two apps made with Corvel on one machine share nothing.
  const std::string appId =
      DesktopIdentity::fromInfo(
          PropertyList::readFile(options.bundle / "Info.plist").value_or(nlohmann::json()))
          .applicationId;
  if (options.deviceFolder.empty()) {
    auto folder =
        DeviceFolder::forApp(ns::Environment::defaultDeviceFolder(appId).parent_path(), appId);
    if (!folder.note.empty()) NSLog("%@", folder.note);
    ns::Environment::setDeviceFolder(folder.path);
  } else {
    ns::Environment::setDeviceFolder(std::filesystem::absolute(options.deviceFolder));
  }
  auto deviceFolder = ns::Environment::deviceFolder();
  std::error_code ec;
  std::filesystem::create_directories(deviceFolder, ec);
  if (ec) return failWith("cannot create the device folder " + deviceFolder.string());

  // Made once the device folder is there, before the command line changes the device's settings.
  std::shared_ptr<OperatingSystemSide> side;
  if (options.desktop) {
    // A later launch in the same desktop session hands its URL to the running app and ends,
    // before a browser of its own starts on the same device.
    auto desktop = std::make_shared<DesktopSession>(options);
    auto claim = desktop->claimInstance(options.url);
    if (claim.role == DesktopSingleInstance::Role::HandedOver)
      return claim.why.empty() ? 0 : failWith("cannot reach the running app: " + claim.why);
    side = desktop;
  } else {
    side = makeSide(options);
  }
  Presenting::setPresenter(side->presenter());

  auto app = UIApplication::sharedApplication();
  auto settings = app->deviceSettings();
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

  WebEngineOptions engineOptions;
  engineOptions.executable = options.chromium;
  engineOptions.profileFolder = deviceFolder / "Library" / "WebProfile";
  engineOptions.logFile = deviceFolder / "Library" / "Logs" / "chromium.log";
  engineOptions.screen = {settings.screenWidth, settings.screenHeight, settings.screenScale,
                          mobileUserAgent(settings.systemVersion)};
  engineOptions.webContentFolder = ns::Environment::bundleFolder() / "www";
  auto bundle = NSBundle::mainBundle();
  if (bundle) {
    auto origins =
        AppOrigin::bridgeOriginsFrom(bundle->settingForKey(AppOrigin::kBridgeOriginsKey));
    if (!origins) return failWith(origins.error());
    engineOptions.bridgeOrigins = origins.take();
    if (!engineOptions.bridgeOrigins.empty()) {
      // Pages of the allowed origins get the page side of the bridge from the bundle.
      auto script = ns::readFile(bundle->webContentPath() / "shell.js");
      if (!script)
        return failWith(std::string(AppOrigin::kBridgeOriginsKey) +
                        " is set, but the bundle has no www/shell.js to give those pages");
      engineOptions.pageScript = std::move(*script);
    }
  }
  if (bundle) engineOptions.routedMaxAgeSetting = bundle->settingForKey("RoutedMaxAge");
  side->configureEngine(engineOptions);
  auto started = EngineFactory::start(options.engine, engineOptions);
  if (!started) return failWith(started.error());
  auto engine = started.take();
  // The engine keeps what the URL cache answered: whatever removes the cache's responses has it
  // drop its own copies too.
  NSNotificationCenter::defaultCenter().addObserver(
      engine.get(), NSURLCacheDidRemoveCachedResponsesNotification,
      [weak = std::weak_ptr<WebEngine>(engine)](const NSNotification&) {
        if (auto e = weak.lock(); e && e->isRunning()) e->clearCache();
      });

  registerAppClasses();
  // The view that shows the page, once the app has made it (main thread).
  UIWebView::setFactory(
      [engine, weakSide = std::weak_ptr<OperatingSystemSide>(side)](CGRect frame) {
        auto view = engine->makeView(frame);
        if (auto s = weakSide.lock()) s->webViewShown(view);
        return Ref<UIWebView>(view);
      });

  // A page whose renderer died or hangs comes back in a new one, told to the app as a failed
  // load. The engine's own end: on the phone a new engine takes its place and the page comes back
  // as after a renderer's crash; when none can be started, the host ends with the reason. A
  // desktop app's window is the engine's: its end is the app's.
  auto engineFailure = std::make_shared<std::optional<std::string>>();
  WebEngine::Supervision supervision;
  supervision.restart = !options.desktop;
  if (options.desktop) {
    supervision.ended = [] {
      RunLoop::main().post([] {
        NSLog("The browser has ended, and the app's window with it");
        UIApplication::sharedApplication()->terminate();
      });
    };
  } else {
    supervision.failed = [engineFailure](const std::string& why) {
      RunLoop::main().post([engineFailure, why] {
        NSLog("The browser cannot be started again: %@", why);
        *engineFailure = why;
        UIApplication::sharedApplication()->terminate();
      });
    };
  }
  auto supervised = engine->supervise(std::move(supervision));
  // The web developer's edits show at once: the page reloads (the device keeps its state) once
  // the files under www/ have stopped changing for a moment.
  std::unique_ptr<WebContentWatcher> watcher;
  if (options.watch) {
    auto watching =
        WebContentWatcher::start(engineOptions.webContentFolder, std::chrono::milliseconds(200),
                                 [weak = std::weak_ptr<WebEngine>(engine)] {
                                   auto e = weak.lock();
                                   if (!e || !e->isRunning()) return;
                                   NSLog("watch: reloading after a change to www/");
                                   e->reload();
                                 });
    if (!watching) return failWith(watching.error());
    watcher = watching.take();
  }

  signals.start();
  if (auto why = side->start(engine); !why.empty()) return failWith(why);
  int status = UIApplicationMain(argc, argv, nullptr, "AppDelegate");
  if (*engineFailure) {
    std::fprintf(stderr, "corvel: the browser ended and cannot be started again: %s\n",
                 (*engineFailure)->c_str());
    status = 1;
  }

  side->stop(status);
  watcher.reset();
  supervised.reset();
  engine->close();
  side->browserClosed(status);
  // Terminate has saved what persists; now nothing of the app may outlive main, since its
  // objects' teardown reaches shared instances (the notification center, the run loop) that
  // static destruction takes away in no order we choose. What waits on the loop or on an
  // answer holds app objects too, so it goes first.
  RunLoop::main().reset();
  Presenting::reset();
  UIWebView::setFactory({});
  UIApplication::resetSharedApplication();
  Presenting::setPresenter(nullptr);
  NSNotificationCenter::defaultCenter().removeObserver(engine.get());
  engine.reset();
  // The side goes last: its console outlives the engine, whose close may still log.
  side.reset();
  return status;
}
