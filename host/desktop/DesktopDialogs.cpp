#include "host/desktop/DesktopDialogs.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <map>
#include <optional>

#include "host/desktop/AlertDialog.h"
#include "host/desktop/ShareSheetDialog.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"

struct DesktopDialogs::State {
  struct Shown {
    GtkWidget* dialog = nullptr;
    std::uint64_t serial = 0;  // tells a dialog from a later one under the same id
  };
  // Entries are taken out before their dialog is destroyed, so whatever the destruction sets off
  // no longer finds the dialog here.
  std::map<std::uint64_t, Shown> shown;
  std::uint64_t nextSerial = 1;
  unsigned long parent = 0;
  ComposerDialog::MessageSender sender;
};

namespace {

// The app's window as GDK knows it; null when there is none or it is gone.
GdkWindow* foreignParent(unsigned long x11Window) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (x11Window == 0 || !display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  // Gives a new reference, which the caller releases, or null if the window no longer exists.
  return gdk_x11_window_foreign_new_for_display(display, x11Window);
#else
  (void)x11Window;
  return nullptr;
#endif
}

// Where the dialog stands centred on the parent, kept on the parent's monitor.
void centreOn(GtkWidget* dialog, GdkWindow* parent) {
  GdkRectangle frame;
  gdk_window_get_frame_extents(parent, &frame);
  GtkRequisition size;
  gtk_widget_get_preferred_size(dialog, nullptr, &size);
  // A parent at x 100 and 800 wide with a dialog 400 wide gives 100 + (800 - 400) / 2 = 300.
  int x = frame.x + (frame.width - size.width) / 2;
  int y = frame.y + (frame.height - size.height) / 2;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(parent), parent);
  if (monitor) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // std::clamp needs a lower bound no greater than the upper. For a dialog 400 wide in a work
    // area 360 wide at x 0, the upper bound would be -40; max raises it to 0, so the dialog's left
    // edge stays visible.
    x = std::clamp(x, area.x, std::max(area.x, area.x + area.width - size.width));
    y = std::clamp(y, area.y, std::max(area.y, area.y + area.height - size.height));
  }
  gtk_window_move(GTK_WINDOW(dialog), x, y);
}

std::optional<std::uint64_t> presentationId(const nlohmann::json& fields) {
  if (!fields.is_object()) return std::nullopt;
  auto id = fields.find("presentation");
  if (id == fields.end() || !id->is_number_integer()) return std::nullopt;
  // Unsigned values skip the sign test, because one above the signed range could look negative
  // after conversion.
  if (!id->is_number_unsigned() && id->get<long long>() < 0) return std::nullopt;
  return id->get<std::uint64_t>();
}

}  // namespace

bool DesktopDialogs::start() {
  // Unlike gtk_init, this reports a missing display instead of ending the process.
  return gtk_init_check(nullptr, nullptr);
}

DesktopDialogs::DesktopDialogs() : state_(std::make_shared<State>()) {}

DesktopDialogs::~DesktopDialogs() {
  // Moving the map out first means that an answer set off by a destruction finds no entry and
  // cannot alter the map being walked.
  auto shown = std::move(state_->shown);
  state_->shown.clear();
  for (auto& [id, entry] : shown) gtk_widget_destroy(entry.dialog);
}

bool DesktopDialogs::present(const Presentation& presentation) {
  const auto& kind = presentation.kind;
  if (kind == "dismiss") {
    if (auto id = presentationId(presentation.fields)) close(*id);
    return true;
  }
  const std::uint64_t id = presentation.id;
  // Taken before the dialog is built, because the finisher handed to the builder is bound to it.
  const std::uint64_t serial = state_->nextSerial++;
  GtkWidget* dialog = nullptr;
  if (kind == "alert")
    dialog = AlertDialog::build(AlertContent::read(presentation.fields), finisher(id, serial));
  else if (kind == "share")
    dialog = ShareSheetDialog::build(ShareContent::read(presentation.fields), finisher(id, serial));
  else if (kind == "composer")
    dialog = ComposerDialog::build(ComposerContent::read(presentation.fields), state_->sender,
                                   finisher(id, serial));
  // The old dialog under this id is closed only once the new one exists, so an unknown kind leaves
  // it in place.
  if (!dialog) return false;
  close(id);
  state_->shown[id] = {dialog, serial};
  show(dialog);
  return true;
}

void DesktopDialogs::setParentWindow(unsigned long x11Window) {
  state_->parent = x11Window;
}

void DesktopDialogs::setMessageSender(ComposerDialog::MessageSender sender) {
  state_->sender = std::move(sender);
}

std::size_t DesktopDialogs::shownCount() const {
  return state_->shown.size();
}

DialogParts::Finish DesktopDialogs::finisher(std::uint64_t id, std::uint64_t serial) {
  std::weak_ptr<State> weak = state_;
  return [weak, id, serial](const nlohmann::json& answer) {
    auto state = weak.lock();
    if (!state) return;
    auto entry = state->shown.find(id);
    // If id 7 was shown with serial 3 and then replaced with serial 4, a late answer from the
    // first finds serial 4 and is dropped.
    if (entry == state->shown.end() || entry->second.serial != serial) return;
    GtkWidget* dialog = entry->second.dialog;
    state->shown.erase(entry);
    gtk_widget_destroy(dialog);
    // The id and answer are copied into the task, since it runs later on the main loop.
    RunLoop::main().post([id, answer] { Presenting::answer(id, answer); });
  };
}

void DesktopDialogs::show(GtkWidget* dialog) {
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
  GdkWindow* parent = foreignParent(state_->parent);
  // Without a parent GTK does the centring; with one, centreOn sets the position instead.
  if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // The dialog has no GdkWindow until it is realized, and the parent must be set on that window
  // before it is presented, so that the window manager knows the relation when the dialog appears.
  gtk_widget_realize(dialog);
  if (parent) {
    gdk_window_set_transient_for(gtk_widget_get_window(dialog), parent);
    centreOn(dialog, parent);
    g_object_unref(parent);
  } else if (state_->parent != 0) {
    NSLog("desktop: the app's window is not there; the dialog stands on its own");
  }
  gtk_window_present(GTK_WINDOW(dialog));
}

void DesktopDialogs::close(std::uint64_t id) {
  auto entry = state_->shown.find(id);
  if (entry == state_->shown.end()) return;
  GtkWidget* dialog = entry->second.dialog;
  state_->shown.erase(entry);
  gtk_widget_destroy(dialog);
}

// Xlib defines None as a macro, and files after this one in a unit have enumerators of that name.
#undef None
