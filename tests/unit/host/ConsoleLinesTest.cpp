// The console's readable lines say what a person can do with them: a banner's line names the id
// that `tap-banner` takes, and an opened URL's reply says in words what the app answered.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/phone/DeviceConsole.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What a readable console prints for what is fed to it.
class ReadableConsole {
 public:
  ReadableConsole()
      : file_(std::tmpfile()),
        console_(std::make_shared<DeviceConsole>(DeviceConsole::Mode::Readable, file_)) {}
  ~ReadableConsole() {
    console_.reset();
    std::fclose(file_);
  }
  DeviceConsole& operator*() { return *console_; }
  DeviceConsole* operator->() { return console_.get(); }
  std::string printed() {
    console_->flush(5s);
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, n);
    return text;
  }

 private:
  std::FILE* file_;
  std::shared_ptr<DeviceConsole> console_;
};

TEST(ConsoleLines, ABannersLineNamesTheIdThatTapBannerTakes) {
  ReadableConsole console;
  console->present(
      {5, "banner", {{"alertBody", "hello"}, {"soundName", nullptr}, {"notification", "n1"}}});
  const std::string line = console.printed();
  EXPECT_NE(line.find("[banner #5] hello"), std::string::npos) << line;
  EXPECT_NE(line.find("tap-banner 5"), std::string::npos) << line;
  EXPECT_EQ(line.find("tap-banner n1"), std::string::npos) << line;
}

TEST(ConsoleLines, AnOpenedURLsReplySaysWhatTheAppAnswered) {
  struct Case {
    const char* command;
    bool answer;
    const char* says;
  };
  const Case cases[] = {
      {"open-url", false, "open-url: not handled by the app"},
      {"open-url", true, "open-url: handled by the app"},
      {"handle-url", false, "handle-url: not handled by the app"},
      {"handle-url", true, "handle-url: handled by the app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.answer ? " true" : " false"));
    ReadableConsole console;
    console->emit("reply", {{"cmd", c.command}, {"ok", true}, {"answer", c.answer}});
    const std::string line = console.printed();
    EXPECT_EQ(line.rfind(c.says, 0), 0u) << line;
    EXPECT_EQ(line.find("ok "), std::string::npos) << "the command ran; the app's answer is "
                                                   << "the news: " << line;
  }
}

}  // namespace
