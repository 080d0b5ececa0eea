/*
 * Runs the disk-backed response cache against a loopback server and checks what it answers,
 * writes, removes and logs. A lookup answers at once from a data file and its information file, or
 * returns null and normally starts a fetch; settle lets that fetch end, and a further lookup shows
 * whether the response was stored. The server, cache, log and paths come from the sandbox base, so
 * request counts and log lines tell a disk answer from a new fetch. Expiry is reached by moving
 * the run loop's clock, not by waiting.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <thread>

#include "cache/CorvelURLCache.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "support/ReadOnlyFolder.h"
#include "support/ResponseStoreSandbox.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The sandbox is a protected base, yet test bodies can reach its members because TEST_F derives
// from this class. The expiry test relies on the first cache_ having a life of 60 seconds.
class DiskResponseStoreTest : public ::testing::Test, protected ResponseStoreSandbox {
 protected:
  // Does not wait for the network: null can mean that a fetch was just started or was already
  // under way. Call settle before judging what was stored.
  Ref<NSCachedURLResponse> lookup(const std::string& path) {
    return cache_->dataFromRequest(request(path));
  }
  // The first lookup misses and fetches; the answer of the next one, after the fetch.
  Ref<NSCachedURLResponse> fetchThenLookup(const std::string& path) {
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    // The caller has to check for a null answer.
    EXPECT_EQ(lookup(path), nullptr);
    EXPECT_TRUE(settle(path));
    return lookup(path);
  }
  std::optional<json> info(const std::string& path) {
    return PropertyList::readFile(infoPath(path));
  }
  void serve(const std::string& path, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {}, int status = 200) {
    server_.route(path, {.status = status, .headers = std::move(headers), .body = std::move(body)});
  }
  // Turns a null answer into a marker text, so a miss shows up as a failed comparison and not as a
  // null dereference.
  static std::string text(const Ref<NSCachedURLResponse>& answer) {
    return answer ? std::string(answer->data()->view()) : "(none)";
  }
  static NSTimeInterval now() { return NSDate::nowSince1970(); }
  static void advance(double seconds) {
    // The tests rely on now() moving by the same amount, which lets them cross 60 seconds or 20
    // years without sleeping.
    RunLoop::main().advance(
        std::chrono::duration_cast<RunLoop::Duration>(std::chrono::duration<double>(seconds)));
  }
};

// A plain TEST, as the rule is a static function that gets now as an argument. The time loses its
// fraction, the life is added, and the sum must be at least now: 100.7 with a life of 60 gives
// 160, fresh at 160.0 and stale at 160.2. A missing time counts as 0, and with a life of 0 or less
// nothing expires.
TEST(DiskResponseStoreFreshness, WholeSecondsOfTheTimePlusTheLifeMustReachNow) {
  // With the largest life the sum is 1765000000 + 2147483647 = 3912483647, too big for a signed
  // 32-bit value; wrapped, it would be negative and the entry would look long expired.
  constexpr auto kMax32 = std::numeric_limits<std::int32_t>::max();
  // The fraction is cut towards zero, not rounded down: -100.5 becomes -100, so a life of 60 ends
  // at -40. Rounding down would give -101 and fail the case at -40.0.
  struct Case {
    std::optional<std::string> time;
    std::int32_t cacheTime;
    double now;
    bool fresh;
  } cases[] = {
      {"100.700000", 60, 160.0, true},
      // The dropped fraction shortens the life by up to a second.
      {"100.700000", 60, 160.2, false},
      {"100.700000", 0, 1e12, true},
      {"100.700000", -5, 1e12, true},
      {std::nullopt, 60, 59.0, true},
      {std::nullopt, 60, 1765000000.0, false},
      {std::nullopt, 0, 1765000000.0, true},
      {"-100.5", 60, -40.0, true},
      {"-100.5", 60, -39.9, false},
      // After 2038, and with lives whose 32-bit sum would overflow.
      {"2147483000.250000", 3600, 2147486599.0, true},
      {"4102444800.000000", 60, 4102444860.0, true},
      {"4102444800.000000", 60, 4102444860.5, false},
      {"1765000000.000000", kMax32, 1765000000.0 + kMax32, true},
      {"1765000000.000000", kMax32, 1765000000.0 + kMax32 + 1, false},
      // A time beyond 64 bits is clamped, and far in the future.
      {"99999999999999999999", 60, 4102444860.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.value_or("(none)") + " + " + std::to_string(c.cacheTime) + " vs " +
                 std::to_string(c.now));
    EXPECT_EQ(CorvelURLCache::storedResponseIsFresh(c.time, c.cacheTime, c.now), c.fresh);
  }
}

// The expected length of 12 is the size of the body, and the charset comes back in lower case. A
// request count still at 1 after the last lookup shows that the answer came from disk.
TEST_F(DiskResponseStoreTest, AMissFetchesOnceAndLaterLookupsAnswerFromDisk) {
  serve("/page.html", "<p>hello</p>", {{"Content-Type", "text/html; charset=UTF-8"}});
  // Two lookups in a row: the second finds the fetch under way and starts nothing.
  EXPECT_EQ(lookup("/page.html"), nullptr);
  EXPECT_EQ(lookup("/page.html"), nullptr);
  ASSERT_TRUE(settle("/page.html"));
  EXPECT_EQ(server_.requestCount("/page.html"), 1u);
  EXPECT_TRUE(log_.contains("get request ... "));

  auto answer = lookup("/page.html");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(text(answer), "<p>hello</p>");
  EXPECT_EQ(answer->response()->URL()->absoluteString(), url("/page.html"));
  EXPECT_EQ(answer->response()->expectedContentLength(), 12);
  EXPECT_EQ(answer->response()->MIMEType(), "text/html");
  EXPECT_EQ(answer->response()->textEncodingName(), "utf-8");
  EXPECT_TRUE(log_.contains("data from cache ..."));
  EXPECT_EQ(server_.requestCount("/page.html"), 1u);
}

TEST_F(DiskResponseStoreTest, TheInformationFileKeepsTheTimeAskedAndWhatTheResponseHas) {
  struct Case {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> keys;  // in the file's order
    std::optional<std::string> mimeType, encoding;
  } cases[] = {
      {"/none", {}, {"time"}, std::nullopt, std::nullopt},
      {"/json",
       {{"Content-Type", "application/json"}},
       {"time", "MIMEType"},
       "application/json",
       std::nullopt},
      {"/text",
       {{"Content-Type", "text/plain; charset=ISO-8859-1"}},
       {"time", "MIMEType", "textEncodingName"},
       "text/plain",
       "iso-8859-1"},
      // Bytes that no property-list reader would take are not kept.
      {"/odd", {{"Content-Type", "text/\x01\xff"}}, {"time"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    serve(c.path, "body of " + c.path, c.headers);
    // Taken just before the lookup, to match the stored time within a millisecond. The advance of
    // 30 seconds below separates asking from arrival and stays inside the 60-second life of the
    // cache made later.
    const double askedAt = now();
    EXPECT_EQ(lookup(c.path), nullptr);
    // The time written is when the fetch was asked for, not when it arrived.
    advance(30);
    ASSERT_TRUE(settle(c.path));
    auto stored = info(c.path);
    ASSERT_TRUE(stored && stored->is_object());
    std::vector<std::string> keys;
    // The raw text is searched because the parsed json object sorts its keys and so cannot show
    // the order in which they were written.
    const std::string xml = ns::readFile(infoPath(c.path)).value_or("");
    for (const auto& key : {"time", "MIMEType", "textEncodingName"}) {
      if (xml.find(std::string("<key>") + key + "</key>") != std::string::npos) keys.push_back(key);
    }
    EXPECT_EQ(keys, c.keys);
    // Without a MIMEType key, find returns npos, the largest size value, so the comparison also
    // holds for entries that have only a time.
    EXPECT_LT(xml.find("<key>time</key>"), xml.find("<key>MIMEType</key>"));
    // "%f": decimal seconds with six digits after the point (the clock reads to a microsecond).
    const std::string time = (*stored)["time"].get<std::string>();
    EXPECT_TRUE(std::regex_match(time, std::regex("[0-9]+\\.[0-9]{6}"))) << time;
    EXPECT_NEAR(std::stod(time), askedAt, 1e-3);

    // A cache made later (as after a restart) answers from the same files.
    auto answer = makeCache(60)->dataFromRequest(request(c.path));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(text(answer), "body of " + c.path);
    EXPECT_EQ(answer->response()->MIMEType(), c.mimeType);
    EXPECT_EQ(answer->response()->textEncodingName(), c.encoding);
  }
}

TEST_F(DiskResponseStoreTest, TheInformationFileIsWrittenInItsKeyOrderByteForByte) {
  serve("/ordered", "text", {{"Content-Type", "text/plain; charset=ISO-8859-1"}});
  ASSERT_EQ(text(fetchThenLookup("/ordered")), "text");
  // The time differs from run to run, so it is read back and set into the expected text. The rest
  // is fixed, down to the tabs and the final newline.
  const std::string time = (*info("/ordered"))["time"].get<std::string>();
  EXPECT_EQ(ns::readFile(infoPath("/ordered")).value_or(""),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>time</key>\n"
            "\t<string>" +
                time +
                "</string>\n"
                "\t<key>MIMEType</key>\n"
                "\t<string>text/plain</string>\n"
                "\t<key>textEncodingName</key>\n"
                "\t<string>iso-8859-1</string>\n"
                "</dict>\n"
                "</plist>\n");
}

TEST_F(DiskResponseStoreTest, ABinaryBodyIsStoredAndAnsweredByteForByte) {
  // The length is given because the text begins with a NUL, where a constructor without it would
  // stop. The loop adds each byte value 16 times, and with the final NUL the body has 20 + 4096 +
  // 1 = 4117 bytes.
  std::string body("\0\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\0", 20);
  for (int i = 0; i < 4096; ++i) body.push_back(static_cast<char>(i % 256));
  body.push_back('\0');
  serve("/binary", body, {{"Content-Type", "application/octet-stream"}});
  auto answer = fetchThenLookup("/binary");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->data()->length(), body.size());
  EXPECT_EQ(std::string(answer->data()->view()), body);
  EXPECT_EQ(answer->response()->expectedContentLength(), static_cast<long long>(body.size()));
  EXPECT_EQ(ns::readFile(dataPath("/binary")).value_or(""), body);
}

// The status plays no part in the decision to store: a 500 answer is kept, and the count of 1
// shows that the second lookup did not go back to the server.
TEST_F(DiskResponseStoreTest, AServerErrorPageIsStoredAndAnsweredLikeAnyOther) {
  serve("/broken", "internal error", {{"Content-Type", "text/plain"}}, 500);
  auto answer = fetchThenLookup("/broken");
  EXPECT_EQ(text(answer), "internal error");
  EXPECT_EQ(server_.requestCount("/broken"), 1u);
}

// A life of 0 turns expiry off, so 630720000 seconds later the first answer is still given and the
// server has been asked once.
TEST_F(DiskResponseStoreTest, WithACacheTimeOfZeroAStoredResponseNeverExpires) {
  cache_ = makeCache(0);
  serve("/forever", "kept");
  ASSERT_EQ(text(fetchThenLookup("/forever")), "kept");
  advance(20.0 * 365 * 24 * 3600);
  EXPECT_EQ(text(lookup("/forever")), "kept");
  EXPECT_EQ(server_.requestCount("/forever"), 1u);
}

// One lookup sees that the life is over, removes both files and starts the fetch, while itself
// returning null. The removal is checked before settle, since afterwards new files stand in the
// same places.
TEST_F(DiskResponseStoreTest, AnExpiredResponseIsRemovedAndFetchedAgainByTheSameLookup) {
  std::atomic<int> served{0};
  server_.route("/news", {.handler = [&](const LoopbackHttpServer::Request&) {
                  const int n = ++served;
                  // The refetch is slow, so the removal can be seen before it lands.
                  return LoopbackHttpServer::Route{
                      .body = "edition " + std::to_string(n),
                      .delay = std::chrono::milliseconds(n > 1 ? 300 : 0)};
                }});
  ASSERT_EQ(text(fetchThenLookup("/news")), "edition 1");
  // "time" holds the moment with its fraction; bring now to a known distance from its whole
  // seconds: just inside the life, then just past it.
  const double stored = std::stod((*info("/news"))["time"].get<std::string>());
  // For a stored time of 1000.7 the life ends at 1000 + 60 = 1060. This step brings now to about
  // 1059.95, still fresh, and the next 0.1 to about 1060.05, just past it.
  advance(std::floor(stored) + 60 - now() - 0.05);
  EXPECT_EQ(text(lookup("/news")), "edition 1");
  EXPECT_FALSE(log_.contains("cache expire ... "));
  advance(0.1);

  const double refetchAskedAt = now();
  EXPECT_EQ(lookup("/news"), nullptr);
  EXPECT_TRUE(log_.contains("cache expire ... "));
  EXPECT_FALSE(fs::exists(dataPath("/news")));
  EXPECT_FALSE(fs::exists(infoPath("/news")));
  // The response dictionary holds the URL while the fetch is under way, so this shows that the
  // expiring lookup itself started it.
  EXPECT_TRUE(cache_->responseDictionaryContainsKey(url("/news")));
  ASSERT_TRUE(settle("/news"));
  EXPECT_EQ(served.load(), 2);
  EXPECT_EQ(text(lookup("/news")), "edition 2");
  EXPECT_NEAR(std::stod((*info("/news"))["time"].get<std::string>()), refetchAskedAt, 1e-3);
}

// Without the information file the time counts as 0. A life of 60 then ended at 60, so the
// left-over data is dropped and fetched again; with a life of 0 the data is answered, without MIME
// type or encoding.
TEST_F(DiskResponseStoreTest, ADataFileWithoutItsInformationFile) {
  struct Case {
    std::int32_t cacheTime;
    bool answered;
  } cases[] = {{60, false}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cacheTime);
    cache_ = makeCache(c.cacheTime);
    const std::string path = "/orphan" + std::to_string(c.cacheTime);
    serve(path, "from the server");
    ASSERT_TRUE(ns::writeFileAtomically(dataPath(path), "left behind"));
    log_.clear();
    auto answer = lookup(path);
    if (c.answered) {
      // Fresh: a time of 0 does not matter when responses never expire.
      EXPECT_EQ(text(answer), "left behind");
      EXPECT_EQ(answer->response()->MIMEType(), std::nullopt);
      EXPECT_EQ(answer->response()->textEncodingName(), std::nullopt);
      EXPECT_EQ(server_.requestCount(path), 0u);
    } else {
      // A time of 0: long expired, removed and fetched again.
      EXPECT_EQ(answer, nullptr);
      EXPECT_TRUE(log_.contains("cache expire ... "));
      ASSERT_TRUE(settle(path));
      EXPECT_EQ(server_.requestCount(path), 1u);
      EXPECT_EQ(text(lookup(path)), "from the server");
    }
  }
}

// Unlike a missing information file, a damaged one is refused even when responses never expire:
// the stale data must not be answered, and the fetch replaces both files.
TEST_F(DiskResponseStoreTest, ADamagedInformationFileLeavesTheEntryAbsent) {
  const std::string oversized =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>time</key><string>" +
      std::string(70 * 1024, '1') + "</string></dict></plist>";
  const std::string plistHead = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  struct Case {
    std::string name;
    std::string contents;
  } cases[] = {
      {"not a property list", "garbage \xff\xfe"},
      {"empty", ""},
      {"an array", plistHead + "<array><string>1.0</string></array></plist>"},
      {"a text", plistHead + "<string>1.0</string></plist>"},
      {"cut short", plistHead + "<dict><key>time</key><string>1.0</stri"},
      {"oversized", oversized},
  };
  // With responses that never expire too: a file that makes no sense is not answered from.
  for (std::int32_t cacheTime : {60, 0}) {
    cache_ = makeCache(cacheTime);
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " / cacheTime " + std::to_string(cacheTime));
      // Both rounds share one server and store, so the life is part of the path; otherwise the
      // request counts of the second round would include those of the first.
      const std::string path = "/damaged" + std::to_string(cacheTime) + "-" + std::to_string(n++);
      serve(path, "fresh copy", {{"Content-Type", "text/plain"}});
      ASSERT_TRUE(ns::writeFileAtomically(dataPath(path), "stale copy"));
      ASSERT_TRUE(ns::writeFileAtomically(infoPath(path), c.contents));
      log_.clear();
      EXPECT_EQ(lookup(path), nullptr);
      ASSERT_TRUE(settle(path));
      // The exact list shows that the damage is reported once, before the fetch's own line, and is
      // not also logged as an expiry.
      EXPECT_EQ(log_.lines(), (std::vector<std::string>{"cache info unreadable: " + url(path),
                                                        "get request ... "}));
      EXPECT_EQ(server_.requestCount(path), 1u);
      auto answer = lookup(path);
      EXPECT_EQ(text(answer), "fresh copy");
      EXPECT_EQ(answer ? answer->response()->MIMEType() : std::nullopt, "text/plain");
    }
  }
}

// Here the dictionary is readable, so its usable parts still count. A missing or unusable time
// becomes 0: expired under a life of 60, answered under 0. The integer would be fresh if it were
// accepted, so its expiry shows that a time has to be text.
TEST_F(DiskResponseStoreTest, AnInformationFileWithoutAUsableTimeCountsAsTimeZero) {
  const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
  struct Case {
    std::string name;
    std::string dict;  // what the dictionary holds
    std::optional<std::string> mimeType;
  } cases[] = {
      {"no time", "<key>MIMEType</key><string>a/b</string>", "a/b"},
      {"time not a number", "<key>time</key><string>soon</string>", std::nullopt},
      {"time not text", "<key>time</key><integer>4102444800</integer>", std::nullopt},
      {"an empty dictionary", "", std::nullopt},
      {"MIME type not text",
       "<key>time</key><string>4102444800.000000</string><key>MIMEType</key><true/>", std::nullopt},
  };
  for (std::int32_t cacheTime : {60, 0}) {
    cache_ = makeCache(cacheTime);
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " / cacheTime " + std::to_string(cacheTime));
      const std::string path = "/timeless" + std::to_string(cacheTime) + "-" + std::to_string(n++);
      serve(path, "fresh copy");
      ASSERT_TRUE(ns::writeFileAtomically(dataPath(path), "stored copy"));
      ASSERT_TRUE(ns::writeFileAtomically(infoPath(path), head + c.dict + "</dict></plist>"));
      log_.clear();
      auto answer = lookup(path);
      // The one case with a usable time lies far ahead, so it stays fresh under either life.
      const bool timeless = c.name != "MIME type not text";
      if (cacheTime > 0 && timeless) {
        EXPECT_EQ(answer, nullptr);
        // Read before settle, so the fetch has not yet added its own line; the expiry is the one
        // thing logged by the lookup.
        EXPECT_EQ(log_.lines(), std::vector<std::string>{"cache expire ... "});
        ASSERT_TRUE(settle(path));
        EXPECT_EQ(server_.requestCount(path), 1u);
        EXPECT_EQ(text(lookup(path)), "fresh copy");
      } else {
        EXPECT_EQ(text(answer), "stored copy");
        EXPECT_EQ(answer ? answer->response()->MIMEType() : std::nullopt, c.mimeType);
        EXPECT_EQ(log_.lines(), std::vector<std::string>{"data from cache ..."});
        EXPECT_EQ(server_.requestCount(path), 0u);
      }
    }
  }
}

// No information file is made, so the life of 0 is needed to get past the freshness rule to the
// read that fails. The last lookup can answer only if the folder at the data path has given way to
// a file.
TEST_F(DiskResponseStoreTest, ADataFileThatCannotBeReadIsFetchedAgain) {
  cache_ = makeCache(0);
  serve("/unreadable", "readable again");
  // Something that exists at the data path but is no file.
  fs::create_directories(dataPath("/unreadable"));
  EXPECT_EQ(lookup("/unreadable"), nullptr);
  EXPECT_TRUE(log_.contains("cache data unreadable: " + url("/unreadable")));
  ASSERT_TRUE(settle("/unreadable"));
  EXPECT_EQ(text(lookup("/unreadable")), "readable again");
}

TEST_F(DiskResponseStoreTest, AFailedFetchWritesNothingAndTheNextLookupFetchesAgain) {
  server_.route("/flaky", {.reset = true});
  EXPECT_EQ(lookup("/flaky"), nullptr);
  ASSERT_TRUE(settle("/flaky"));
  const auto lines = log_.lines();
  // Asserted before the lines are indexed. Two lines and no more also mean that a failed fetch
  // does not log the "get request ... " line of a successful one.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("error : Error Domain=NSURLErrorDomain")) << lines[0];
  EXPECT_EQ(lines[1], "not cached: " + url("/flaky"));
  EXPECT_FALSE(fs::exists(dataPath("/flaky")));
  EXPECT_FALSE(fs::exists(infoPath("/flaky")));

  serve("/flaky", "second try");
  // The first lookup in here must start a new fetch, so the failed one may leave neither files nor
  // an in-flight entry that would hold it back.
  EXPECT_EQ(text(fetchThenLookup("/flaky")), "second try");
}

// The fetch succeeds but its response has nowhere to go, so each of the two lookups asks the
// server. The file in the way must keep its contents.
TEST_F(DiskResponseStoreTest, AStoreFolderThatCannotBeWrittenStoresNothing) {
  // A file where the store folder should be: no folder can be made, nothing written in it.
  fs::create_directories(diskPath_);
  ASSERT_TRUE(ns::writeFileAtomically(fs::path(diskPath_) / "URLCACHE", "in the way"));
  serve("/nowhere", "body");
  EXPECT_EQ(lookup("/nowhere"), nullptr);
  ASSERT_TRUE(settle("/nowhere"));
  EXPECT_TRUE(log_.contains("cache write failed: " + url("/nowhere")));
  EXPECT_EQ(lookup("/nowhere"), nullptr);
  ASSERT_TRUE(settle("/nowhere"));
  EXPECT_EQ(server_.requestCount("/nowhere"), 2u);
  EXPECT_EQ(ns::readFile(fs::path(diskPath_) / "URLCACHE"), "in the way");
}

// A purge also covers answers still on their way. A mere check that the store folder exists would
// not do: in the second case the other lookup has made the folder again by the time the slow
// answer lands.
TEST_F(DiskResponseStoreTest, AFetchUnderWayWhenTheStoreIsEmptiedStoresNothing) {
  struct Case {
    const char* name;
    bool lookupAfterPurge;  // another lookup makes the store folder again before the answer
  } cases[] = {{"nothing after the purge", false}, {"another lookup after the purge", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string slow = "/slow" + std::to_string(n++);
    server_.route(slow, {.body = "from before the purge", .delay = std::chrono::milliseconds(300)});
    serve("/other", "after the purge");
    const fs::path folder = fs::path(diskPath_) / "URLCACHE";
    const fs::path slowData = dataPath(slow), slowInfo = infoPath(slow);
    EXPECT_EQ(lookup(slow), nullptr);
    ASSERT_TRUE(cache_->responseDictionaryContainsKey(url(slow)));
    cache_->removeAllCachedResponses();
    ASSERT_FALSE(fs::exists(folder));
    if (c.lookupAfterPurge) {
      EXPECT_EQ(lookup("/other"), nullptr);
      ASSERT_TRUE(settle("/other"));
    }
    ASSERT_TRUE(settle(slow));
    EXPECT_EQ(server_.requestCount(slow), 1u);
    EXPECT_EQ(fs::exists(folder), c.lookupAfterPurge) << "the answer made no folder";
    EXPECT_FALSE(fs::exists(slowData));
    EXPECT_FALSE(fs::exists(slowInfo));
    if (c.lookupAfterPurge) {
      EXPECT_EQ(text(lookup("/other")), "after the purge");
    }
    // Not stored, so the next lookup fetches it again.
    EXPECT_EQ(lookup(slow), nullptr);
    ASSERT_TRUE(settle(slow));
    EXPECT_EQ(server_.requestCount(slow), 2u);
    cache_->removeAllCachedResponses();
  }
}

// A time of 100 with a life of 60 ended at 160, long before now. Deleting a file needs write
// access to its folder, so with the folder shut both files can be read but not removed, and the
// fetch must start all the same.
TEST_F(DiskResponseStoreTest, AnExpiredEntryThatCannotBeRemovedIsStillFetchedAgain) {
  serve("/stuck", "new edition");
  const std::string data = dataPath("/stuck"), information = infoPath("/stuck");
  ASSERT_TRUE(ns::writeFileAtomically(data, "old edition"));
  ASSERT_TRUE(PropertyList::writeFile(information, json{{"time", "100.000000"}}));
  {
    ReadOnlyFolder shut(fs::path(diskPath_) / "URLCACHE");
    // Where shutting the folder has no effect, as permission bits have none for a superuser, the
    // removal would succeed and the test would prove nothing.
    if (!shut.binds()) GTEST_SKIP() << "the folder cannot be shut to this thread";
    EXPECT_EQ(lookup("/stuck"), nullptr);
    EXPECT_TRUE(log_.contains("cache expire ... "));
    EXPECT_TRUE(fs::exists(data)) << "the removal failed";
  }
  ASSERT_TRUE(settle("/stuck"));
  EXPECT_EQ(server_.requestCount("/stuck"), 1u);
}

TEST_F(DiskResponseStoreTest, TheFirstLookupSweepsWritesCutOffByAnEndedProcess) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Reaping the child matters: until then it stays in the process table as a zombie, and its id
  // would still seem to be in use.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const fs::path folder = fs::path(diskPath_) / "URLCACHE";
  fs::create_directories(folder);
  const std::string name = cache_->cacheRequestFileName(url("/entry"));
  // Temporary names carry the id of the process writing them. For a child with id 4321 this one
  // ends in .tmp-4321-0 and is swept; the parent process is still running, so the file with its id
  // has to stay.
  const fs::path ended = folder / (name + ".tmp-" + std::to_string(child) + "-0");
  const fs::path live = folder / (name + ".tmp-" + std::to_string(::getppid()) + "-0");
  // Made plainly: a write of this process would sweep the folder before the lookup does.
  std::ofstream(ended) << "cut off";
  std::ofstream(live) << "still being written";
  ASSERT_TRUE(fs::exists(ended) && fs::exists(live));
  serve("/entry", "body");
  EXPECT_EQ(lookup("/entry"), nullptr);
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(live));
  ASSERT_TRUE(settle("/entry"));
}

TEST_F(DiskResponseStoreTest, RequestsWithoutAURLAndCachesWithoutAStoreGetNone) {
  serve("/plain", "body");
  EXPECT_EQ(cache_->dataFromRequest(nullptr), nullptr);
  EXPECT_EQ(cache_->dataFromRequest(std::make_shared<NSURLRequest>(nullptr)), nullptr);
  // A plainly made cache has no disk path and no in-flight table.
  auto plain = std::make_shared<CorvelURLCache>();
  EXPECT_EQ(plain->dataFromRequest(request("/plain")), nullptr);
  // A fetch started by mistake would run in the background, so it gets 50 milliseconds to reach
  // the server before the count of zero is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_.totalRequestCount(), 0u);
  EXPECT_FALSE(fs::exists(fs::path(diskPath_) / "URLCACHE"));
  EXPECT_TRUE(log_.lines().empty());
}

// Both files have to go, not just the data, and the count of 2 confirms that the body came from
// the server a second time.
TEST_F(DiskResponseStoreTest, RemovingTheCachedResponseMakesTheStoreFetchAgain) {
  serve("/removed", "body");
  ASSERT_EQ(text(fetchThenLookup("/removed")), "body");
  cache_->removeCachedResponseForRequest(*request("/removed"));
  EXPECT_FALSE(fs::exists(dataPath("/removed")));
  EXPECT_FALSE(fs::exists(infoPath("/removed")));
  EXPECT_EQ(text(fetchThenLookup("/removed")), "body");
  EXPECT_EQ(server_.requestCount("/removed"), 2u);
}

}  // namespace
