#pragma once
// What the app shows a person, drawn by the app on a desktop: alerts, the share sheet and the
// text-message composer as GTK dialogs of their own, transient for and modal to the app's
// window and centred on it. They are separate windows, so the page's script can neither reach,
// cover nor remove them, and the keyboard and accessibility come with GTK; on a phone-sized
// screen the desktop shows them as sheets over the app.
//
// Used on the GLib thread only (GLibThread), from start() on. Each dialog is answered at most
// once: the answer goes to the app with RunLoop::main().post(Presenting::answer(id, answer)).
// A dialog the person closes with the window's close gives the cancel answer; a "dismiss" takes
// a dialog away with none.
#include <cstdint>
#include <memory>

#include "host/desktop/ComposerDialog.h"
#include "platform/uikit/Presenter.h"

class DesktopDialogs {
 public:
  // GTK on the GLib thread; false when there is no display to show dialogs on.
  static bool start();

  DesktopDialogs();
  // Takes every dialog still shown away, without answers.
  ~DesktopDialogs();
  DesktopDialogs(const DesktopDialogs&) = delete;
  DesktopDialogs& operator=(const DesktopDialogs&) = delete;

  // "alert", "share", "composer" and "dismiss"; false for any other kind, which this does not
  // show. A presentation under an id already shown replaces that dialog.
  bool present(const Presentation& presentation);

  // The app's window, by its X11 id, for the dialogs shown from now on; 0 for none. Ignored
  // where the display is not X11 (under Wayland the dialogs are centred on the screen).
  void setParentWindow(unsigned long x11Window);
  // How the composer's Send sends; without one, Send answers failed.
  void setMessageSender(ComposerDialog::MessageSender sender);

  // How many dialogs are shown now.
  std::size_t shownCount() const;

 private:
  struct State;
  void show(GtkWidget* dialog);
  void close(std::uint64_t id);
  // The answer of the dialog shown as `serial` under `id`: it closes that dialog and tells the
  // app, once; an answer of a dialog since closed or replaced is dropped.
  DialogParts::Finish finisher(std::uint64_t id, std::uint64_t serial);

  std::shared_ptr<State> state_;
};
