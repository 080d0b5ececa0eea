#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "host/install/BundlePackage.h"
#include "host/install/PackageFiles.h"
#include "platform/foundation/PropertyList.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json makersInfo() {
  return {{"CFBundleIdentifier", "org.example.My_App"},
          {"CFBundleDisplayName", "My App"},
          {"CFBundleShortVersionString", "2.3.1"},
          {"PackageMaintainer", "Ana Maker <ana@example.org>"}};
}

TEST(BundlePackage, TakesEachValueFromTheBundleWithItsDefaults) {
  auto p = BundlePackage::fromPlists(makersInfo(), nullptr);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->id, "org.example.My_App");
  EXPECT_EQ(p->name, "org.example.my-app");  // from the id: lower case, no '_'
  EXPECT_EQ(p->version, "2.3.1");
  EXPECT_EQ(p->summary, "mobile web app My App in a window of its own");
  EXPECT_NE(p->description.find("My App 2.3.1, a mobile web app made with Corvel."),
            std::string::npos);
  EXPECT_EQ(p->maintainer, "Ana Maker <ana@example.org>");
  EXPECT_EQ(p->homepage, "");
  EXPECT_EQ(p->iconFile, "Icon.png");

  // The optional keys, in Info.plist or Settings.plist (Info.plist's first).
  json info = makersInfo();
  info["PackageName"] = "myapp";
  info["CFBundleIconFile"] = "Logo";
  json settings = {{"PackageName", "ignored"},
                   {"PackageSummary", "what it is"},
                   {"PackageDescription", "\n\nFirst paragraph.\n\nSecond.  \n\n"},
                   {"PackageHomepage", "https://example.org/app"}};
  p = BundlePackage::fromPlists(info, settings);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->name, "myapp");
  EXPECT_EQ(p->summary, "what it is");
  EXPECT_EQ(p->description, "First paragraph.\n\nSecond.");
  EXPECT_EQ(p->homepage, "https://example.org/app");
  EXPECT_EQ(p->iconFile, "Logo.png");
}

TEST(BundlePackage, ALongDescriptionLineIsWrappedAtItsSpaces) {
  json info = makersInfo();
  const std::string word(20, 'w');
  info["PackageDescription"] =
      word + " " + word + " " + word + " " + word + " " + word + "\n" + std::string(100, 'x');
  auto p = BundlePackage::fromPlists(info, nullptr);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->description, word + " " + word + " " + word + "\n" + word + " " + word + "\n" +
                                std::string(100, 'x'));
}

TEST(BundlePackage, ABundleThatCannotMakeAValidPackageIsRefusedByItsKey) {
  struct Case {
    const char* key;
    json value;  // null: removed
    const char* error;
  } cases[] = {
      {"CFBundleIdentifier", nullptr, "CFBundleIdentifier: missing"},
      {"CFBundleIdentifier", 7, "CFBundleIdentifier: not a string"},
      {"CFBundleIdentifier", "myapp", "CFBundleIdentifier: \"myapp\" is not a D-Bus name"},
      {"CFBundleIdentifier", "org.example.my app", "CFBundleIdentifier: \"org.example.my app\" is"},
      {"CFBundleIdentifier", "org.1example.app", "is not a D-Bus name"},
      {"CFBundleIdentifier", "org..example", "is not a D-Bus name"},
      {"CFBundleIdentifier", "org.example.app\n", "CFBundleIdentifier: \"org.example.app\\n\" is"},
      {"CFBundleIdentifier", "org/../x.y", "is not a D-Bus name"},
      {"CFBundleIdentifier", "-org.example", "gives no Debian package name; set PackageName"},
      {"PackageName", "My App", "PackageName: \"My App\" is not a Debian package name"},
      {"PackageName", "a", "is not a Debian package name"},
      {"PackageName", "app\nDepends: evil", "is not a Debian package name"},
      {"CFBundleShortVersionString", nullptr, "CFBundleShortVersionString: missing"},
      {"CFBundleShortVersionString", "1.0-beta", "\"1.0-beta\" cannot be ordered by Debian"},
      {"CFBundleShortVersionString", "v1", "cannot be ordered by Debian"},
      {"CFBundleShortVersionString", "1:2", "cannot be ordered by Debian"},
      {"CFBundleShortVersionString", "", "cannot be ordered by Debian"},
      {"CFBundleDisplayName", nullptr, "CFBundleDisplayName: missing"},
      {"CFBundleDisplayName", "two\nlines", "CFBundleDisplayName: \"two\\nlines\" has a newline"},
      {"PackageMaintainer", nullptr, "PackageMaintainer: missing (Debian needs"},
      {"PackageMaintainer", "ana@example.org", "is not \"Name <address>\""},
      {"PackageMaintainer", "Ana <ana@example.org>\nDepends: x", "has a newline"},
      {"PackageMaintainer", "Ana <ana@localhost>", "no mail reaches from elsewhere"},
      {"PackageMaintainer", "Ana <ana@box>", "no mail reaches from elsewhere"},
      {"PackageSummary", std::string(81, 's'), "is longer than 80 characters"},
      {"PackageSummary", "line\nDepends: x", "PackageSummary: \"line\\nDepends: x\" has a newline"},
      {"PackageSummary", "  ", "is blank"},
      {"PackageDescription", "tab\there", "has a control character other than a newline"},
      {"PackageDescription", std::string("\xff\xfe", 2), "is not UTF-8"},
      {"PackageDescription", std::string(5000, 'd'), "is longer than 4096 bytes"},
      {"PackageHomepage", "ftp://example.org", "is not an http or https URL"},
      {"PackageHomepage", "https://example.org/a b", "is not an http or https URL"},
      {"PackageHomepage", "https://example.org/\n", "is not an http or https URL"},
      {"CFBundleIconFile", "../outside.png", "CFBundleIconFile: \"../outside.png\" is not"},
      {"CFBundleIconFile", "icons/a.png", "is not the name of a file in the bundle's folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " +
                 c.value.dump(-1, ' ', false, json::error_handler_t::replace));
    json info = makersInfo();
    if (c.value.is_null())
      info.erase(c.key);
    else
      info[c.key] = c.value;
    if (std::string(c.key) == "CFBundleDisplayName") info.erase("CFBundleName");
    auto p = BundlePackage::fromPlists(info, nullptr);
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().find(c.error), std::string::npos) << p.error();
    EXPECT_EQ(p.error().find('\n'), std::string::npos) << p.error();
    EXPECT_LT(p.error().size(), 300u) << p.error();
  }
}

