/*
 * Exercises how user defaults are kept in an XML property list, when they are saved, and what
 * remains after a failure. A set or removal changes memory at once and leaves the save to a timer
 * that fires kSaveDelay later, when the tests advance the main run loop. Calling synchronize,
 * posting an application notification, resetting the shared instance or destroying one saves
 * without waiting. Tests read the file back separately, so a value held only in memory cannot pass
 * for a saved one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "StoreFixture.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

class NSUserDefaultsTest : public StoreFixture {
 protected:
  std::filesystem::path preferences() const { return device_ / "Library/Preferences"; }
  std::filesystem::path file() const { return preferences() / "com.corvel.app.plist"; }
  // Reads the file anew on each call and has no value when there is nothing readable to return.
  std::optional<json> onDisk() const { return PropertyList::readFile(file()); }
};

TEST_F(NSUserDefaultsTest, ValuesSurviveANewInstance) {
  // The length is passed explicitly. The token is stored as its description text; the "bytes"
  // entry below covers real binary data.
  auto token = NSData::dataWithBytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
  // One value of each kind, with & and < in the text to exercise XML escaping. Types must survive
  // too: json does not treat true and 1 as equal, so "flag" has to come back as a boolean.
  json values = {{"text", "中文 & <xml>"},
                 {"number", -7},
                 {"real", 0.25},
                 {"flag", true},
                 {"list", {1, "two"}},
                 {"dict", {{"k", "v"}}},
                 {"bytes", json::binary({1, 2, 3})}};
  {
    // The inner scope drops this reference as well, so the instance below has to be a new one that
    // got its values from the file.
    auto defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->path(), file().string());
    defaults->setValueforKey(ns::format("%@", token), "pushtoken");
    for (const auto& [key, value] : values.items()) defaults->setValueforKey(value, key);
    NSUserDefaults::resetStandardUserDefaults();  // saves what is pending
  }
  auto reloaded = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(reloaded->stringForKey("pushtoken"), token->description());
  for (const auto& [key, value] : values.items())
    EXPECT_EQ(reloaded->objectForKey(key), value) << key;
  EXPECT_TRUE(reloaded->objectForKey("never-set").is_null());
}

TEST_F(NSUserDefaultsTest, FileIsNamedAfterTheBundleIdentifier) {
  ASSERT_TRUE(PropertyList::writeFile(bundle_ / "Info.plist",
                                      {{"CFBundleIdentifier", "com.example.shop"}}));
  // The new identifier must be loaded before the shared defaults are first asked for, as it
  // decides their file name.
  NSBundle::reloadMainBundle();
  auto defaults = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults->path(), (preferences() / "com.example.shop.plist").string());
  defaults->setValueforKey("<abcd>", "pushtoken");
  ASSERT_TRUE(defaults->synchronize());
  EXPECT_EQ(PropertyList::readFile(defaults->path()), (json{{"pushtoken", "<abcd>"}}));
  // The file is XML, as a person inspecting the device folder would expect.
  EXPECT_NE(readText(defaults->path()).find("<key>pushtoken</key>"), std::string::npos);
}

TEST_F(NSUserDefaultsTest, SavesShortlyAfterAChangeGatheringLaterOnes) {
  auto defaults = NSUserDefaults::standardUserDefaults();
  defaults->setValueforKey("first", "a");
  // The delay runs from the first change and is not pushed back by later ones. "b" is set 100 ms
  // before the deadline and is saved together with "a", after only those 100 ms.
  RunLoop::main().advance(NSUserDefaults::kSaveDelay - milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(file()));
  defaults->setValueforKey("second", "b");
  RunLoop::main().advance(milliseconds(100));
  EXPECT_EQ(onDisk(), (json{{"a", "first"}, {"b", "second"}}));

  // A change after the save gets a timer of its own.
  defaults->removeObjectForKey("a");
  // The removal is so far in memory only; the file changes when the new timer fires.
  EXPECT_EQ(onDisk(), (json{{"a", "first"}, {"b", "second"}}));
  RunLoop::main().advance(NSUserDefaults::kSaveDelay);
  EXPECT_EQ(onDisk(), (json{{"b", "second"}}));
}

TEST_F(NSUserDefaultsTest, ATimerDroppedWithTheRunLoopIsScheduledAgain) {
  auto defaults = NSUserDefaults::standardUserDefaults();
  defaults->setValueforKey(1, "a");
  // The timer is gone but the change is still unsaved. If the defaults took a save to be on its
  // way just because one was pending, the next set would start no timer and the value 2 would
  // never reach the file.
  RunLoop::main().reset();  // the pending save goes with it
  RunLoop::main().advance(NSUserDefaults::kSaveDelay);
  EXPECT_FALSE(std::filesystem::exists(file()));
  defaults->setValueforKey(2, "a");
  RunLoop::main().advance(NSUserDefaults::kSaveDelay);
  EXPECT_EQ(onDisk(), (json{{"a", 2}}));
}

TEST_F(NSUserDefaultsTest, SavesWhenTheApplicationLeavesTheForeground) {
  for (const auto& name :
       {UIApplicationWillTerminateNotification, UIApplicationDidEnterBackgroundNotification}) {
    SCOPED_TRACE(name);
    // Removes the first round's file, so that the check below proves the set alone wrote nothing.
    std::filesystem::remove(file());
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setValueforKey(name, "last");
    EXPECT_FALSE(std::filesystem::exists(file()));
    // The clock is not advanced, so the save has to happen inside this call.
    NSNotificationCenter::defaultCenter().postNotificationName(name);
    EXPECT_EQ(onDisk(), (json{{"last", name}}));
  }
}

TEST_F(NSUserDefaultsTest, AFreedInstanceNoLongerObservesAndSavesOnItsWay) {
  // The count before the instance is the baseline, as other observers may already be registered.
  // The check inside the scope asks only for more than that, so it does not fix how many the class
  // adds.
  auto center = NSNotificationCenter::defaultCenter().observerCount();
  auto path = (root_ / "own.plist").string();
  {
    NSUserDefaults defaults(path);
    EXPECT_GT(NSNotificationCenter::defaultCenter().observerCount(), center);
    defaults.setValueforKey("v", "k");
  }
  EXPECT_EQ(NSNotificationCenter::defaultCenter().observerCount(), center);
  // No synchronize was called and no time has passed, so the destructor must have written the
  // value.
  EXPECT_EQ(PropertyList::readFile(path), (json{{"k", "v"}}));
  // Its timer outlives it and must find nothing to do.
  RunLoop::main().advance(NSUserDefaults::kSaveDelay);
  // If an observer were still registered, this would call into the destroyed object.
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationWillTerminateNotification);
}

TEST_F(NSUserDefaultsTest, SavingLeavesNoTemporaryFiles) {
  auto defaults = NSUserDefaults::standardUserDefaults();
  for (int i = 0; i < 5; ++i) {
    defaults->setValueforKey(i, "counter");
    ASSERT_TRUE(defaults->synchronize());
  }
  // The exact listing shows that five saves replaced one file and left nothing beside it.
  EXPECT_EQ(names(preferences()), std::vector<std::string>{"com.corvel.app.plist"});
  EXPECT_EQ(onDisk(), (json{{"counter", 4}}));
}

TEST_F(NSUserDefaultsTest, AFailedSaveKeepsTheOldFileWhole) {
  // The temporary file's name (the file's name plus a suffix) is too long for the file system,
  // so the write fails before anything touches the old file, whoever runs the test.
  auto folder = root_ / "long";
  // 240 + 6 = 246 bytes, within the usual limit of 255 for a name, so the file itself can be
  // created while the longer temporary name cannot.
  auto path = folder / (std::string(240, 'p') + ".plist");
  std::string old = PropertyList::serialize({{"pushtoken", "<old>"}});
  writeText(path, old);

  ns::LogCapture log;
  NSUserDefaults defaults(path.string());
  EXPECT_EQ(defaults.stringForKey("pushtoken"), "<old>");
  defaults.setValueforKey("<new>", "pushtoken");
  EXPECT_FALSE(defaults.synchronize());
  EXPECT_EQ(readText(path), old);
  // The failed attempt must not leave a partial file behind either.
  EXPECT_EQ(names(folder), std::vector<std::string>{path.filename().string()});
  EXPECT_TRUE(log.contains("NSUserDefaults: cannot save " + path.string()));
  EXPECT_EQ(defaults.stringForKey("pushtoken"), "<new>");  // kept in memory for a later try
}

TEST_F(NSUserDefaultsTest, AReadOnlyFolderKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  auto defaults = NSUserDefaults::standardUserDefaults();
  defaults->setValueforKey("<old>", "pushtoken");
  ASSERT_TRUE(defaults->synchronize());
  std::string old = readText(file());
  // Without write permission on the folder no file can be created or renamed in it, although the
  // old file itself stays writable. A save that wrote straight into the old file would succeed
  // here and fail the test.
  std::filesystem::permissions(preferences(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  defaults->setValueforKey("<new>", "pushtoken");
  EXPECT_FALSE(defaults->synchronize());
  // Given back before the remaining checks, so the later save can succeed and the folder can be
  // cleaned up.
  std::filesystem::permissions(preferences(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(readText(file()), old);
  EXPECT_EQ(names(preferences()), std::vector<std::string>{"com.corvel.app.plist"});
  EXPECT_TRUE(defaults->synchronize());  // still pending, so a later try writes it
  EXPECT_EQ(onDisk(), (json{{"pushtoken", "<new>"}}));
}

TEST_F(NSUserDefaultsTest, AnUnreadableFileIsSetAsideAndTheDefaultsStartEmpty) {
  // Four ways to be unusable: foreign bytes, XML cut off after 120 characters, no bytes at all,
  // and a valid property list whose root is an array where a dictionary is needed.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", "\x89PNG not a list"},
      {"torn XML", PropertyList::serialize({{"pushtoken", "<abcd>"}}).substr(0, 120)},
      {"empty", ""},
      {"array root", PropertyList::serialize(json::array({"pushtoken"}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before the folder is emptied, because a reset saves what is pending and could
    // otherwise put a file back. It also makes the call below load again.
    NSUserDefaults::resetStandardUserDefaults();
    std::filesystem::remove_all(preferences());
    writeText(file(), c.bytes);
    NSBundle::mainBundle();  // its own lines about the bundle's files are not the subject here

    ns::LogCapture log;
    auto defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->dictionaryRepresentation(), json::object());
    auto entries = names(preferences());
    ASSERT_EQ(entries.size(), 1u);
    const std::string& aside = entries[0];
    // A rfind from position 0 that returns 0 means "starts with"; the rest of the name after the
    // prefix is left open.
    EXPECT_EQ(aside.rfind("com.corvel.app.plist.corrupt-", 0), 0u) << aside;
    EXPECT_EQ(readText(preferences() / aside), c.bytes);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "NSUserDefaults: " + file().string() +
                                  " is not a readable property list; set aside as " +
                                  (preferences() / aside).string() + "; starting empty");

    defaults->setValueforKey("<fresh>", "pushtoken");
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(onDisk(), (json{{"pushtoken", "<fresh>"}}));
    // The new save takes the normal name, and the file set aside keeps its bytes, so the
    // unreadable data can still be examined.
    EXPECT_EQ(readText(preferences() / aside), c.bytes);
  }
}

TEST_F(NSUserDefaultsTest, ASecondCorruptFileGetsItsOwnName) {
  // Each round writes different bytes, so an overwritten file would show. The reset must precede
  // the write: the next call then loads the broken file instead of returning the existing
  // instance.
  for (int i = 0; i < 2; ++i) {
    NSUserDefaults::resetStandardUserDefaults();
    writeText(file(), "broken " + std::to_string(i));
    // Called for its effect: loading is what moves the broken file aside.
    NSUserDefaults::standardUserDefaults();
  }
  auto entries = names(preferences());
  ASSERT_EQ(entries.size(), 2u);
  // The fixed order also requires that the file set aside first is listed first.
  EXPECT_EQ(readText(preferences() / entries[0]) + "|" + readText(preferences() / entries[1]),
            "broken 0|broken 1");
}

TEST_F(NSUserDefaultsTest, TypedGettersConvertLikeAPhoneDoes) {
  // Integers come from leading digits, so "42abc" gives 42 and "YES" gives 0; 2.75 is cut to 2. A
  // string is true when it reads as yes or true or starts with a nonzero number, so "YES" is true
  // although its integer is 0. Numbers turn into text, but booleans and arrays have no string
  // form.
  struct Case {
    json value;
    std::optional<std::string> string;
    long long integer;
    bool boolean;
  } cases[] = {
      {"<0a0b0c0d>", "<0a0b0c0d>", 0, false},
      {"42abc", "42abc", 42, true},
      {"YES", "YES", 0, true},
      {"true", "true", 0, true},
      {"no", "no", 0, false},
      {17, "17", 17, true},
      {-3, "-3", -3, true},
      {0, "0", 0, false},
      {2.75, "2.75", 2, true},
      {true, std::nullopt, 1, true},
      {false, std::nullopt, 0, false},
      {json::array({1}), std::nullopt, 0, false},
      {nullptr, std::nullopt, 0, false},
  };
  NSUserDefaults defaults((root_ / "typed.plist").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // All rows share one key. The last row sets null over the array before it, which removes the
    // key, so its getters answer for an absent value.
    defaults.setValueforKey(c.value, "key");
    EXPECT_EQ(defaults.stringForKey("key"), c.string);
    EXPECT_EQ(defaults.integerForKey("key"), c.integer);
    EXPECT_EQ(defaults.boolForKey("key"), c.boolean);
  }
}

TEST_F(NSUserDefaultsTest, SettingNullRemovesTheKey) {
  auto defaults = NSUserDefaults::standardUserDefaults();
  defaults->setValueforKey("v", "k");
  defaults->setValueforKey(nullptr, "k");
  EXPECT_TRUE(defaults->objectForKey("k").is_null());
  ASSERT_TRUE(defaults->synchronize());
  // Removing the last key leaves an empty dictionary in the file, not a missing file.
  EXPECT_EQ(onDisk(), json::object());
}

TEST_F(NSUserDefaultsTest, ManyThreadsSetAndReadAtOnce) {
  auto defaults = NSUserDefaults::standardUserDefaults();
  // 4 threads with 50 keys each. Keys carry the thread number, so no thread overwrites another's
  // and each can check its own value at once.
  constexpr int kThreads = 4;
  constexpr int kKeys = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Captures by value, because t changes while the threads run.
    threads.emplace_back([t, defaults] {
      for (int i = 0; i < kKeys; ++i) {
        auto key = std::string("t").append(std::to_string(t)).append("-").append(std::to_string(i));
        defaults->setValueforKey(i, key);
        EXPECT_EQ(defaults->integerForKey(key), i);
        // All threads read this key, which thread 0 writes, so reads and a write of the same entry
        // can overlap.
        defaults->objectForKey("t0-0");
        // Five saves per thread, at i = 0, 10, 20, 30 and 40, compete with each other and with the
        // timer saves on the main thread.
        if (i % 10 == 0) defaults->synchronize();
      }
    });
  }
  // The main thread runs the save timers meanwhile.
  for (int i = 0; i < 20; ++i) RunLoop::main().advance(NSUserDefaults::kSaveDelay);
  // All threads must have finished before the last save, or the file could lack their latest keys.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(defaults->synchronize());
  auto saved = onDisk();
  ASSERT_TRUE(saved.has_value());
  // 4 * 50 = 200 entries: no set was lost while saves were running.
  EXPECT_EQ(saved->size(), static_cast<std::size_t>(kThreads * kKeys));
  EXPECT_EQ((*saved)["t3-49"], 49);
}

}  // namespace
