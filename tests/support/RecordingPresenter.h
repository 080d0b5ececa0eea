#pragma once
// A presenter for tests: keeps every presentation in order, from any thread, and answers them
// as a person would.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/Presenter.h"

class RecordingPresenter : public Presenter {
 public:
  // Makes one and sets it as the presenter.
  static std::shared_ptr<RecordingPresenter> install();

  void present(const Presentation& presentation) override;
  void withdrawn(const std::vector<std::string>& deliveries) override;

  std::vector<Presentation> presentations() const;
  std::vector<Presentation> ofKind(const std::string& kind) const;
  std::optional<Presentation> last(const std::string& kind) const;
  std::size_t count(const std::string& kind) const;
  void clear();
  // Each Presenter::withdrawn call's delivery ids, in order.
  std::vector<std::vector<std::string>> withdrawals() const;

  // Answers the latest presentation of the kind (Presenting::answer); false when there is none
  // or it no longer waits.
  bool answerLast(const std::string& kind, const nlohmann::json& answer);

 private:
  mutable std::mutex mutex_;
  std::vector<Presentation> presentations_;
  std::vector<std::vector<std::string>> withdrawals_;
};
