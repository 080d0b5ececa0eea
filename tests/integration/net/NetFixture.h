#pragma once
// A fresh device, a loopback server, a memory-only shared URL cache and an empty cookie jar that
// accepts everything, for tests of the URL loading against real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/URLLoader.h"
#include "support/DeviceSandbox.h"
#include "support/LoopbackHttpServer.h"

class NetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = std::make_shared<NSURLCache>(1 << 20, 0, std::nullopt);
    NSURLCache::setSharedURLCache(cache);
    auto jar = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    jar->deleteAllCookies();
    jar->setCookieAcceptPolicy(NSHTTPCookieAcceptPolicyAlways);
  }
  void TearDown() override {
    NSURLCache::setSharedURLCache(nullptr);
    NSHTTPCookieStorage::sharedHTTPCookieStorage()->deleteAllCookies();
  }

  static Ref<NSURLRequest> request(const std::string& url, const std::string& method = "GET") {
    return std::make_shared<NSURLRequest>(NSURL::URLWithString(url), method);
  }

  // Loads through the asynchronous path and waits for the completion (a safety bound only).
  static URLLoadResult fetch(Ref<NSURLRequest> req, URLLoader::Options options = {},
                             URLLoader& loader = URLLoader::shared()) {
    auto done = std::make_shared<std::promise<URLLoadResult>>();
    auto result = done->get_future();
    loader.load(std::move(req), std::move(options),
                [done](URLLoadResult r) { done->set_value(std::move(r)); });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      return {};
    }
    return result.get();
  }

  static std::string body(const URLLoadResult& result) {
    return result.data ? std::string(result.data->view()) : "<none>";
  }
  static long errorCode(const URLLoadResult& result) {
    return result.error ? result.error->code() : 0;
  }
  static Ref<NSHTTPURLResponse> http(const URLLoadResult& result) {
    return std::dynamic_pointer_cast<NSHTTPURLResponse>(result.response);
  }

  DeviceSandbox sandbox;
  LoopbackHttpServer server;
  Ref<NSURLCache> cache;
};
