#pragma once
// The text-message composer as a GTK dialog: the recipients in a "To" field and the body, both
// editable as on a phone, with Cancel and Send. Send does not pretend: it hands the recipients
// and the body to the session's message sender and answers with the sender's result; without a
// sender it answers failed. While a message is on its way the dialog waits for the result and
// cannot be cancelled. Escape, Cancel and the window's close cancel. GLib thread only.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "host/desktop/DialogContent.h"
#include "host/desktop/DialogParts.h"

class ComposerDialog {
 public:
  // Takes the result (0 cancelled, 1 sent, 2 failed, or what the sender says), from any thread;
  // calls after the first are ignored.
  using SendDone = std::function<void(long result)>;
  // Sends a text message; called on the GLib thread, it must not block it.
  using MessageSender = std::function<void(const std::vector<std::string>& recipients,
                                           const std::string& body, SendDone done)>;

  // A new dialog, not yet shown; `finish` gets {"result": n}.
  static GtkWidget* build(const ComposerContent& content, MessageSender sender,
                          DialogParts::Finish finish);
};
