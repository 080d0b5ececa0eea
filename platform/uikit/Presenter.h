#pragma once
// Everything the app shows a person goes through one presenter; the person's answers come back
// through Presenting::answer. The host's console is the presenter of a real run; tests record.
//
// Kinds and their fields (all JSON):
//   "alert"    {title, message, buttons:[...], cancelButtonIndex}     answer {"button": n}
//   "banner"   {alertBody, soundName, badge, userInfo, notification}   answer {"tap": true}
//   "badge"    {number}
//   "sound"    {soundId}
//   "openURL"  {url}
//   "composer" {body, recipients}                                      answer {"result": n}
//   "dismiss"  {presentation: id}
//   "splash"   {shown: bool}
// Further kinds are added by the services that show them (the share sheet, ...).
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct Presentation {
  std::uint64_t id = 0;
  std::string kind;
  nlohmann::json fields;
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void present(const Presentation& presentation) = 0;
  // Main thread, after the presentation `id` took its answer, from whichever screen gave it: a
  // presenter that shows it in more than one place takes it away from the others.
  virtual void answered(std::uint64_t id) { (void)id; }
  // Main thread: the app cancelled the delivered notifications with these delivery ids (a
  // banner's `notification` field). A presenter whose notifications outlive their banner (a
  // desktop's notification list) takes them away; one that keeps none may ignore it.
  virtual void withdrawn(const std::vector<std::string>& deliveries) { (void)deliveries; }
};

class Presenting {
 public:
  using AnswerHandler = std::function<void(const nlohmann::json& answer)>;

  static void setPresenter(std::shared_ptr<Presenter> presenter);
  static std::shared_ptr<Presenter> presenter();
  // Shows something; onAnswer, when given, runs on the main thread for the first answer.
  static std::uint64_t present(std::string kind, nlohmann::json fields,
                               AnswerHandler onAnswer = {});
  // Hands a person's answer to what is shown; false when nothing waits under that id.
  // Call on the main thread (the console posts there).
  static bool answer(std::uint64_t id, const nlohmann::json& answer);
  // Takes a presentation off the screen without an answer.
  static void dismiss(std::uint64_t id);
  // Tells the presenter that these delivered notifications were cancelled (Presenter::withdrawn).
  static void withdraw(const std::vector<std::string>& deliveries);
  static bool isWaiting(std::uint64_t id);
  static void reset();
};
