#include "host/webkit/RequestHook.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "host/webkit/CacheQueryServer.h"
#include "host/webkit/GLibHeld.h"
#include "host/webkit/Guarded.h"
#include "host/webkit/HitStore.h"
#include "host/webkit/RequestHookProtocol.h"
#include "host/webkit/RequestHookShared.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSNotificationCenter.h"

std::filesystem::path RequestHook::defaultExtensionFolder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto beside = self.parent_path() / "webkit-extension";
    if (std::filesystem::exists(beside / kModuleName, error)) return beside;
  }
#ifdef CORVEL_WEBKIT_EXTENSION_BUILD_DIR
  return CORVEL_WEBKIT_EXTENSION_BUILD_DIR;
#else
  return {};
#endif
}

Result<std::unique_ptr<RequestHook>> RequestHook::start(WebKitWebContext* context,
                                                        Options options) {
  MAIN_THREAD_ONLY();
  using Started = Result<std::unique_ptr<RequestHook>>;
  if (options.extensionFolder.empty()) options.extensionFolder = defaultExtensionFolder();
  std::error_code error;
  if (!std::filesystem::exists(options.extensionFolder / kModuleName, error))
    return Started::failure("the web process extension is not in " +
                            options.extensionFolder.string());
  auto hook = std::make_unique<RequestHook>(Token{}, std::move(options));
  auto& shared = hook->shared_;
  auto server = CacheQueryServer::start(
      [weak = std::weak_ptr<Shared>(shared)](const std::string& url, const Headers& headers) {
        auto alive = weak.lock();
        return alive && alive->decide(url, headers);
      });
  if (!server) return Started::failure(server.error());
  shared->server = server.take();

  auto folder = shared->options.extensionFolder.string();
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(RequestHookProtocol::kInitFormat, shared->server->socketPath().c_str(),
                             shared->server->secret().c_str(), shared->options.appHost.c_str()));
  webkit_web_context_register_uri_scheme(context, RequestHookProtocol::kScheme,
                                         &Shared::onSchemeRequest, held(shared),
                                         [](gpointer data) { releaseHeld<Shared>(data); });
  auto* security = webkit_web_context_get_security_manager(context);
  // Secure, so that an https page's images are not mixed content; CORS-enabled, so that a
  // crossorigin image is answered with the CORS headers this side decides.
  webkit_security_manager_register_uri_scheme_as_secure(security, RequestHookProtocol::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              RequestHookProtocol::kScheme);
  return Started::success(std::move(hook));
}

RequestHook::RequestHook(Token, Options options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
  shared_->store = std::make_unique<HitStore>(shared_->options.maxPinnedBytes,
                                              shared_->options.maxPinnedEntries);
  // What removes the cache's copies removes the promises made of them.
  NSNotificationCenter::defaultCenter().addObserver(
      this, NSURLCacheDidRemoveCachedResponsesNotification,
      [weak = std::weak_ptr<Shared>(shared_)](const NSNotification&) {
        if (auto alive = weak.lock()) alive->forget(alive->store->clear());
      });
}

RequestHook::~RequestHook() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
  setView(nullptr);
  // The server's thread ends before what it decides with goes.
  shared_->server.reset();
}

void RequestHook::setView(WebKitWebView* view) {
  std::lock_guard lock(shared_->mutex);
  shared_->view = view;
}

RequestHook::Counters RequestHook::counters() const {
  std::lock_guard lock(shared_->mutex);
  Counters counters = shared_->counters;
  counters.queries = shared_->server ? shared_->server->queries() : 0;
  return counters;
}
