#include "host/desktop/ComposerDialog.h"

#include <atomic>
#include <exception>
#include <memory>

#include "host/desktop/DialogText.h"
#include "platform/foundation/NSLog.h"
#include "platform/services/MFMessageComposeViewController.h"

namespace {

constexpr int kBodyWidth = 360;
constexpr int kBodyHeight = 140;

// What the dialog needs when the person presses Send.
struct Composer {
  ComposerDialog::MessageSender sender;
  // These widgets belong to the dialog's widget tree and are only borrowed here; the Composer
  // itself is freed with the dialog.
  GtkWidget* to = nullptr;
  GtkWidget* body = nullptr;
  GtkWidget* status = nullptr;
  // Set once by send and not cleared again: after a send has begun the dialog can only end with a
  // result, not return to editing.
  bool sending = false;
};

constexpr const char* kComposerKey = "corvel-composer";

void deleteComposer(gpointer data) {
  delete static_cast<Composer*>(data);
}

Composer* composerOf(GtkDialog* dialog) {
  return static_cast<Composer*>(g_object_get_data(G_OBJECT(dialog), kComposerKey));
}

// Callers touch neither the dialog nor its Composer after this, since the answer can destroy both.
void answer(GtkDialog* dialog, long result) {
  DialogParts::answer(GTK_WIDGET(dialog), {{"result", result}});
}

std::string bodyText(GtkWidget* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  // The person may have typed or pasted anything, so the edited text goes through
  // DialogText::plain before it is sent.
  std::string body = DialogText::plain(text, ComposerContent::kBodyChars, true);
  g_free(text);
  return body;
}

void send(GtkDialog* dialog, Composer& composer) {
  auto recipients = ComposerContent::splitRecipients(gtk_entry_get_text(GTK_ENTRY(composer.to)));
  std::string body = bodyText(composer.body);
  if (!composer.sender) {
    NSLog("desktop: no way to send text messages here; the message is not sent");
    answer(dialog, MessageComposeResultFailed);
    return;
  }
  // The dialog shows that it waits, and takes no more edits or answers until the result.
  composer.sending = true;
  gtk_widget_set_sensitive(gtk_dialog_get_content_area(dialog), FALSE);
  gtk_dialog_set_response_sensitive(dialog, GTK_RESPONSE_CANCEL, FALSE);
  gtk_dialog_set_response_sensitive(dialog, GTK_RESPONSE_ACCEPT, FALSE);
  gtk_widget_show(composer.status);

  // The sender may report from another thread or after the dialog is gone, so the callback
  // captures the finish and no widget.
  auto finish = DialogParts::finishOf(GTK_WIDGET(dialog));
  // A std::function can be copied, so the flag is shared by every copy of `done`. The atomic
  // exchange lets exactly one call through, even when two threads report at once.
  auto once = std::make_shared<std::atomic<bool>>(false);
  ComposerDialog::SendDone done = [finish, once](long result) {
    if (once->exchange(true)) return;
    DialogParts::answerLater(finish, {{"result", result}});
  };
  try {
    composer.sender(recipients, body, done);
  } catch (const std::exception& e) {
    NSLog("desktop: sending the text message failed: %s", e.what());
    // If the sender had already reported before it threw, the flag makes this failure a no-op and
    // the first result stands.
    done(MessageComposeResultFailed);
  } catch (...) {
    NSLog("desktop: sending the text message failed");
    done(MessageComposeResultFailed);
  }
}

void onComposerResponse(GtkDialog* dialog, gint response, gpointer) {
  Composer* composer = composerOf(dialog);
  if (!composer || composer->sending) return;
  if (response == GTK_RESPONSE_ACCEPT)
    send(dialog, *composer);
  else if (response == GTK_RESPONSE_CANCEL || response == GTK_RESPONSE_DELETE_EVENT)
    answer(dialog, MessageComposeResultCancelled);
}

gboolean keepComposerOpen(GtkWidget*, GdkEvent*, gpointer) {
  return TRUE;
}

// As on a phone, Send waits for someone to send to.
void onRecipientsChanged(GtkEditable* entry, gpointer dialog) {
  // The same split is used by send, so the button is enabled exactly when send would find a
  // recipient.
  bool any = !ComposerContent::splitRecipients(gtk_entry_get_text(GTK_ENTRY(entry))).empty();
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, any);
}

