// The disk response store keeps its information files in memory between hits: what changes on
// disk behind it must still be what the next hit answers by.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "cache/CorvelURLCache.h"
#include "cache/InfoFileMemo.h"
#include "platform/foundation/Files.h"
#include "support/ResponseStoreSandbox.h"

namespace fs = std::filesystem;

namespace {

class DiskResponseStoreChangeTest : public ::testing::Test, protected ResponseStoreSandbox {
 protected:
  // A stored entry, answered once from disk after its files have aged past the store's settle
  // time, so that the store keeps its information in memory from then on.
  void storeAndHit(const std::string& path, const std::string& mimeType) {
    server_.route(path, {.status = 200, .headers = {{"Content-Type", mimeType}}, .body = "body"});
    ASSERT_EQ(cache_->dataFromRequest(request(path)), nullptr);
    ASSERT_TRUE(settle(path));
    std::this_thread::sleep_for(2 * InfoFileMemo::Options{}.settle);
    auto answer = cache_->dataFromRequest(request(path));
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->response()->MIMEType(), mimeType);
  }
  std::optional<std::string> answeredType(const std::string& path) {
    auto answer = cache_->dataFromRequest(request(path));
    if (!answer) return "(no answer)";
    return answer->response()->MIMEType();
  }
};

TEST_F(DiskResponseStoreChangeTest, AHitAfterTheInformationFileChangesAnswersByTheNewOne) {
  // Both types have the same length, so every rewrite keeps the file's size.
  struct Case {
    std::string name;
    std::function<void(const std::string& file, const std::string& contents)> rewrite;
  } cases[] = {
      {"a new file renamed over it, with the old modification time",
       [](const std::string& file, const std::string& contents) {
         struct stat before {};
         ASSERT_EQ(::stat(file.c_str(), &before), 0);
         ASSERT_TRUE(ns::writeFileAtomically(file, contents));
         const timespec times[2] = {before.st_mtim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       }},
      {"rewritten in place",
       [](const std::string& file, const std::string& contents) {
         std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/changed" + std::to_string(n++);
    storeAndHit(path, "image/png");
    // The stored file with its type changed: the same time, the same size.
    std::string after = *ns::readFile(infoPath(path));
    const auto at = after.find("image/png");
    ASSERT_NE(at, std::string::npos);
    after.replace(at, 9, "image/gif");
    c.rewrite(infoPath(path), after);
    EXPECT_EQ(answeredType(path), "image/gif");
  }
}

TEST_F(DiskResponseStoreChangeTest, AHitAfterAFileOfTheEntryIsRemovedIsAMiss) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> file;
  } cases[] = {
      {"the information file", [this](const std::string& p) { return infoPath(p); }},
      {"the data file", [this](const std::string& p) { return dataPath(p); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/removed" + std::to_string(n++);
    storeAndHit(path, "image/png");
    ASSERT_TRUE(fs::remove(c.file(path)));
    // Without its information an entry has no time, and is long expired: fetched again.
    EXPECT_EQ(answeredType(path), "(no answer)");
    ASSERT_TRUE(settle(path));
    EXPECT_EQ(server_.requestCount(path), 2u);
    EXPECT_EQ(answeredType(path), "image/png");
  }
}

}  // namespace
