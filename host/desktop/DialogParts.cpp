#include "host/desktop/DialogParts.h"

#include <utility>

namespace {

constexpr const char* kFinishKey = "corvel-dialog-finish";
// Wide enough for a sentence a line, narrow enough for a phone's screen.
constexpr int kLabelChars = 44;
// A solid blue line just inside the button's edge, where the theme draws its dotted one.
constexpr const char* kFocusRing =
    "button { outline-style: solid; outline-width: 2px; outline-offset: -4px;"
    " outline-color: #3584e4; }"
    // The theme fills the suggested button with that same blue: its ring is drawn light.
    " button.suggested-action { outline-color: #ffffff; }";

struct Pending {
  std::weak_ptr<DialogParts::Finish> finish;
  nlohmann::json answer;
};

gboolean runPending(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (auto finish = pending->finish.lock()) (*finish)(pending->answer);
  return G_SOURCE_REMOVE;
}

void deletePending(gpointer data) {
  delete static_cast<Pending*>(data);
}

void deleteFinish(gpointer data) {
  delete static_cast<std::shared_ptr<DialogParts::Finish>*>(data);
}

}  // namespace

GtkWidget* DialogParts::label(const std::string& text, bool heading) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), kLabelChars);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  if (heading) {
    // Attributes rather than markup: the text is never parsed.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(attributes, pango_attr_scale_new(1.15));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
  }
  return label;
}

GtkWidget* DialogParts::scrolled(GtkWidget* child, int maxHeight) {
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), maxHeight);
  gtk_widget_set_can_focus(scroller, FALSE);
  gtk_container_add(GTK_CONTAINER(scroller), child);
  return scroller;
}

namespace {

void focusOnMap(GtkWidget*, gpointer widget) {
  gtk_widget_grab_focus(GTK_WIDGET(widget));
}

}  // namespace

void DialogParts::focusWhenShown(GtkWidget* dialog, GtkWidget* widget) {
  // After the dialog's own mapping, which would otherwise leave the focus on the first widget it
  // finds. The widget is the dialog's own: it lives as long as the handler can run.
  g_signal_connect_after(dialog, "map", G_CALLBACK(focusOnMap), widget);
}

void DialogParts::ringFocus(GtkWidget* widget) {
  // One provider for every dialog; created and used on the GLib thread only.
  static GtkCssProvider* ring = [] {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kFocusRing, -1, nullptr);
    return provider;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(ring),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* DialogParts::button(const std::string& text) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(label), kLabelChars);
  gtk_container_add(GTK_CONTAINER(button), label);
  // Enter takes the button that has the focus (the default one until Tab moves it): without this
  // the window hands every Enter to its default button, wherever the focus is.
  gtk_widget_set_receives_default(button, TRUE);
  ringFocus(button);
  return button;
}

void DialogParts::setFinish(GtkWidget* dialog, Finish finish) {
  auto once = std::make_shared<bool>(false);
  auto guarded =
      std::make_shared<Finish>([once, finish = std::move(finish)](const nlohmann::json& a) {
        if (*once) return;
        *once = true;
        finish(a);
      });
  g_object_set_data_full(G_OBJECT(dialog), kFinishKey, new std::shared_ptr<Finish>(guarded),
                         deleteFinish);
}

void DialogParts::answer(GtkWidget* dialog, const nlohmann::json& answer) {
  auto* stored =
      static_cast<std::shared_ptr<Finish>*>(g_object_get_data(G_OBJECT(dialog), kFinishKey));
  if (!stored) return;
  // A copy: the finish may destroy the dialog, and with it what the dialog holds.
  std::shared_ptr<Finish> finish = *stored;
  (*finish)(answer);
}

std::weak_ptr<DialogParts::Finish> DialogParts::finishOf(GtkWidget* dialog) {
  auto* stored =
      static_cast<std::shared_ptr<Finish>*>(g_object_get_data(G_OBJECT(dialog), kFinishKey));
  return stored ? std::weak_ptr<Finish>(*stored) : std::weak_ptr<Finish>();
}

void DialogParts::answerLater(std::weak_ptr<Finish> finish, nlohmann::json answer) {
  // The default context is the GLib thread's; an idle source reaches it from any thread, and
  // from the GLib thread itself it runs after what is under way.
  g_idle_add_full(G_PRIORITY_DEFAULT, runPending, new Pending{std::move(finish), std::move(answer)},
                  deletePending);
}
