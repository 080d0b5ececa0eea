// The engine's start and end: the display, the environment its processes inherit, the proxy,
// the website data, the page's scripts and the window.
#include "host/webkit/WebKitEngine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "host/webkit/BridgeScripts.h"
#include "host/webkit/OrientationScript.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSLog.h"

Result<std::shared_ptr<WebKitEngine>> WebKitEngine::start(Options options) {
  MAIN_THREAD_ONLY();
  auto engine = std::make_shared<WebKitEngine>(Token{}, std::move(options));
  if (auto why = engine->setUp(); !why.empty()) {
    engine->close();
    return Result<std::shared_ptr<WebKitEngine>>::failure(why);
  }
  return Result<std::shared_ptr<WebKitEngine>>::success(std::move(engine));
}

WebKitEngine::WebKitEngine(Token, Options options) : options_(std::move(options)) {}

WebKitEngine::~WebKitEngine() {
  close();
}

std::string WebKitEngine::prepareDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (!options_.session && (!display || !*display)) {
    // Large enough for the window turned either way, at the device's pixels.
    int side = static_cast<int>(std::ceil(std::max(options_.screen.width, options_.screen.height) *
                                          options_.screen.scale)) +
               64;
    HeadlessSession::Options sessionOptions;
    sessionOptions.width = sessionOptions.height = std::max(side, 1024);
    auto session = HeadlessSession::start(sessionOptions);
    if (!session) return session.error();
    options_.session = session.take();
    ownsSession_ = true;
  }
  // What GTK reads as it opens the display, and what the web and network processes inherit.
  // Set before GTK starts and before any process of WebKit's: no other thread reads them then.
  if (options_.session) {
    ::setenv("DISPLAY", options_.session->display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", options_.session->busAddress().c_str(), 1);
  }
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("GDK_SCALE", std::to_string(std::max(1, options_.screen.scale)).c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  // GTK opens its display once a process, and WebKit keeps what it learnt of it: a process runs
  // every engine on that one display (a session given to each), never on a second.
  // GTK's window class exists once GTK has run here: with its display gone, it cannot start again.
  bool gtkRan = g_type_class_peek(GTK_TYPE_WINDOW) != nullptr;
  if (!gdk_display_get_default() && (gtkRan || !gtk_init_check(nullptr, nullptr)))
    return "GTK cannot open the display (a process that closed the display of its first engine "
           "cannot open another: give its engines one session)";
  GdkDisplay* current = gdk_display_get_default();
  if (options_.session && options_.session->display() != gdk_display_get_name(current))
    return "GTK runs on another display in this process";
  return {};
}

std::string WebKitEngine::prepareInspector() {
  if (!options_.inspector) return {};
  // A free port of loopback's, asked of the kernel: WebKit takes an address, not a socket.
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool found = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
               ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (probe >= 0) ::close(probe);
  if (!found) return "no loopback port for the inspector";
  auto where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // Read by WebKit as its first context starts, before any other thread of its runs.
  ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", where.c_str(), 1);
  inspectorAddress_ = "http://" + where;
  return {};
}

std::string WebKitEngine::setUp() {
  if (auto why = prepareDisplay(); !why.empty()) return why;
  if (auto why = prepareInspector(); !why.empty()) return why;
  AppProxy::Options proxyOptions;
  proxyOptions.webContentFolder = options_.webContentFolder;
  auto proxy = AppProxy::start(proxyOptions);
  if (!proxy) return proxy.error();
  proxy_ = proxy.take();

  std::error_code ignored;
  std::filesystem::create_directories(options_.dataFolder, ignored);
  auto data = (options_.dataFolder / "data").string();
  auto cache = (options_.dataFolder / "cache").string();
  data_ = GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // Plain http only: https goes direct. localhost is never in the ignored hosts, which would
  // take app.localhost with it.
  auto proxyURI = proxy_->uri();
  const char* const noIgnored[] = {nullptr};
  auto* proxySettings = webkit_network_proxy_settings_new(nullptr, noIgnored);
  webkit_network_proxy_settings_add_proxy_for_scheme(proxySettings, "http", proxyURI.c_str());
  webkit_website_data_manager_set_network_proxy_settings(
      data_.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxySettings);
  webkit_network_proxy_settings_free(proxySettings);
  auto cookies = (options_.dataFolder / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data_.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  context_ = GObjectRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data_.get()));
  if (options_.routeThroughURLCache) {
    RequestHook::Options hookOptions;
    hookOptions.extensionFolder = options_.extensionFolder;
    auto hook = RequestHook::start(context_.get(), hookOptions);
    if (!hook) return hook.error();
    hook_ = hook.take();
  }

  content_ = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          content_.get(), BridgeScripts::kHandler, BridgeScripts::kWorld))
    return "the bridge's handler cannot be registered";
  std::string signal = std::string("script-message-received::") + BridgeScripts::kHandler;
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(onScriptMessage), this);
  auto relay = BridgeScripts::relayScript(options_.bridgeOrigins);
  auto* relayScript = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BridgeScripts::kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), relayScript);
  webkit_user_script_unref(relayScript);
  auto page = BridgeScripts::pageWorldScript(options_.bindingName, options_.bridgeOrigins,
                                             options_.pageScript);
  auto* pageScript =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), pageScript);
  webkit_user_script_unref(pageScript);

  installOrientationScript();

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_.get(), nullptr));
  auto* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_user_agent(
      settings, options_.screen.userAgent.empty() ? nullptr : options_.screen.userAgent.c_str());
  // A window the page opens comes to the listener as a new-window navigation (and is never
  // opened here), rather than being stopped unseen.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // The inspector reaches only a page whose developer extras are on.
  webkit_settings_set_enable_developer_extras(settings, options_.inspector);

  if (hook_) hook_->setView(view_);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  resizeWindow();
  connectSignals();
  gtk_widget_show_all(window_);
  watch_ = std::make_unique<PageWatch>(
      view_, options_.watch, [this] { return !dialogs_.empty(); },
      [this] {
        hung_ = true;
        NSLog("webkit: the page answers no script: ending its web process");
        webkit_web_view_terminate_web_process(view_);
      });
  return {};
}

