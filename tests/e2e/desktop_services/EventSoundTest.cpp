// The event sound without audio hardware: libcanberra takes its driver and device from
// CANBERRA_DRIVER and CANBERRA_DEVICE, and ALSA's "file" device (over its null device) writes what
// would have been heard into a file.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BusPeer.h"
#include "DesktopFixture.h"
#include "host/desktop/EventSound.h"
#include "platform/uikit/AudioServices.h"

namespace event_sound_test {

const DesktopIdentity kIdentity{
    .displayName = "Corvel", .iconName = "corvel-demo", .desktopEntry = "corvel-demo"};

struct OutputCase {
  const char* name;
  std::string driver;
  bool heard;          // the samples reach the file
  std::string logged;  // the one line a failure costs (prefix), or empty
};

class EventSoundTest : public DesktopFixture {};

TEST_F(EventSoundTest, ASoundPresentationPlaysTheMessageEventOrCostsOneLogLine) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("corvel-sound-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::vector<OutputCase> cases = {
      {"ALSA into a file", "alsa", true, ""},
      {"no such driver", "no-such-driver", false, "event sound: no sound output: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    const auto out = folder / "heard.raw";
    std::filesystem::remove(out);
    ScopedVariable driver("CANBERRA_DRIVER", c.driver);
    ScopedVariable device("CANBERRA_DEVICE", "file:FILE=" + out.string() + ",FORMAT=raw");
    EventSound sound(glib(), kIdentity);
    presenter().route("sound", [&](const Presentation& p) { sound.play(p); });
    sound.start();
    // What the app calls for a beep and for a vibration.
    AudioServicesPlaySystemSound(1007);
    AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
    if (c.heard) {
      ASSERT_TRUE(pumpMainUntil([&] { return sound.state().value("played", 0) == 2; }))
          << sound.state().dump();
      EXPECT_GT(std::filesystem::file_size(out), 0u);
      EXPECT_TRUE(sound.state().value("available", false));
      EXPECT_EQ(logged("event sound:"), 0u);
    } else {
      ASSERT_TRUE(pumpMainUntil([&] { return logged(c.logged) > 0; })) << sound.state().dump();
      glib().run([] {});
      EXPECT_EQ(logged("event sound:"), 1u);
      EXPECT_FALSE(sound.state().value("available", true));
      EXPECT_EQ(sound.state().value("played", -1), 0);
      EXPECT_FALSE(std::filesystem::exists(out));
    }
    sound.stop();
    glib().run([] {});
  }
  std::filesystem::remove_all(folder);
}

}  // namespace event_sound_test
