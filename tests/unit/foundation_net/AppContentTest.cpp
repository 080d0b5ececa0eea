#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/AppContent.h"
#include "platform/foundation/Environment.h"
#include "support/DeviceSandbox.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class AppContentTest : public ::testing::Test {
 protected:
  // The secret file sits beside www, not in it, so a path that reaches it has left the web folder.
  void SetUp() override {
    www = sandbox.folder() / "bundle" / "www";
    write(www / "index.html", "home");
    write(www / "css" / "site.css", "css");
    write(www / "img" / "a b.png", "png");
    write(www / "docs" / "index.html", "docs");
    fs::create_directories(www / "empty");
    write(sandbox.folder() / "bundle" / "secret.txt", "secret");
    // The text of both these links stays within www; their targets give them away. The third link
    // below points back into www and must work.
    fs::create_symlink(sandbox.folder() / "bundle" / "secret.txt", www / "leak.txt");
    fs::create_directory_symlink(sandbox.folder() / "bundle", www / "up");
    fs::create_symlink(www / "css" / "site.css", www / "alias.css");
  }
  DeviceSandbox sandbox;
  fs::path www;
};

// The path is judged after percent-decoding and without its query or fragment. "/css/.." is
// refused although it would lead back to www, which has an index page.
TEST_F(AppContentTest, MapsPathsInsideTheFolderAndRefusesTheRest) {
  struct Case {
    const char* urlPath;
    const char* file;  // relative to www, or nullptr when refused or missing
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/css/site.css", "css/site.css"},
      {"/css/site.css?v=3#x", "css/site.css"},
      {"/img/a%20b.png", "img/a b.png"},
      {"/docs", "docs/index.html"},
      {"/docs/", "docs/index.html"},
      {"/alias.css", "css/site.css"},  // a link that stays inside is fine
      {"/empty/", nullptr},
      {"/missing.js", nullptr},
      {"/../secret.txt", nullptr},
      {"/css/../../secret.txt", nullptr},
      {"/%2e%2e/secret.txt", nullptr},
      {"/%2E%2E%2Fsecret.txt", nullptr},
      {"/..%2fsecret.txt", nullptr},
      {"/css/..", nullptr},
      {"/leak.txt", nullptr},
      {"/up/secret.txt", nullptr},
      {"/index.html%00.png", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urlPath);
    auto resolved = AppContent::resolve(c.urlPath, www);
    if (!c.file) {
      EXPECT_FALSE(resolved) << *resolved;
      continue;
    }
    ASSERT_TRUE(resolved);
    // canonical follows links, so "/alias.css" must yield the path of css/site.css, not that of
    // the link.
    EXPECT_EQ(*resolved, fs::canonical(www / c.file));
  }
}

TEST_F(AppContentTest, DefaultFolderIsTheBundlesWebContent) {
  ns::Environment::setBundleFolder(sandbox.folder() / "bundle");
  auto resolved = AppContent::resolve("/css/site.css");
  // The bundle folder is static state; it is reset before the assertions because a failing
  // ASSERT_TRUE returns at once.
  ns::Environment::setBundleFolder({});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, fs::canonical(www / "css" / "site.css"));
}

// Letter case is ignored and the last extension decides.
TEST(AppContentMimeTest, TypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},
      {"a.HTM", "text/html"},
      {"app.js", "text/javascript"},
      {"s.css", "text/css"},
      {"p.png", "image/png"},
      {"p.JPG", "image/jpeg"},
      {"p.jpeg", "image/jpeg"},
      {"g.gif", "image/gif"},
      {"v.svg", "image/svg+xml"},
      {"d.json", "application/json"},
      {"favicon.ico", "image/x-icon"},
      {"w.webp", "image/webp"},
      {"f.woff2", "font/woff2"},
      {"r.txt", "text/plain"},
      {"noextension", "application/octet-stream"},
      {"archive.tar.xz", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(AppContent::mimeTypeForPath(name), type) << name;
  EXPECT_TRUE(AppContent::isTextType("text/css"));
  EXPECT_FALSE(AppContent::isTextType("image/png"));
}

}  // namespace
