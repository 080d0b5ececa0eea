#pragma once
// The pieces every dialog of the desktop side is made of, so that the alert, the share sheet and
// the composer look and answer alike: plain-text labels (never markup, never mnemonics: their
// text is the page's), a scrolled area of bounded height for long texts, and the dialog's answer,
// kept on the dialog and handed out at most once. GLib thread only.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

class DialogParts {
 public:
  using Finish = std::function<void(const nlohmann::json& answer)>;

  // A wrapping label showing `text` as it is; a heading is bold and a little larger.
  static GtkWidget* label(const std::string& text, bool heading = false);
  // `child` in a vertical scroller that grows with it up to `maxHeight` pixels. The scroller
  // itself takes no keyboard focus, so that Tab goes from button to button.
  static GtkWidget* scrolled(GtkWidget* child, int maxHeight);
  // A button labelled with `text` as it is.
  // Gives `widget` the focus once the dialog is on screen: a focus set before that is taken
  // back by the dialog's own mapping, which leaves it on the first label it finds.
  static void focusWhenShown(GtkWidget* dialog, GtkWidget* widget);
  static GtkWidget* button(const std::string& text);

  // The answer of `dialog`: `finish` runs for the first answer() only; the dialog keeps it until
  // it is destroyed.
  static void setFinish(GtkWidget* dialog, Finish finish);
  static void answer(GtkWidget* dialog, const nlohmann::json& answer);
  // The finish of `dialog`, for an answer that comes later from elsewhere: expired once the
  // dialog is gone.
  static std::weak_ptr<Finish> finishOf(GtkWidget* dialog);
  // Runs `answer` through `finish` on the GLib thread, from any thread, if it has not expired.
  static void answerLater(std::weak_ptr<Finish> finish, nlohmann::json answer);
};
