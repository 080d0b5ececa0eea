/*
 * Hosts the page and links it with the native plugins. viewDidLoad() builds the chain in order:
 * web view, message handler, command delegate, onload plugins, splash screen and, last, the page
 * load. From then on bridge messages go to the command queue, which asks getCommandInstance() for
 * the plugin, while answers return through the delegate. pageLoaded_ and pendingOpenURL_ connect
 * the load callbacks with opened URLs, which are held until a page finishes. A shared pointer must
 * own the controller before its view loads, because the queue, the plugins and the web view are
 * given weak references to it.
 */
#include "platform/webshell/ShellViewController.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/URLLoader.h"
#include "platform/uikit/Presenter.h"
#include "platform/webshell/JavaScript.h"
#include "platform/webshell/PluginRegistry.h"
#include "platform/webshell/ShellNotifications.h"

namespace {

// The page's idea of an orientation: the rotation of the screen in degrees.
int degreesOf(UIInterfaceOrientation orientation) {
  switch (orientation) {
    case UIInterfaceOrientationPortrait:
      return 0;
    case UIInterfaceOrientationPortraitUpsideDown:
      return 180;
    case UIInterfaceOrientationLandscapeLeft:
      return -90;
    case UIInterfaceOrientationLandscapeRight:
      return 90;
  }
  // Reached only for a value outside the four cases, which then counts as portrait.
  return 0;
}

std::optional<UIInterfaceOrientation> orientationNamed(const std::string& name) {
  static const std::pair<const char*, UIInterfaceOrientation> kNames[] = {
      {"UIInterfaceOrientationPortrait", UIInterfaceOrientationPortrait},
      {"UIInterfaceOrientationPortraitUpsideDown", UIInterfaceOrientationPortraitUpsideDown},
      {"UIInterfaceOrientationLandscapeLeft", UIInterfaceOrientationLandscapeLeft},
      {"UIInterfaceOrientationLandscapeRight", UIInterfaceOrientationLandscapeRight},
  };
  // The match is exact and case-sensitive; supportedOrientations() skips a name that is not in the
  // table.
  for (const auto& [text, orientation] : kNames)
    if (name == text) return orientation;
  return std::nullopt;
}

}  // namespace

ShellViewController::ShellViewController()
    : commandDelegate_(std::make_shared<ShellCommandDelegate>()) {
  // Observed from the start: a URL that opens the app before its page is there waits for it.
  NSNotificationCenter::defaultCenter().addObserver(
      this, ShellPluginHandleOpenURLNotification,
      [this](const NSNotification& note) { openURLReceived(note.object); });
}

