// The page's website data lives in the device's folder and outlives the run: what one run wrote
// (a cookie, local storage, IndexedDB) the next reads back, at the same origin.
#include "EngineFixture.h"

using namespace webkit_test;

namespace {

constexpr const char* kWrite = R"(
  document.cookie = 'kept=cookie-value; max-age=86400; path=/';
  localStorage.setItem('kept', 'storage-value');
  const db = await new Promise((ok, fail) => {
    const open = indexedDB.open('corvel', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('things');
    open.onsuccess = () => ok(open.result);
    open.onerror = () => fail(open.error);
  });
  await new Promise((ok, fail) => {
    const t = db.transaction('things', 'readwrite');
    t.objectStore('things').put('indexeddb-value', 'kept');
    t.oncomplete = ok;
    t.onerror = () => fail(t.error);
  });
  db.close();
  return 'written';
)";

constexpr const char* kRead = R"(
  const db = await new Promise((ok, fail) => {
    const open = indexedDB.open('corvel', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('things');
    open.onsuccess = () => ok(open.result);
    open.onerror = () => fail(open.error);
  });
  const value = await new Promise((ok, fail) => {
    const r = db.transaction('things').objectStore('things').get('kept');
    r.onsuccess = () => ok(r.result === undefined ? null : r.result);
    r.onerror = () => fail(r.error);
  });
  return [document.cookie, localStorage.getItem('kept'), value];
)";

TEST_F(EngineTest, CookiesStorageAndIndexedDBAreKeptAcrossARestart) {
  write("index.html", "<!doctype html><p>data");
  // One display for both runs, as a process keeps it (a restart of the app is a new process).
  auto session = HeadlessSession::start({});
  ASSERT_TRUE(session) << session.error();
  auto run = [&](const char* body) {
    auto shared = options();
    shared.session = *session;
    startAndLoad("http://app.localhost/index.html", shared);
    if (!engine_) return std::string("not started");
    std::optional<WebKitEngine::ScriptOutcome> outcome;
    engine_->evaluateAsync(body, std::chrono::seconds(30),
                           [&](WebKitEngine::ScriptOutcome o) { outcome = o; });
    EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    engine_->close();
    engine_.reset();
    return outcome ? (outcome->ok ? outcome->value : outcome->error) : std::string("none");
  };
  EXPECT_EQ(run(kWrite), "\"written\"");
  EXPECT_TRUE(std::filesystem::exists(options().dataFolder / "cookies.sqlite"));
  // A new engine, a new proxy port, the same folder.
  EXPECT_EQ(run(kRead), "[\"kept=cookie-value\",\"storage-value\",\"indexeddb-value\"]");
}

TEST_F(EngineTest, AnotherDeviceFolderStartsEmpty) {
  write("index.html", "<!doctype html><p>data");
  startAndLoad("http://app.localhost/index.html");
  EXPECT_EQ(eval("[document.cookie, localStorage.getItem('kept')]"), "[\"\",null]");
}

}  // namespace
