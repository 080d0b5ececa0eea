// Vibration requests against a feedback daemon of the test's own: a service on a private session
// bus that answers org.sigxcpu.Feedback's TriggerFeedback as feedbackd does and keeps what it
// was asked.
#include <memory>
#include <string>
#include <vector>

#include "BusPeer.h"
#include "DesktopFixture.h"
#include "host/desktop/HapticFeedback.h"
#include "platform/uikit/AudioServices.h"
#include "support/PrivateBus.h"

namespace haptic_feedback_test {

// The display name differs from the other two fields, so the app id check below would notice if it
// were sent instead.
const DesktopIdentity kIdentity{
    .displayName = "Corvel", .iconName = "corvel-demo", .desktopEntry = "corvel-demo"};

// GDBus checks incoming calls against this description, so the handler sees arguments of type
// (ssa{sv}i) and must reply with (u).
constexpr const char* kFeedbackXml = R"(<node>
  <interface name="org.sigxcpu.Feedback">
    <method name="TriggerFeedback">
      <arg direction="in" type="s" name="app_id"/>
      <arg direction="in" type="s" name="event"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
  </interface>
</node>)";

struct Request {
  std::string appId, event;
  int timeout = 0;
};

class HapticFeedbackTest : public DesktopFixture {
 protected:
  // The bus comes first because both the daemon's connection and the service need its address.
  // Nothing owns the feedback name until a test calls serveFeedback().
  void SetUp() override {
    DesktopFixture::SetUp();
    bus_ = std::make_unique<PrivateBus>();
    daemon_ = std::make_unique<BusPeer>(bus_->address());
    feedback_ =
        std::make_unique<HapticFeedback>(glib(), kIdentity, BusAddress::at(bus_->address()));
    presenter().route("sound", [this](const Presentation& p) { feedback_->trigger(p); });
  }
  // The service goes first and finishGLib() then runs the teardown it posted, while the bus is
  // still up. The daemon's connection closes before its bus does.
  void TearDown() override {
    feedback_.reset();
    finishGLib();
    daemon_.reset();
    bus_.reset();
    DesktopFixture::TearDown();
  }
  // The handler runs inside daemon_->pumpUntil() on the test's thread, so requests_ needs no lock.
  void serveFeedback() {
    ASSERT_TRUE(daemon_->serve("org.sigxcpu.Feedback", "/org/sigxcpu/Feedback", kFeedbackXml,
                               [this](const std::string& method, GVariant* parameters) {
                                 Request r;
                                 const char *app = nullptr, *event = nullptr;
                                 gint32 timeout = 0;
                                 // "&s" lends pointers into `parameters`, so the strings are
                                 // copied into the Request. The null for "@a{sv}" skips the hints.
                                 g_variant_get(parameters, "(&s&s@a{sv}i)", &app, &event, nullptr,
                                               &timeout);
                                 r.appId = app;
                                 r.event = event;
                                 r.timeout = timeout;
                                 if (method == "TriggerFeedback") requests_.push_back(r);
                                 // The id is the count so far: the first request gets 1 and the
                                 // second gets 2.
                                 return g_variant_new("(u)", static_cast<guint>(requests_.size()));
                               }));
  }
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<BusPeer> daemon_;
  std::unique_ptr<HapticFeedback> feedback_;
  std::vector<Request> requests_;
};

TEST_F(HapticFeedbackTest, EachSoundAsksTheDaemonForTheMessageFeedback) {
  serveFeedback();
  feedback_->start();
  AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
  AudioServicesPlaySystemSound(1007);
  // Waits through the daemon's pumpUntil(), because pumpMainUntil() would leave its context idle
  // and the requests unanswered.
  ASSERT_TRUE(daemon_->pumpUntil([&] { return feedback_->state().value("triggered", 0) == 2; }))
      << feedback_->state().dump();
  ASSERT_EQ(requests_.size(), 2u);
  for (const auto& r : requests_) {
    EXPECT_EQ(r.appId, "corvel-demo");
    EXPECT_EQ(r.event, "message-new-instant");
    EXPECT_EQ(r.timeout, -1);
  }
  EXPECT_TRUE(feedback_->state().value("available", false));
  EXPECT_EQ(logged("haptic feedback:"), 0u);
}

TEST_F(HapticFeedbackTest, WithoutTheDaemonOneLogLineAndNothingForTheApp) {
  // serveFeedback() is not called, so the bus is there but nobody owns the feedback name.
  feedback_->start();
  for (int i = 0; i < 3; ++i) AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
  ASSERT_TRUE(pumpMainUntil([&] {
    return logged("haptic feedback: the feedback daemon did not answer: ") > 0;
  })) << feedback_->state().dump();
  // The other requests fail too, and say nothing more.
  for (int i = 0; i < 2; ++i) glib().run([] {});
  // The condition never holds, so this runs the main loop for 300 ms and gives surplus log lines
  // time to show up before the count.
  pumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(logged("haptic feedback:"), 1u);
  auto state = feedback_->state();
  EXPECT_FALSE(state.value("available", true));
  EXPECT_NE(state.value("reason", "").find("did not answer"), std::string::npos);
}

}  // namespace haptic_feedback_test
