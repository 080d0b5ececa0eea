#pragma once
// The share sheet as a GTK dialog: what is shared (its text, its picture when the app sends one)
// and a button for each target, by the name a person knows it by. Enter chooses the focused
// target (the first one at the start), Tab and the arrows move between them, Escape, the Cancel
// button and the window's close cancel. GLib thread only.
#include <gtk/gtk.h>

#include "host/desktop/DialogContent.h"
#include "host/desktop/DialogParts.h"

class ShareSheetDialog {
 public:
  static constexpr int kColumns = 4;
  // The picture is scaled down to fit a square of this many pixels.
  static constexpr int kPictureSize = 200;

  // A new dialog, not yet shown; `finish` gets {"target": identifier}, or {} when cancelled.
  static GtkWidget* build(const ShareContent& content, DialogParts::Finish finish);
};