ShellViewController::~ShellViewController() {
  // The observers capture a bare this, so they must be gone before the object is.
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

Ref<NSURL> ShellViewController::startPageURL() const {
  // A full address is used as it stands; the steps below are for names of the app's own files.
  if (startPage_.find("://") != std::string::npos) return NSURL::URLWithString(startPage_);
  // All leading slashes go, so that exactly one stands between origin and name: "index.html",
  // "/index.html" and "//index.html" give the same address.
  std::string name = startPage_;
  while (!name.empty() && name.front() == '/') name.erase(name.begin());
  return NSURL::URLWithString(std::string(URLLoader::kAppOrigin) + "/" + name);
}

Ref<ShellCommandQueue> ShellViewController::commandQueue() {
  MAIN_THREAD_ONLY();
  if (!commandQueue_) {
    // Made on first use rather than in the constructor: the queue needs a weak reference to
    // this controller, which exists only once a shared pointer owns it.
    auto owner = std::static_pointer_cast<ShellViewController>(weak_from_this().lock());
    // The queue is kept for good, with whatever owner was found here. With no owner its execute()
    // would return false for every command.
    commandQueue_ = std::make_shared<ShellCommandQueue>(owner);
  }
  return commandQueue_;
}

void ShellViewController::setPluginConfiguration(const nlohmann::json& plugins) {
  MAIN_THREAD_ONLY();
  // Plugins already made stay in plugins_, but getCommandInstance() reaches them only through the
  // new configuration's services.
  configuration_ = PluginConfiguration::fromJson(plugins);
}

const PluginConfiguration& ShellViewController::pluginConfiguration() {
  // The bundle is read at most once, and not at all when a configuration was set before the first
  // use.
  if (!configuration_) configuration_ = PluginConfiguration::fromMainBundle();
  return *configuration_;
}

Ref<ShellPlugin> ShellViewController::getCommandInstance(const std::string& service) {
  MAIN_THREAD_ONLY();
  auto className = pluginConfiguration().classNameForService(service);
  if (!className) return nullptr;
  // The key is the class, not the service: two services configured with one class share a single
  // plugin object.
  if (auto it = plugins_.find(*className); it != plugins_.end()) return it->second;
  return makePlugin(*className);
}

Ref<ShellPlugin> ShellViewController::makePlugin(const std::string& className) {
  auto plugin = PluginRegistry::make(className, webView_);
  if (!plugin) {
    NSLog("Plugin class %@ is not registered", className);
    return nullptr;
  }
  // The plugin refers to its controller weakly because the controller owns the plugin; strong
  // references both ways would keep both alive.
  plugin->setViewController(std::static_pointer_cast<ShellViewController>(weak_from_this().lock()));
  plugin->setCommandDelegate(commandDelegate_);
  // Stored before pluginInitialize(), so that a plugin whose initialization asks for its own
  // service finds this object instead of making a second one.
  plugins_[className] = plugin;
  plugin->pluginInitialize();
  return plugin;
}

void ShellViewController::viewDidLoad() {
  MAIN_THREAD_ONLY();
  UIViewController::viewDidLoad();
  webView_ = UIWebView::make(viewFrame());
  if (!webView_) {
    NSLog("No web view could be made: the page cannot be shown");
    return;
  }
  if (auto owner = std::static_pointer_cast<ShellViewController>(weak_from_this().lock()))
    webView_->setDelegate(std::weak_ptr<UIWebViewDelegate>(owner));
  // The handler holds the queue weakly, so the web view does not keep it alive; a message that
  // comes after the queue has gone is ignored.
  std::weak_ptr<ShellCommandQueue> queue = commandQueue();
  webView_->setScriptMessageHandler([queue](const std::string& message) {
    if (auto strong = queue.lock()) strong->handleBridgeMessage(message);
  });
  // Set before the onload plugins are made, so that a script sent from their pluginInitialize()
  // has a web view to go to.
  commandDelegate_->setWebView(webView_);

  // The check on plugins_ skips a class that is already there, for instance one listed under two
  // services or one that an earlier plugin's initialization asked for.
  for (const auto& entry : pluginConfiguration().entries())
    if (entry.onload && !plugins_.count(entry.className)) makePlugin(entry.className);

  if (showSplashScreen_) {
    // Stays null when the bundle has no Default.png; the splash is presented all the same.
    nlohmann::json image = nullptr;
    if (auto bundle = NSBundle::mainBundle())
      if (auto path = bundle->pathForResourceofType("Default", "png")) image = *path;
    Presenting::present("splash", {{"shown", true}, {"image", image}});
    splashShown_ = true;
    if (autoHideSplashScreen_) {
      // The splash goes with the page-loaded broadcast of this controller's web view.
      NSNotificationCenter::defaultCenter().addObserver(
          this, ShellPageDidLoadNotification, [this](const NSNotification&) { hideSplashScreen(); },
          webView_.get());
    }
  }

  auto url = startPageURL();
  if (!url) {
    NSLog("The start page %@ is not a valid address", startPage_);
    return;
  }
  // Comes last, so that the handler, the onload plugins and the splash observer are in place
  // before the page can call or finish.
  webView_->loadRequest(*NSURLRequest::requestWithURL(url));
}

void ShellViewController::hideSplashScreen() {
  MAIN_THREAD_ONLY();
  // Later page loads need no splash handling. Only this notification is named, so the observer for
  // opened URLs stays.
  NSNotificationCenter::defaultCenter().removeObserver(this, ShellPageDidLoadNotification);
  // Makes a repeated call, or one without a splash, do nothing further.
  if (!splashShown_) return;
  splashShown_ = false;
  Presenting::present("splash", {{"shown", false}});
}

bool ShellViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  MAIN_THREAD_ONLY();
  if (webView_) {
    const std::string script =
        "(function(){var s=window.shell;"
        "return s&&typeof s.shouldRotateToOrientation==='function'"
        "?String(s.shouldRotateToOrientation(" +
        std::to_string(degreesOf(orientation)) + ")):'';})()";
    // For landscape left the page is asked with -90. A page without the function gives an empty
    // string, and a function that returns nothing gives "undefined"; neither is an answer, so the
    // bundle's list decides.
    const std::string answer = webView_->stringByEvaluatingJavaScriptFromString(script);
    if (answer == "true") return true;
    if (answer == "false") return false;
  }
  for (auto supported : supportedOrientations())
    if (supported == orientation) return true;
  return false;
}