// The window first gives the keyboard to the "To" field, which selects its text, and then the
// message takes it: the recipients are not left looking as if typing would replace them.
void leaveRecipientsUnselected(GtkWidget*, gpointer to) {
  if (!gtk_widget_has_focus(GTK_WIDGET(to))) gtk_editable_set_position(GTK_EDITABLE(to), -1);
}

}  // namespace

GtkWidget* ComposerDialog::build(const ComposerContent& content, MessageSender sender,
                                 DialogParts::Finish finish) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "New Message");
  DialogParts::setFinish(dialog, std::move(finish));
  auto* composer = new Composer{std::move(sender)};
  g_object_set_data_full(G_OBJECT(dialog), kComposerKey, composer, deleteComposer);

  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 18);
  gtk_box_set_spacing(GTK_BOX(area), 12);
  gtk_box_pack_start(GTK_BOX(area), DialogParts::label("New Message", true), FALSE, FALSE, 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* toLabel = gtk_label_new_with_mnemonic("_To:");
  composer->to = gtk_entry_new();
  std::string recipients;
  for (const auto& recipient : content.recipients)
    recipients += (recipients.empty() ? "" : ", ") + recipient;
  gtk_entry_set_text(GTK_ENTRY(composer->to), recipients.c_str());
  gtk_entry_set_placeholder_text(GTK_ENTRY(composer->to), "Phone numbers, separated by commas");
  gtk_entry_set_activates_default(GTK_ENTRY(composer->to), TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(toLabel), composer->to);
  gtk_box_pack_start(GTK_BOX(row), toLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), composer->to, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(area), row, FALSE, FALSE, 0);

  composer->body = gtk_text_view_new();
  // Tab goes on to the buttons, as everywhere else in the dialog: a tab character is no use in a
  // text message, and without this a person in the message could not reach Send from the keys.
  // Enter still starts a new line there; Send takes Enter once it has the keyboard.
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(composer->body), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(composer->body), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(composer->body), 6);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(composer->body), 6);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(composer->body)),
                           content.body.c_str(), -1);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scroller, kBodyWidth, kBodyHeight);
  gtk_container_add(GTK_CONTAINER(scroller), composer->body);
  gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);

  composer->status = DialogParts::label("Sending\u2026");
  gtk_box_pack_start(GTK_BOX(area), composer->status, FALSE, FALSE, 0);

  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), DialogParts::button("Cancel"),
                               GTK_RESPONSE_CANCEL);
  // Our own label, so a mnemonic is safe here: Alt+S sends from the body as well.
  GtkWidget* sendButton = gtk_button_new_with_mnemonic("_Send");
  gtk_style_context_add_class(gtk_widget_get_style_context(sendButton), "suggested-action");
  DialogParts::ringFocus(sendButton);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), sendButton, GTK_RESPONSE_ACCEPT);
  gtk_widget_set_can_default(sendButton, TRUE);
  gtk_window_set_default(GTK_WINDOW(dialog), sendButton);

  g_signal_connect(dialog, "response", G_CALLBACK(onComposerResponse), nullptr);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(keepComposerOpen), nullptr);
  g_signal_connect(composer->to, "changed", G_CALLBACK(onRecipientsChanged), dialog);
  onRecipientsChanged(GTK_EDITABLE(composer->to), dialog);

  gtk_widget_show_all(area);
  gtk_widget_hide(composer->status);
  DialogParts::focusWhenShown(dialog, content.recipients.empty() ? composer->to : composer->body);
  g_signal_connect_after(dialog, "map", G_CALLBACK(leaveRecipientsUnselected), composer->to);
  return dialog;
}