void WebKitEngine::connectSignals() {
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(onAuthenticate), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(onURIChanged), this);
}

void WebKitEngine::resizeWindow() {
  if (!window_) return;
  // GTK's sizes are CSS pixels at GDK's scale: the page's viewport is the phone's.
  int width = static_cast<int>(std::lround(options_.screen.width));
  int height = static_cast<int>(std::lround(options_.screen.height));
  gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void WebKitEngine::installOrientationScript() {
  if (!content_) return;
  if (orientationScript_)
    webkit_user_content_manager_remove_script(content_.get(), orientationScript_.get());
  auto text = OrientationScript::startScript(options_.screen.orientationType,
                                             options_.screen.orientationAngle);
  orientationScript_.reset(
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_.get(), orientationScript_.get());
}

void WebKitEngine::setScreen(const Screen& screen) {
  MAIN_THREAD_ONLY();
  bool agentChanged = screen.userAgent != options_.screen.userAgent;
  bool turned = screen.orientationType != options_.screen.orientationType ||
                screen.orientationAngle != options_.screen.orientationAngle;
  options_.screen = screen;
  resizeWindow();
  if (turned && view_) {
    installOrientationScript();
    // The page learns of the turn once its viewport has the new size.
    auto turn =
        OrientationScript::turnScript(screen.orientationType, screen.orientationAngle,
                                      std::lround(screen.width), std::lround(screen.height));
    webkit_web_view_evaluate_javascript(view_, turn.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  if (agentChanged && view_)
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view_),
                                   screen.userAgent.empty() ? nullptr : screen.userAgent.c_str());
}

void WebKitEngine::setBackgroundColor(double red, double green, double blue, double alpha) {
  MAIN_THREAD_ONLY();
  if (!view_) return;
  GdkRGBA color{red, green, blue, alpha};
  webkit_web_view_set_background_color(view_, &color);
}

void WebKitEngine::load(const std::string& url) {
  MAIN_THREAD_ONLY();
  if (!view_) return;
  if (startURL_.empty()) startURL_ = url;
  webkit_web_view_load_uri(view_, url.c_str());
}

std::string WebKitEngine::url() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void WebKitEngine::terminateWebProcess() {
  MAIN_THREAD_ONLY();
  if (view_) webkit_web_view_terminate_web_process(view_);
}

void WebKitEngine::close() {
  watch_.reset();
  // A dialog left open is answered as dismissed, so that its page is not left waiting.
  auto dialogs = std::move(dialogs_);
  for (auto& [id, dialog] : dialogs) webkit_script_dialog_close(dialog.get());
  dialogs.clear();
  if (hook_) hook_->setView(nullptr);
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    view_ = nullptr;
  }
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (window_) gtk_widget_destroy(std::exchange(window_, nullptr));
  orientationScript_.reset();
  content_.reset();
  context_.reset();
  data_.reset();
  hook_.reset();
  proxy_.reset();
  // The web and network processes end as their connections to this one close: let GLib run
  // until they have gone, so that the display is not ended under them.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  if (ownsSession_) {
    // GTK lets go of the display before it goes, or its next event would find a dead server.
    GdkDisplay* display = gdk_display_get_default();
    if (display && options_.session->display() == gdk_display_get_name(display))
      gdk_display_close(display);
    options_.session.reset();
    // The process has no display again: a later run starts its own, as this one did.
    ::unsetenv("DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ownsSession_ = false;
}
