/*
 * Wires an image loader from a cache in the sandbox's device folder and a downloader, and installs
 * it as the shared loader. Requests are answered by the local server, and the main run loop is
 * pumped by the waiting methods.
 */
#include "support/ImageRoutingSandbox.h"

#include "platform/foundation/RunLoop.h"

ImageRoutingSandbox::ImageRoutingSandbox(ImageDownloader::Config downloads,
                                         ImageCache::Config cache) {
  ns::LogSettings::setEchoToStandardError(false);
  loader_ = std::make_shared<ImageLoader>(
      std::make_shared<ImageCache>(device_.folder() / "ImageCache", cache),
      std::make_shared<ImageDownloader>(downloads));
  ImageLoader::setSharedLoader(loader_);
}

// Downloads settle before the shared loader is removed. Disk cache work is then awaited, because
// it uses the device folder, which is a member destroyed after this body.
ImageRoutingSandbox::~ImageRoutingSandbox() {
  settle(std::chrono::seconds(5));
  ImageLoader::setSharedLoader(nullptr);
  loader_->imageCache()->diskCache().waitForBackgroundWork();
}

void ImageRoutingSandbox::serve(const std::string& path, const std::string& body,
                                const std::string& contentType) {
  server_.route(path, {.status = 200, .headers = {{"Content-Type", contentType}}, .body = body});
}

Ref<NSURLRequest> ImageRoutingSandbox::request(const std::string& url, const std::string& method) {
  auto parsed = NSURL::URLWithString(url);
  return parsed ? std::make_shared<NSURLRequest>(parsed, method) : nullptr;
}

bool ImageRoutingSandbox::runUntil(const std::function<bool()>& pred,
                                   std::chrono::milliseconds timeout) {
  return RunLoop::main().runUntil(pred, timeout);
}

bool ImageRoutingSandbox::settle(std::chrono::milliseconds timeout) {
  auto& downloader = *loader_->imageDownloader();
  const bool idle = runUntil(
      [&] { return downloader.activeCount() == 0 && downloader.queuedCount() == 0; }, timeout);
  // The counts can reach zero with completions still queued on the main loop, so those are run
  // before returning.
  RunLoop::main().drain();
  return idle;
}
