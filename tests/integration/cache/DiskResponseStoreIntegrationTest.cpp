#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "cache/CorvelURLCache.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"
#include "support/HostProcess.h"
#include "support/ResponseStoreSandbox.h"
#include "support/StoreEntryPattern.h"

namespace fs = std::filesystem;

namespace {

class DiskResponseStoreIntegrationTest : public ::testing::Test, protected ResponseStoreSandbox {};

TEST_F(DiskResponseStoreIntegrationTest, EightThreadsFetchEachURLExactlyOnce) {
  constexpr int kThreads = 8;
  // Shared with the server's threads, which may outlive this test's body by a request.
  struct Fetches {
    std::mutex mutex;
    std::map<std::string, int> running, mostRunning;
  };
  auto fetches = std::make_shared<Fetches>();
  std::vector<std::string> paths{"/same"};
  for (int t = 0; t < kThreads; ++t) paths.push_back("/own/" + std::to_string(t));
  for (const auto& path : paths) {
    server_.route(path, {.handler = [fetches, path](const LoopbackHttpServer::Request&) {
                    {
                      std::lock_guard lock(fetches->mutex);
                      auto& most = fetches->mostRunning[path];
                      most = std::max(most, ++fetches->running[path]);
                    }
                    // Long enough for every thread to look up the URL while it is fetched.
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    std::lock_guard lock(fetches->mutex);
                    --fetches->running[path];
                    return LoopbackHttpServer::Route{.body = "body of " + path};
                  }});
  }
  std::atomic<int> wrongAnswers{0}, unanswered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string mine[] = {"/same", "/own/" + std::to_string(t)};
      bool answered[2] = {false, false};
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!(answered[0] && answered[1]) && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 2; ++i) {
          if (answered[i]) continue;
          if (auto answer = cache_->dataFromRequest(request(mine[i]))) {
            answered[i] = true;
            if (answer->data()->view() != "body of " + mine[i]) ++wrongAnswers;
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      if (!(answered[0] && answered[1])) ++unanswered;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_EQ(wrongAnswers.load(), 0);
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(server_.requestCount(path), 1u);
    std::lock_guard lock(fetches->mutex);
    EXPECT_EQ(fetches->mostRunning[path], 1);
    // The fetch's mark goes just after its files are written, so a reader may finish first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cache_->responseDictionaryContainsKey(url(path)) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(cache_->responseDictionaryContainsKey(url(path)));
  }
  EXPECT_EQ(log_.count("get request ... "), paths.size());
  for (const auto& line : log_.lines()) {
    EXPECT_FALSE(line.starts_with("cache ") || line.starts_with("error : ")) << line;
  }
}

TEST_F(DiskResponseStoreIntegrationTest, AFullDiskLeavesNothingHalfWritten) {
  server_.route("/large", {.generatedBodyBytes = 64u << 10});
  // A file-size limit stands in for a full disk: the 64 KB data file cannot be written whole.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  small.rlim_cur = 16u << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_EQ(cache_->dataFromRequest(request("/large")), nullptr);
  const bool settled = settle("/large");
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previousHandler);
  ASSERT_TRUE(settled);

  EXPECT_TRUE(log_.contains("cache write failed: " + url("/large")));
  EXPECT_EQ(storeFiles(), std::vector<std::string>{});
  // With room again, the next lookup fetches it and it is kept.
  EXPECT_EQ(cache_->dataFromRequest(request("/large")), nullptr);
  ASSERT_TRUE(settle("/large"));
  auto answer = cache_->dataFromRequest(request("/large"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->data()->length(), 64u << 10);
  EXPECT_EQ(server_.requestCount("/large"), 2u);
}

TEST_F(DiskResponseStoreIntegrationTest, AWriterKilledAnywhereLeavesEveryEntryWholeOrAbsent) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Writers built with a sanitizer take far longer to reach their writes than the kills wait, so
  // the kills would only land around them; the ci build runs this test, and the races themselves
  // are the eight-thread test's.
  GTEST_SKIP() << "writers are killed before they write under a sanitizer";
#endif
  constexpr int kEntries = 6;
  constexpr int kKills = 200;
  // Shared with the server's threads, which may still answer a killed writer's last request.
  auto generation = std::make_shared<std::atomic<long>>(0);
  for (int k = 0; k < kEntries; ++k) {
    server_.route("/entry/" + std::to_string(k),
                  {.handler = [generation, k](const LoopbackHttpServer::Request&) {
                    const long g = ++*generation;
                    return LoopbackHttpServer::Route{
                        .headers = {{"Content-Type", store_pattern::mimeType(g)}},
                        .body = store_pattern::body(k, g)};
                  }});
  }
  HostProcess writers(fs::path(CORVEL_TEST_HELPERS) / "store_writer",
                      {diskPath_, server_.baseURL(), std::to_string(kEntries)});
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> pause(0, 20000);  // microseconds
  int whole = 0, leftTemporary = 0, informationOnly = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // Each writer starts past every time that the writers before it wrote.
    const std::size_t from = writers.lineCount();
    writers.sendLine(std::to_string((kill + 1) * 100000));
    auto ready = writers.waitFor([](const nlohmann::json& line) { return line.contains("ready"); },
                                 std::chrono::seconds(10), from);
    ASSERT_TRUE(ready) << writers.standardError();
    const int pid = (*ready)["pid"].get<int>();
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(
        writers.waitFor([pid](const nlohmann::json& line) { return line.value("ended", 0) == pid; },
                        std::chrono::seconds(10), from));

    for (int k = 0; k < kEntries; ++k) {
      const std::string path = "/entry/" + std::to_string(k);
      auto data = ns::readFile(dataPath(path));
      if (!data) {
        informationOnly += fs::exists(infoPath(path)) ? 1 : 0;
        continue;
      }
      SCOPED_TRACE("entry " + std::to_string(k));
      auto g = store_pattern::generationOf(*data);
      ASSERT_TRUE(g.has_value()) << "a data file that is not a whole body";
      EXPECT_EQ(*data, store_pattern::body(k, *g));
      auto info = PropertyList::readFile(infoPath(path));
      ASSERT_TRUE(info.has_value()) << "a data file without its information file";
      EXPECT_EQ((*info)["MIMEType"], store_pattern::mimeType(*g));
      ++whole;
    }
    for (const auto& name : storeFiles()) {
      if (name.find(".tmp-") != std::string::npos) {
        ++leftTemporary;
        // A cut-off write's new file is left beside the entries; it is not one of them.
        fs::remove(fs::path(diskPath_) / "URLCACHE" / name);
      }
    }
    if (HasFatalFailure()) return;
  }
  std::printf("[ figures  ] %d whole entries seen, %d information files alone, %d cut-off writes\n",
              whole, informationOnly, leftTemporary);
  // The kills landed in writes, not only around them.
  EXPECT_GT(leftTemporary + informationOnly, 0);
  // Whatever the last kill left, the store answers each entry whole or fetches it again.
  for (int k = 0; k < kEntries; ++k) {
    const std::string path = "/entry/" + std::to_string(k);
    auto answer = cache_->dataFromRequest(request(path));
    if (!answer) {
      ASSERT_TRUE(settle(path));
      answer = cache_->dataFromRequest(request(path));
    }
    ASSERT_NE(answer, nullptr) << path;
    const std::string bytes(answer->data()->view());
    auto g = store_pattern::generationOf(bytes);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(bytes, store_pattern::body(k, *g));
    EXPECT_EQ(answer->response()->MIMEType(), store_pattern::mimeType(*g));
  }
}

}  // namespace
