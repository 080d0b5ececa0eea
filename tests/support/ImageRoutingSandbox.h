#pragma once
// A fresh phone with its own image loader (memory and disk cache in the sandbox, a downloader
// over the real URL loading) installed as the shared one, and a loopback server to fetch from.
// Undone on destruction.
#include <chrono>
#include <functional>
#include <string>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/services/ImageLoader.h"
#include "support/DeviceSandbox.h"
#include "support/LoopbackHttpServer.h"

class ImageRoutingSandbox {
 public:
  explicit ImageRoutingSandbox(ImageDownloader::Config downloads = {},
                               ImageCache::Config cache = {});
  ~ImageRoutingSandbox();

  DeviceSandbox& device() { return device_; }
  LoopbackHttpServer& server() { return server_; }
  const Ref<ImageLoader>& loader() const { return loader_; }
  ns::LogCapture& log() { return log_; }

  // Serves bytes at path with a 200 and the given content type.
  void serve(const std::string& path, const std::string& body,
             const std::string& contentType = "application/octet-stream");
  static Ref<NSURLRequest> request(const std::string& url, const std::string& method = "GET");

  // Runs the main loop (where download completions land) until pred holds; false on timeout.
  bool runUntil(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Until the downloader has nothing running or waiting, and its completions have run.
  bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  DeviceSandbox device_;
  ns::LogCapture log_;
  LoopbackHttpServer server_;
  Ref<ImageLoader> loader_;
};
