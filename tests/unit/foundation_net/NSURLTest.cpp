/*
 * Exercises URL parsing, file URLs built from paths, and the header fields of a request. The
 * parsing test walks a table: each text goes through URLWithString once, and the resulting object
 * is compared with the row piece by piece. The file URL test works on a real folder under the
 * temporary directory, because a path without a trailing slash can only be known as a folder by
 * looking at the disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLRequest.h"

namespace {

// The defaults stand for an absent part, so a row may stop at its last interesting column. An
// absent query and an empty one look alike: the row ending in "/x?" expects "".
struct UrlCase {
  const char* text;
  bool valid;
  const char* scheme = "";
  const char* host = "";
  int port = -1;  // -1: no port in the text
  const char* path = "";
  const char* query = "";
  const char* fragment = "";
};

// Accepted text is split but not normalized: host case, %41 and the ".." segment come back as
// written, and only the scheme is lowered. With a host, an empty path becomes "/"; without "//",
// what follows the colon is the path, up to the fragment. Port 99999 is refused because ports end
// at 65535.
const UrlCase kCases[] = {
    {"http://example.com", true, "http", "example.com", -1, "/"},
    {"https://example.com:8443/a/b.png?size=2&x=%41#top", true, "https", "example.com", 8443,
     "/a/b.png", "size=2&x=%41", "top"},
    {"http://example.com/a%20b/../c.jpg", true, "http", "example.com", -1, "/a%20b/../c.jpg"},
    {"HTTP://Example.COM/Photo.JPG", true, "http", "Example.COM", -1, "/Photo.JPG"},
    {"http://127.0.0.1:8080/x?", true, "http", "127.0.0.1", 8080, "/x"},
    {"http://[::1]:9/v6", true, "http", "[::1]", 9, "/v6"},
    {"file:///tmp/a.txt", true, "file", "", -1, "/tmp/a.txt"},
    {"corvel://open/item?id=7", true, "corvel", "open", -1, "/item", "id=7"},
    {"about:blank", true, "about", "", -1, "blank"},
    {"data:text/html,<p>hi</p>", true, "data", "", -1, "text/html,<p>hi</p>"},
    {"mailto:a@example.com#x", true, "mailto", "", -1, "a@example.com", "", "x"},
    {"javascript:alert(1)", true, "javascript", "", -1, "alert(1)"},
    {"about:bl ank", false},
    {"1http:x", false},
    {"", false},
    {"index.html", false},
    {"/absolute/path", false},
    {"http://", false},
    {"http://exa mple.com/", false},
    {"http://example.com/a b", false},
    {" http://example.com/", false},
    {"http://example.com:99999/", false},
};

TEST(NSURLTest, ParsesAbsoluteURLsAndRefusesTheRest) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto url = NSURL::URLWithString(c.text);
    // A wrong verdict ends the whole test here, while a row that is rightly refused has no object
    // to inspect and moves on.
    ASSERT_EQ(url != nullptr, c.valid);
    if (!url) continue;
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->description(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port().value_or(-1), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
  }
}

TEST(NSURLTest, FileURLEscapesThePathAndMarksFolders) {
  auto folder = std::filesystem::temp_directory_path() / "nsurl test folder";
  std::filesystem::create_directories(folder);
  // Only the folder exists, not this file, so the result gets no trailing slash. The space becomes
  // %20 and the percent sign %25.
  auto file = NSURL::fileURLWithPath((folder / "a b%.txt").string());
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isFileURL());
  std::string escaped = folder.string();
  // Replaces spaces alone, so the expected text holds only if the temporary directory's path has
  // no other character that needs escaping. The search ends because "%20" contains no space.
  for (auto at = escaped.find(' '); at != std::string::npos; at = escaped.find(' '))
    escaped.replace(at, 1, "%20");
  EXPECT_EQ(file->absoluteString(), "file://" + escaped + "/a%20b%25.txt");
  auto dir = NSURL::fileURLWithPath(folder.string());
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->absoluteString().ends_with("nsurl%20test%20folder/"));
  std::filesystem::remove_all(folder);
}

TEST(NSURLRequestTest, HeaderNamesCompareWithoutCase) {
  NSURLRequest request(NSURL::URLWithString("http://example.com/"));
  request.setValueForHTTPHeaderField("text/plain", "Content-Type");
  // The second spelling must replace the first entry, not add one: one field remains, and it holds
  // the later value.
  request.setValueForHTTPHeaderField("application/json", "content-type");
  EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u);
  EXPECT_EQ(request.valueForHTTPHeaderField("CONTENT-TYPE"), "application/json");
  EXPECT_FALSE(request.valueForHTTPHeaderField("Accept"));
  EXPECT_EQ(request.HTTPMethod(), "GET");
  EXPECT_NE(request.description().find("http://example.com/"), std::string::npos);
}

}  // namespace
