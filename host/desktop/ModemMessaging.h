#pragma once
// Text messages on a desktop go out through a modem that ModemManager drives on the system bus
// (org.freedesktop.ModemManager1). The manager's objects are read once it appears
// (ObjectManager.GetManagedObjects) and followed (InterfacesAdded, InterfacesRemoved); a modem
// that offers the Modem.Messaging interface sends. While there is one the device can send text
// messages (UIApplication's canSendText setting, or the `onChange` given); while there is none it
// cannot, and the page's request ends in the app's own failure alert.
//
// The composer's Send (sender()) makes one message a recipient with Messaging.Create and sends
// each with Sms.Send, one after the other: the result is sent once every send has succeeded,
// failed as soon as one fails, a reply is malformed, or the deadline passes.
//
// Everything from the bus is outside input: replies and signals are type-checked, bounded, and
// accepted only from the unique name that owns org.freedesktop.ModemManager1 (calls go to that
// unique name, and a reply from anyone else is refused).
//
// Threads: made, started and stopped on the main thread, which only posts; the bus work runs on
// the GLib thread, where the sender is called. Availability changes reach the main thread by
// RunLoop::main().post. state() from any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/desktop/BusConnection.h"
#include "host/desktop/ComposerDialog.h"

class GLibThread;

class ModemMessaging {
 public:
  // Main thread, on each change of whether a modem can send.
  using Availability = std::function<void(bool canSend)>;
  struct Options {
    BusAddress bus = BusAddress::system();
    // A whole send, every recipient's message: a modem may take a while to reach its network,
    // but a composer never waits for ever.
    std::chrono::milliseconds sendDeadline = std::chrono::minutes(2);
  };

  // Without `onChange`, UIApplication's canSendText follows the modem from start() to stop() as
  // the machine's answer (UIApplication::setMachineCanSendText), held for this run and never
  // written to the device file; stop() hands the setting back to the simulated phone's.
  explicit ModemMessaging(GLibThread& glib, Availability onChange = {});
  ModemMessaging(GLibThread& glib, Availability onChange, Options options);
  ~ModemMessaging();
  ModemMessaging(const ModemMessaging&) = delete;
  ModemMessaging& operator=(const ModemMessaging&) = delete;

  // Main thread.
  void start();
  void stop();
  // The composer's sender; it runs on the GLib thread and answers through `done` from there.
  ComposerDialog::MessageSender sender() const;
  // {"available": bool, "reason": ..., "manager": unique name, "modems": [paths], "sent": n,
  //  "failed": n}
  nlohmann::json state() const;
  // How the modem decides canSendText now, in a few words for a person: "desktop: modem <path>"
  // or "desktop: no modem (<why>)". Any thread.
  std::string settingSource() const;

  struct Core;

 private:
  GLibThread& glib_;
  std::shared_ptr<Core> core_;
  bool ownsSetting_ = false;
};
