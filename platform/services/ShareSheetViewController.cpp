/*
 * Sends the share text, image details and target names to the presenter when the sheet appears,
 * then waits for one answer. Whatever the answer holds, answered() marks the sheet as answered,
 * logs the outcome if logging is on, and dismisses it. didDismiss() withdraws the presentation
 * only when no answer came first, so the flag must be set before the dismissal starts.
 */
#include "platform/services/ShareSheetViewController.h"

#include <algorithm>

#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/Presenter.h"

namespace {
// Limits the JPEG before encoding; base64 turns three bytes into four characters, so a full 2 MiB
// becomes about 2.8 million characters.
constexpr std::size_t kPictureBytes = 2 * 1024 * 1024;
}  // namespace

ShareSheetViewController::ShareSheetViewController(std::optional<std::string> text,
                                                   Ref<UIImage> image,
                                                   std::vector<ShareTarget> targets)
    : text_(std::move(text)), image_(std::move(image)), targets_(std::move(targets)) {}

void ShareSheetViewController::didPresent(bool) {
  nlohmann::json targets = nlohmann::json::array();
  for (auto target : targets_) targets.push_back(ShareService::identifierOfTarget(target));
  // Stays null when there is no image. An image whose JPEG is missing or too large still sends its
  // dimensions and byte count, just without "picture".
  nlohmann::json image = nullptr;
  if (image_) {
    image = {{"width", image_->pixelWidth()},
             {"height", image_->pixelHeight()},
             {"bytes", image_->sourceData() ? image_->sourceData()->length() : 0}};
    // The sheet shows the picture: a screen that can draw it gets it as a JPEG made from the
    // decoded pixels (never the server's own bytes), unless that is too large to pass around.
    if (auto jpeg = UIImageJPEGRepresentation(image_, 0.8); jpeg && jpeg->length() <= kPictureBytes)
      image["picture"] = "data:image/jpeg;base64," + ns::base64Encode(jpeg->view());
  }
  // Weak, so that a pending answer doesn't keep the sheet alive; one that arrives after the sheet
  // is gone is ignored.
  WeakRef<ShareSheetViewController> weak = self<ShareSheetViewController>();
  presentation_ =
      Presenting::present("share",
                          {{"text", text_ ? nlohmann::json(*text_) : nlohmann::json(nullptr)},
                           {"image", image},
                           {"targets", targets}},
                          [weak](const nlohmann::json& answer) {
                            if (auto sheet = weak.lock()) sheet->answered(answer);
                          });
}

void ShareSheetViewController::answered(const nlohmann::json& answer) {
  answered_ = true;
  const bool log = ShareService::isLogEnabled();
  auto chosen = answer.is_object() ? answer.find("target") : answer.end();
  if (answer.is_object() && chosen != answer.end() && chosen->is_string()) {
    auto target = ShareService::targetWithIdentifier(chosen->get<std::string>());
    // A known name is not enough: if only QQ was offered, an answer of "email" maps to a target
    // but still counts as not offered.
    bool offered = target && std::find(targets_.begin(), targets_.end(), *target) != targets_.end();
    if (log) {
      if (offered)
        NSLog("ShareService: shared to %@", ShareService::identifierOfTarget(*target));
      else
        NSLog("ShareService: the sheet offers no such target; nothing shared");
    }
  } else if (log) {
    NSLog("ShareService: share cancelled");
  }
  dismissViewControllerAnimatedcompletion(true, nullptr);
}

void ShareSheetViewController::didDismiss(bool) {
  // Taken away by its presenter before the person answered: the screen shows it no more.
  if (!answered_ && presentation_ && Presenting::isWaiting(*presentation_))
    Presenting::dismiss(*presentation_);
}
