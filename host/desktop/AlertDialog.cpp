#include "host/desktop/AlertDialog.h"

#include <memory>

namespace {

// What the dialog answers by when the person cancels; negative when it cannot be cancelled.
constexpr const char* kCancelKey = "corvel-alert-cancel";
// The message and a long list of buttons scroll within these, so that an alert with both still
// fits a small screen, title bar included.
constexpr int kButtonListHeight = 200;
constexpr int kMessageHeight = 240;

void onResponse(GtkDialog* dialog, gint response, gpointer) {
  if (response == GTK_RESPONSE_DELETE_EVENT) {
    auto cancel = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), kCancelKey)) - 1;
    if (cancel < 0) return;  // no button to cancel with: it stays
    response = cancel;
  }
  if (response < 0) return;
  DialogParts::answer(GTK_WIDGET(dialog), {{"button", response}});
}

gboolean keepOpen(GtkWidget*, GdkEvent*, gpointer) {
  // The answer closes the dialog, not the window's close itself.
  return TRUE;
}

void onListButton(GtkButton* button, gpointer index) {
  GtkWidget* dialog = gtk_widget_get_toplevel(GTK_WIDGET(button));
  gtk_dialog_response(GTK_DIALOG(dialog), GPOINTER_TO_INT(index));
}

}  // namespace

GtkWidget* AlertDialog::build(const AlertContent& content, DialogParts::Finish finish) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), content.title.empty() ? "Alert" : content.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  DialogParts::setFinish(dialog, std::move(finish));

  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 18);
  gtk_box_set_spacing(GTK_BOX(area), 12);
  if (!content.title.empty())
    gtk_box_pack_start(GTK_BOX(area), DialogParts::label(content.title, true), FALSE, FALSE, 0);
  if (!content.message.empty())
    gtk_box_pack_start(GTK_BOX(area),
                       DialogParts::scrolled(DialogParts::label(content.message), kMessageHeight),
                       TRUE, TRUE, 0);

  // The buttons stand in the app's order, left to right (a row) or top to bottom (a list), and Tab
  // follows that order; a dialog's own action area would put the first one last.
  GtkWidget* list = nullptr;
  if (content.buttons.size() > kButtonsInARow) {
    list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_pack_start(GTK_BOX(area), DialogParts::scrolled(list, kButtonListHeight), TRUE, TRUE,
                       0);
  } else {
    list = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(list), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(list), 6);
    gtk_box_pack_end(GTK_BOX(area), list, FALSE, FALSE, 0);
  }
  GtkWidget* defaultButton = nullptr;
  for (const auto& entry : content.buttons) {
    GtkWidget* button = DialogParts::button(entry.label);
    const int index = static_cast<int>(entry.index);
    gtk_box_pack_start(GTK_BOX(list), button, FALSE, FALSE, 0);
    g_signal_connect(button, "clicked", G_CALLBACK(onListButton), GINT_TO_POINTER(index));
    if (entry.index == content.defaultIndex) {
      defaultButton = button;
      gtk_style_context_add_class(gtk_widget_get_style_context(button), "suggested-action");
    }
  }

  // Escape and the window's close answer as the cancel button; a lone button is an
  // acknowledgement, which they give as well.
  long cancel = -1;
  if (content.cancelIndex)
    cancel = *content.cancelIndex;
  else if (content.buttons.size() == 1)
    cancel = content.buttons.front().index;
  g_object_set_data(G_OBJECT(dialog), kCancelKey, GINT_TO_POINTER(static_cast<int>(cancel) + 1));
  gtk_window_set_deletable(GTK_WINDOW(dialog), cancel >= 0);
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), nullptr);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(keepOpen), nullptr);

  gtk_widget_show_all(area);
  if (defaultButton) {
    gtk_widget_set_can_default(defaultButton, TRUE);
    gtk_window_set_default(GTK_WINDOW(dialog), defaultButton);
    DialogParts::focusWhenShown(dialog, defaultButton);
  }
  return dialog;
}
