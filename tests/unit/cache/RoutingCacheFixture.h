#pragma once
// A routing cache over a fresh phone's image loader, with a loopback server to fetch from and a
// small PNG to serve; the routing cache's tests share it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "cache/CorvelURLCache.h"
#include "support/Deadlines.h"
#include "support/ImageFixtures.h"
#include "support/ImageRoutingSandbox.h"

inline constexpr const char* kSecondHost = "m.corvel-site.test";

class CorvelURLCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = std::make_shared<CorvelURLCache>(1 << 20, 1 << 20, std::nullopt, 0);
    cache->setSiteSecondHost(kSecondHost);
    png = fixtures::asString(fixtures::png(20, 10));
  }

  std::string url(const std::string& path) { return sandbox.server().url(path); }
  Ref<NSCachedURLResponse> ask(const std::string& u, const std::string& method = "GET") {
    return cache->cachedResponseForRequest(*ImageRoutingSandbox::request(u, method));
  }

  // Asks for the picture from its file (the loader's memory emptied each time) until the cache
  // answers it from its memo without making the answer again, which it does once the file has
  // settled; false when that did not come.
  bool keepAnswerFromFile(CorvelURLCache& routing, const std::string& u) {
    auto images = sandbox.loader()->imageCache();
    const auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
    while (std::chrono::steady_clock::now() < deadline) {
      images->clearMemory();
      const auto made = routing.answerMemo().made();
      if (!routing.cachedResponseForRequest(*ImageRoutingSandbox::request(u))) return false;
      if (routing.answerMemo().made() == made) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  ImageRoutingSandbox sandbox;
  Ref<CorvelURLCache> cache;
  std::string png;
};
