// Registration for remote notifications on a desktop, and the phone's own setting afterwards.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/desktop/DesktopPush.h"
#include "platform/foundation/RunLoop.h"
#include "support/DeviceSandbox.h"
#include "unit/uikit/AppEvents.h"

namespace {

TEST(DesktopPushTest, RegistrationFailsWithTheDesktopsErrorAndThePhonesSettingComesBack) {
  // No setting at all must come back as JSON null, and a text must come back unchanged.
  const std::vector<std::optional<std::string>> phoneSettings = {std::nullopt, "no network"};
  for (const auto& phone : phoneSettings) {
    SCOPED_TRACE(phone.value_or("(none)"));
    DeviceSandbox sandbox;
    auto events = recordAppEvents();
    auto app = UIApplication::sharedApplication();
    // Set before start(), so that there is a phone setting for stop() to bring back.
    app->deviceSetPushFailure(phone);
    DesktopPush push;
    push.start(*app);
    ASSERT_TRUE(app->launch(kTestDelegate, {}));
    app->registerForRemoteNotificationTypes(7);
    // Work queued on the main run loop has to run before the recorded events are read.
    RunLoop::main().drain();
    EXPECT_TRUE(events->tokens.empty());
    ASSERT_EQ(events->failures.size(), 1u);
    EXPECT_NE(events->failures[0]->description().find(DesktopPush::kFailure), std::string::npos)
        << events->failures[0]->description();
    push.stop(*app);
    // The null default makes an absent key and an explicit null compare equal.
    const auto saved = app->deviceState().value("pushFailure", nlohmann::json());
    EXPECT_EQ(saved, phone ? nlohmann::json(*phone) : nlohmann::json());
  }
}

}  // namespace
