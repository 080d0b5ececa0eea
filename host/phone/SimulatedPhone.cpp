#include "host/phone/SimulatedPhone.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/BundleIcon.h"
#include "host/flow/FlowRecorder.h"
#include "host/phone/ApplicationStateEvents.h"
#include "host/phone/DeviceConsole.h"
#include "host/phone/PanelServer.h"
#include "host/web/DevToolsCapable.h"
#include "host/web/ScreenOrientation.h"
#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/ShareService.h"
#include "platform/uikit/UIApplication.h"

namespace {

// How long the exit waits for the panels to read its status: a panel that does not read is not
// waited for longer.
constexpr auto kPanelExitWait = std::chrono::seconds(2);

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

// The app's icon on the home screen: the bundle's icon file when it is a PNG that decodes within
// the bounds, else none (the home screen shows the name's first letter), with one line saying why.
std::shared_ptr<const std::string> homeScreenIcon(const std::shared_ptr<NSBundle>& bundle) {
  if (!bundle) return nullptr;
  auto bytes = BundleIcon::readFile(bundle->bundlePath(), bundle->infoDictionary());
  std::string why = bytes ? std::string() : bytes.error();
  if (bytes)
    if (auto decoded = BundleIcon::decode(*bytes); !decoded)
      why = "the icon " + BundleIcon::fileName(bundle->infoDictionary()) + ": " + decoded.error();
  if (!why.empty()) {
    NSLog("panel: the home screen shows a letter in place of the app's icon: %@", why);
    return nullptr;
  }
  return std::make_shared<const std::string>(bytes->begin(), bytes->end());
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

}  // namespace

SimulatedPhone::SimulatedPhone(const HostOptions& options)
    : options_(options), shownView_(std::make_shared<std::weak_ptr<EngineWebView>>()) {
  console_ = std::make_shared<DeviceConsole>(
      options.json ? DeviceConsole::Mode::Json : DeviceConsole::Mode::Readable, stdout);
  if (options.json) {
    // The log goes into the JSON stream, where a script reads it with everything else.
    ns::LogSettings::setEchoToStandardError(false);
  }
  // The panels show the log whatever the console's form.
  if (options.json || options.panel) console_->forwardLog(options.json);
  console_->setInputFromScript(options.scriptedConsole);
  stateEvents_ = std::make_unique<ApplicationStateEvents>(console_);

  auto app = UIApplication::sharedApplication();
  const auto keptFailure = app->deviceState().value("pushFailure", nlohmann::json());
  console_->settingSources().started(
      app->deviceSettings(),
      keptFailure.is_string() ? std::optional(keptFailure.get<std::string>()) : std::nullopt,
      options);
}

SimulatedPhone::~SimulatedPhone() {
  // The panels go before the console they show.
  panel_.reset();
  console_.reset();
  if (opener_.joinable()) opener_.join();
}

std::shared_ptr<Presenter> SimulatedPhone::presenter() {
  return console_;
}

void SimulatedPhone::configureEngine(WebEngineOptions& options) {
  const auto settings = UIApplication::sharedApplication()->deviceSettings();
  options.window.headless = !options_.window;
  options.window.width = static_cast<int>(settings.screenWidth);
  options.window.height = static_cast<int>(settings.screenHeight);
}

std::string SimulatedPhone::start(const std::shared_ptr<WebEngine>& engine) {
  console_->setEngine(engine);
  // After `ready` (posted below, before the main loop runs), in the order the loads happen.
  pageLoads_ = engine->watchLoads(
      [weakConsole = std::weak_ptr<DeviceConsole>(console_)](const std::string& url) {
        RunLoop::main().post([weakConsole, url] {
          if (auto c = weakConsole.lock()) c->emit("page-loaded", {{"url", url}});
        });
      });
  if (options_.panel)
    if (auto why = startPanel(engine); !why.empty()) return why;
  if (!options_.record.empty())
    if (auto why = startRecording(); !why.empty()) return why;

  console_->startReading(STDIN_FILENO);
  RunLoop::main().post([console = console_] {
    console->emit("ready", {{"pid", static_cast<long>(::getpid())}});
  });
  return {};
}

std::string SimulatedPhone::startPanel(const std::shared_ptr<WebEngine>& engine) {
  PanelServer::Options panelOptions;
  panelOptions.folder = HostOptions::panelFolder();
  panelOptions.devtools = options_.devtools;
  if (options_.devtools) {
    auto devtools = engine->devTools();
    if (!devtools) return "--devtools: this web view engine does not relay the DevTools protocol";
    // The page's DevTools session, one a front end, over the panel's WebSocket.
    panelOptions.openDevTools = [devtools](std::function<void(std::string)> toFrontEnd,
                                           std::function<void(std::string)> ended) {
      struct Session : PanelServer::DevToolsSession {
        explicit Session(std::unique_ptr<DevToolsCapable::FrontEnd> f) : frontEnd(std::move(f)) {}
        void fromFrontEnd(const std::string& message) override { frontEnd->fromFrontEnd(message); }
        std::unique_ptr<DevToolsCapable::FrontEnd> frontEnd;
      };
      return std::unique_ptr<PanelServer::DevToolsSession>(std::make_unique<Session>(
          devtools->openFrontEnd(std::move(toFrontEnd), std::move(ended))));
    };
  }
  // The list is the bundle's, read once: asking the page for its answers on every panel that
  // connects would hold the main thread on a page's script. A turn the page refuses is answered
  // by the rotate command itself.
  auto bundle = NSBundle::mainBundle();
  panelOptions.deviceFields = [orientations = allowedOrientations(bundle),
                               name = displayName(bundle)] {
    return nlohmann::json{
        {"orientation",
         ScreenOrientation::name(UIApplication::sharedApplication()->statusBarOrientation())},
        {"orientations", orientations},
        {"appName", name},
        {"openURL", shareReturnURL()}};
  };
  panelOptions.appIcon = homeScreenIcon(bundle);
  auto startedPanel = PanelServer::start(panelOptions, console_, engine);
  if (!startedPanel) return startedPanel.error();
  panel_ = startedPanel.take();
  console_->setStateField("panel", [weak = std::weak_ptr<PanelServer>(panel_)] {
    auto p = weak.lock();
    return p ? p->counters() : nlohmann::json();
  });
  std::fprintf(stderr, "panel: %s\n", panel_->url().c_str());
  if (auto devtools = panel_->devtoolsUrl())
    std::fprintf(stderr, "devtools: %s\n", devtools->c_str());
  if (options_.json) {
    auto devtools = panel_->devtoolsUrl();
    console_->emit("panel",
                   {{"url", panel_->url()},
                    {"devtools", devtools ? nlohmann::json(*devtools) : nlohmann::json()}});
  }
  if (options_.openPanel) opener_ = openInBrowser(panel_->url());
  return {};
}

// What the person does becomes a flow: the commands as they run (the console's and the panels'),
// the events in the order the console prints them (from a sink of the recorder's own), and for a
// tap the page's name for what it lands on.
std::string SimulatedPhone::startRecording() {
  auto recorder = std::make_shared<FlowRecorder>(
      options_.record,
      [shownView = shownView_](double x, double y,
                               std::function<void(std::optional<std::string>)> done) {
        auto view = shownView->lock();
        if (!view) return done(std::nullopt);
        view->evaluateScript(FlowRecorder::lookupScript(x, y),
                             [done](EngineWebView::ScriptOutcome r) {
                               done(r.ok ? std::optional<std::string>(r.value) : std::nullopt);
                             });
      });
  if (!recorder->save()) return "cannot write the flow " + options_.record.string();
  console_->setCommandObserver([recorder](const ConsoleCommand& c) { recorder->onCommand(c); });
  // A sink first gets what came before it (the log, the badge): the marker ends that.
  auto live = std::make_shared<std::atomic<bool>>(false);
  const int sink = console_->addSink(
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
  console_->emitTo(sink, "recording", nlohmann::json::object());
  recorder_ = std::move(recorder);
  return {};
}

void SimulatedPhone::webViewShown(const std::shared_ptr<EngineWebView>& view) {
  *shownView_ = view;
  console_->setWebView(view);
}

void SimulatedPhone::stop(int status) {
  console_->stopReading();
  if (recorder_) recorder_->save();
  // The panels go before the browser and the console they show, told how the app ended (the
  // console's own `exit` comes once the browser has closed, when they are gone).
  if (panel_) {
    panel_->sayExit(status, kPanelExitWait);
    panel_->stop();
  }
  pageLoads_.reset();
}

void SimulatedPhone::browserClosed(int status) {
  console_->emit("exit", {{"status", status}});
  console_->flush(OutputWriter::kCloseWait);
  std::fflush(nullptr);
  // It observes the application's state, which goes next.
  stateEvents_.reset();
}

void SimulatedPhone::settingDecidedByMachine(const std::string& key,
                                             std::function<std::string()> source) {
  console_->settingSources().decidedByMachine(key, std::move(source));
}

void SimulatedPhone::setStateField(const std::string& name, std::function<nlohmann::json()> field) {
  console_->setStateField(name, std::move(field));
}
