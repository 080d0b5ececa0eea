#pragma once
// The share icon sheet: presented over a controller, it shows the share text, the image and the
// targets to the person (presenter kind "share") and ends with the target they choose or with a
// cancel. The sheet then takes itself off the screen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/services/ShareService.h"

class ShareSheetViewController : public UIViewController {
 public:
  ShareSheetViewController(std::optional<std::string> text, Ref<UIImage> image,
                           std::vector<ShareTarget> targets);

  const std::optional<std::string>& text() const { return text_; }
  const Ref<UIImage>& image() const { return image_; }
  const std::vector<ShareTarget>& targets() const { return targets_; }

  void didPresent(bool animated) override;
  void didDismiss(bool animated) override;

 private:
  void answered(const nlohmann::json& answer);

  std::optional<std::string> text_;
  Ref<UIImage> image_;
  std::vector<ShareTarget> targets_;
  std::optional<std::uint64_t> presentation_;
  bool answered_ = false;
};