std::vector<UIInterfaceOrientation> ShellViewController::supportedOrientations() const {
  std::vector<UIInterfaceOrientation> orientations;
  if (auto bundle = NSBundle::mainBundle()) {
    auto declared = bundle->objectForInfoDictionaryKey("UISupportedInterfaceOrientations");
    if (declared.is_array()) {
      for (const auto& name : declared)
        if (name.is_string())
          if (auto orientation = orientationNamed(name.get<std::string>()))
            orientations.push_back(*orientation);
    }
  }
  // The list is never empty: a missing key, a value that is not an array, or an array with no
  // known name all end as portrait.
  if (orientations.empty()) orientations.push_back(UIInterfaceOrientationPortrait);
  return orientations;
}

void ShellViewController::webViewDidStartLoad(UIWebView&) {
  MAIN_THREAD_ONLY();
  // Cleared before the resets, so that a URL opened from now on is kept for the new page. A URL
  // already waiting is left in place.
  pageLoaded_ = false;
  // Copied: a plugin's reset may make another plugin.
  std::vector<Ref<ShellPlugin>> plugins;
  plugins.reserve(plugins_.size());
  for (const auto& [name, plugin] : plugins_) plugins.push_back(plugin);
  // A plugin made during this loop is not in the copy and gets no onReset() for this load.
  for (const auto& plugin : plugins) plugin->onReset();
}

void ShellViewController::webViewDidFinishLoad(UIWebView& webView) {
  MAIN_THREAD_ONLY();
  pageLoaded_ = true;
  // The waiting URL is handed over before the broadcast, so observers of the page load run after
  // that.
  deliverPendingOpenURL();
  NSNotificationCenter::defaultCenter().postNotificationName(ShellPageDidLoadNotification,
                                                             webView.weak_from_this().lock());
}

// pageLoaded_ is left alone: after a started load that fails it is still false, and an opened URL
// goes on waiting for the next page that finishes.
void ShellViewController::webViewdidFailLoadWithError(UIWebView&, const NSError& error) {
  MAIN_THREAD_ONLY();
  NSLog("Failed to load webpage with error: %@", error.localizedDescription());
}

bool ShellViewController::webViewshouldStartLoadWithRequestnavigationType(
    UIWebView&, const NSURLRequest& request, UIWebViewNavigationType) {
  MAIN_THREAD_ONLY();
  // Bridge messages come through the web view's binding, never as navigations, so any other
  // scheme (the page's own custom ones included) is refused rather than handed on.
  const auto& url = request.URL();
  if (!url) return false;
  // Schemes are compared in lower case, so "HTTPS" passes like "https".
  const std::string scheme = ns::lowercase(url->scheme());
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "about" ||
         scheme == "data";
}

void ShellViewController::openURLReceived(const Ref<NSObject>& object) {
  if (!object) return;
  auto url = std::dynamic_pointer_cast<NSURL>(object);
  // An object that is not an NSURL is taken by its description.
  std::string text = url ? url->absoluteString() : object->description();
  // Whoever posts the broadcast has already called a loaded page; a page that is still loading
  // (or not there yet) gets the URL once it has finished.
  if (pageLoaded_ && webView_ && !webView_->isLoading()) return;
  // There is one slot: a second URL that arrives before the page has finished replaces the first.
  pendingOpenURL_ = std::move(text);
}

void ShellViewController::deliverPendingOpenURL() {
  if (!pendingOpenURL_ || !webView_) return;
  // The typeof test lets a page that defines no handleOpenURL ignore the URL without a script
  // error.
  const std::string script = "if(typeof handleOpenURL==='function'){handleOpenURL(" +
                             jsStringLiteral(*pendingOpenURL_) + ");}";
  // Cleared before the script runs, whose text already holds the URL. It is therefore tried once,
  // and a refusal below is logged, not repeated on the next page.
  pendingOpenURL_.reset();
  if (!webView_->evaluateJavaScriptInBridgeDocument(script))
    NSLog("The opened URL is not given to the page: it is not the app's");
}