TEST(BundlePackage, TheBuildNumberRefinesTheVersionSoThatBuildsOrder) {
  const std::tuple<json, json, std::string> cases[] = {
      {"2.3.1", nullptr, "2.3.1"}, {"2.3.1", "2.3.1", "2.3.1"}, {"2.3.1", "2.3.1.7", "2.3.1.7"},
      {"2.3.1", "7", "2.3.1+7"},   {"1.0", "100", "1.0+100"},   {"1.0~beta1", "b2", "1.0~beta1+b2"},
  };
  for (const auto& [shortVersion, build, version] : cases) {
    auto v = BundlePackage::debianVersion(shortVersion, build);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, version);
  }
  // Debian orders builds of one version, and the next version after them.
  const std::pair<std::string, std::string> ordered[] = {
      {"2.3.1", "2.3.1+7"}, {"2.3.1+7", "2.3.1+10"}, {"2.3.1+10", "2.3.2"}};
  for (const auto& [lower, higher] : ordered) {
    int status = std::system(("dpkg --compare-versions " + lower + " lt " + higher).c_str());
    EXPECT_EQ(status, 0) << lower << " < " << higher;
  }
  auto bad = BundlePackage::debianVersion("1.0", "7-1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("CFBundleVersion: \"7-1\" cannot be ordered by Debian", 0), 0u);
}

TEST(PackageFiles, ValuesReachCMakeAsTheyAreWhateverTheyHold) {
  for (const std::string value : {"plain", "a]]b", "]=]x]==]", "${HOME} \\ \" ; $ENV{x}", ""}) {
    const std::string literal = PackageFiles::cmakeLiteral(value);
    // A bracket argument ends only at its own closing bracket.
    const auto open = literal.find('[', 1);
    const std::string close = "]" + literal.substr(1, open - 1) + "]";
    EXPECT_EQ(literal.find(close), literal.size() - close.size()) << literal;
    EXPECT_EQ(literal.substr(open + 1, literal.size() - close.size() - open - 1), value);
  }
}

class BundleFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("corvel-bundle-package-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bundle" / "www");
    std::ofstream(root_ / "bundle" / "www" / "index.html") << "<title>x</title>";
    ASSERT_TRUE(PropertyList::writeFile(root_ / "bundle" / "Info.plist", makersInfo()));
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(BundleFolder, WhatAPackageCannotCarryIsRefusedBeforeAnythingIsWritten) {
  EXPECT_EQ(PackageFiles::checkContents(root_ / "bundle"), std::nullopt);
  // A checkout's own files are not the app's, and not looked into.
  fs::create_directories(root_ / "bundle" / ".git");
  fs::create_symlink("/etc", root_ / "bundle" / ".git" / "link");
  EXPECT_EQ(PackageFiles::checkContents(root_ / "bundle"), std::nullopt);

  fs::create_symlink("/etc/passwd", root_ / "bundle" / "www" / "passwd");
  auto why = PackageFiles::checkContents(root_ / "bundle");
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "the bundle's www/passwd is a link; a package carries the file itself");
  fs::remove(root_ / "bundle" / "www" / "passwd");
  std::ofstream(root_ / "bundle" / "www" / "two\nlines.js") << "";
  why = PackageFiles::checkContents(root_ / "bundle");
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("has a control character or a backslash in its name"), std::string::npos);
  EXPECT_EQ(why->find('\n'), std::string::npos);
}

TEST_F(BundleFolder, AMissingOrUnusableIconIsRefusedByItsKey) {
  const fs::path out = root_ / "out";
  auto why = PackageFiles::write(root_ / "bundle", out);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "CFBundleIconFile: the bundle has no icon file Icon.png");
  EXPECT_FALSE(fs::exists(out / "package.cmake"));
  std::ofstream(root_ / "bundle" / "Icon.png") << "not a picture";
  why = PackageFiles::write(root_ / "bundle", out);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->rfind("CFBundleIconFile: the icon Icon.png: not a PNG that decodes", 0), 0u)
      << *why;
  // A wide picture is no app icon.
  ASSERT_EQ(
      std::system(
          ("convert -size 64x32 xc:red PNG32:" + (root_ / "bundle" / "Icon.png").string()).c_str()),
      0);
  why = PackageFiles::write(root_ / "bundle", out);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "CFBundleIconFile: the icon Icon.png is 64x32 pixels; an app's icon is square");
  EXPECT_FALSE(fs::exists(out / "package.cmake"));
}

}  // namespace
