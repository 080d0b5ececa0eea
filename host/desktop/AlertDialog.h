#pragma once
// An alert as a GTK dialog: its title (also the window's), its message, its buttons. Enter
// answers the default button (the non-cancel one of two, the only one of one), Escape and the
// window's close the cancel button; Tab moves from button to button. An alert of several
// buttons and none to cancel with can only be answered by a button. GLib thread only.
#include <gtk/gtk.h>

#include "host/desktop/DialogContent.h"
#include "host/desktop/DialogParts.h"

class AlertDialog {
 public:
  // Up to this many buttons stand in a row; more stand one under the other.
  static constexpr std::size_t kButtonsInARow = 3;

  // A new dialog, not yet shown; `finish` gets {"button": index}.
  static GtkWidget* build(const AlertContent& content, DialogParts::Finish finish);
};
