#include "host/desktop/ShareSheetDialog.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kTargetsKey = "corvel-share-targets";
constexpr int kTextHeight = 160;
// Larger than any picture the app sends; a JPEG that claims more is not decoded.
constexpr int kPictureSide = 16384;

// GObject calls this when the dialog is finalized or the data under the key is replaced.
void deleteTargets(gpointer data) {
  delete static_cast<std::vector<std::string>*>(data);
}

void onShareSheetResponse(GtkDialog* dialog, gint response, gpointer) {
  const auto* targets = static_cast<const std::vector<std::string>*>(
      g_object_get_data(G_OBJECT(dialog), kTargetsKey));
  if (response >= 0 && targets && static_cast<std::size_t>(response) < targets->size()) {
    DialogParts::answer(GTK_WIDGET(dialog),
                        {{"target", (*targets)[static_cast<std::size_t>(response)]}});
    return;
  }
  if (response == GTK_RESPONSE_CANCEL || response == GTK_RESPONSE_DELETE_EVENT)
    DialogParts::answer(GTK_WIDGET(dialog), nlohmann::json::object());
}

gboolean keepShareSheetOpen(GtkWidget*, GdkEvent*, gpointer) {
  return TRUE;
}

// The pointer holds the position itself as an integer, not an address.
void onTarget(GtkButton* button, gpointer position) {
  GtkWidget* dialog = gtk_widget_get_toplevel(GTK_WIDGET(button));
  gtk_dialog_response(GTK_DIALOG(dialog), GPOINTER_TO_INT(position));
}

// The loader emits this once it knows the picture's size and before it has decoded the pixels,
// which is the moment to choose the decoded size.
void fitPicture(GdkPixbufLoader* loader, gint width, gint height, gpointer tooLarge) {
  if (width <= 0 || height <= 0 || width > kPictureSide || height > kPictureSide) {
    *static_cast<bool*>(tooLarge) = true;
    // One pixel keeps the decoded result small; the flag is what makes picture() discard it.
    gdk_pixbuf_loader_set_size(loader, 1, 1);
    return;
  }
  // The longer side sets the scale and nothing is enlarged: 800x600 gives 0.25 and 200x150, while
  // 100x50 stays as it is. For 4000x10 the height comes to 0.5, which truncates to 0 and is raised
  // to 1.
  const double scale =
      std::min(1.0, static_cast<double>(ShareSheetDialog::kPictureSize) / std::max(width, height));
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * scale)),
                             std::max(1, static_cast<int>(height * scale)));
}

// The picture as the app sent it, scaled to the sheet; null when it is no JPEG that decodes.
GtkWidget* picture(const std::string& jpeg) {
  if (jpeg.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  if (!loader) return nullptr;
  bool tooLarge = false;
  // Connected before the first write, since the signal can come during it. The flag is a local,
  // and the loader is released before it goes out of scope.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(fitPicture), &tooLarge);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()),
                                    jpeg.size(), nullptr);
  // The close comes first in the condition so that it runs even after a failed write: a loader
  // must be closed before its last reference goes.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GtkWidget* image = nullptr;
  // The loader owns this pixbuf; the image takes its own reference, so the loader can be released
  // afterwards.
  GdkPixbuf* pixbuf = ok && !tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) image = gtk_image_new_from_pixbuf(pixbuf);
  g_object_unref(loader);
  return image;
}

}  // namespace

GtkWidget* ShareSheetDialog::build(const ShareContent& content, DialogParts::Finish finish) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Share");
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  DialogParts::setFinish(dialog, std::move(finish));

  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 18);
  gtk_box_set_spacing(GTK_BOX(area), 12);
  gtk_box_pack_start(GTK_BOX(area), DialogParts::label("Share", true), FALSE, FALSE, 0);
  if (GtkWidget* image = picture(content.pictureJPEG))
    gtk_box_pack_start(GTK_BOX(area), image, FALSE, FALSE, 0);
  if (!content.text.empty())
    gtk_box_pack_start(GTK_BOX(area),
                       DialogParts::scrolled(DialogParts::label(content.text), kTextHeight), TRUE,
                       TRUE, 0);

  auto* identifiers = new std::vector<std::string>();
  g_object_set_data_full(G_OBJECT(dialog), kTargetsKey, identifiers, deleteTargets);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
  gtk_widget_set_halign(grid, GTK_ALIGN_CENTER);
  GtkWidget* first = nullptr;
  for (const auto& target : content.targets) {
    const int position = static_cast<int>(identifiers->size());
    identifiers->push_back(target.identifier);
    GtkWidget* button = DialogParts::button(target.name);
    g_signal_connect(button, "clicked", G_CALLBACK(onTarget), GINT_TO_POINTER(position));
    gtk_grid_attach(GTK_GRID(grid), button, position % kColumns, position / kColumns, 1, 1);
    if (!first) first = button;
  }
  if (first) {
    gtk_box_pack_start(GTK_BOX(area), grid, FALSE, FALSE, 0);
  } else {
    g_object_unref(g_object_ref_sink(grid));
    gtk_box_pack_start(GTK_BOX(area), DialogParts::label("Nothing to share to."), FALSE, FALSE, 0);
  }

  GtkWidget* cancel = DialogParts::button("Cancel");
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), cancel, GTK_RESPONSE_CANCEL);
  g_signal_connect(dialog, "response", G_CALLBACK(onShareSheetResponse), nullptr);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(keepShareSheetOpen), nullptr);

  gtk_widget_show_all(area);
  DialogParts::focusWhenShown(dialog, first ? first : cancel);
  return dialog;
}
