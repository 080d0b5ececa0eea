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
  // Gives `widget` the focus once the dialog is on screen. Only then: a focus given before the
  // dialog is shown stays on the widget but leaves the window without its chain down to it, so
  // the first Tab starts over from the first widget and an arrow leaves nothing focused.
  static void focusWhenShown(GtkWidget* dialog, GtkWidget* widget);
  // A button labelled with `text` as it is, with the dialogs' focus ring.
  static GtkWidget* button(const std::string& text);
  // Draws the dialogs' focus ring around `widget` while it has the keyboard: plainer than the
  // theme's faint dotted line, so that a person who moves with Tab or the arrows sees where.
  // GTK shows it only once a key has been pressed in the window, as it does its own.
  static void ringFocus(GtkWidget* widget);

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
