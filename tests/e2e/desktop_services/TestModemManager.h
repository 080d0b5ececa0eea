#pragma once
// A modem manager of the test's own on a private "system" bus: it owns
// org.freedesktop.ModemManager1, lists one modem through the ObjectManager interface (offering
// Modem.Messaging or not), makes a message object for each Messaging.Create and answers each
// Sms.Send as the test asks: success, an error, a reply of the wrong type, or never. It records
// what it was asked. It runs on a thread and a main context of its own, so that the test's
// thread may block (on the app's console) while it answers.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestModemManager {
 public:
  static constexpr const char* kModemPath = "/org/freedesktop/ModemManager1/Modem/0";

  enum class Answer { Succeed, Fail, WrongType, Never };
  struct Behaviour {
    bool messaging = true;          // the modem offers Modem.Messaging
    Answer list = Answer::Succeed;  // GetManagedObjects
    Answer create = Answer::Succeed;
    Answer send = Answer::Succeed;
  };
  struct Created {
    std::string path;  // the message object made
    std::string number;
    std::string text;
    bool operator==(const Created&) const = default;
  };

  // Connects to the bus at `address` and owns the manager's name; throws when it cannot.
  TestModemManager(const std::string& address, Behaviour behaviour);
  ~TestModemManager();
  TestModemManager(const TestModemManager&) = delete;
  TestModemManager& operator=(const TestModemManager&) = delete;

  std::string uniqueName() const;
  void setSendAnswer(Answer answer);
  // The modem gains or loses Modem.Messaging, with the ObjectManager's signal.
  void setMessaging(bool offered);

  std::vector<Created> created() const;
  // The message objects whose Send was called, in order.
  std::vector<std::string> sendCalls() const;

 private:
  struct State;
  void run(const std::string& address);
  void onThread(std::function<void()> task);  // runs `task` on the service's thread and waits

  std::shared_ptr<State> state_;
  std::thread thread_;
};
