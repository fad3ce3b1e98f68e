// consent.exe PROGRAM [PARAMETERS]
// Asks whether PROGRAM (a Windows path) may run with administrator rights.
// Exit code 0 when the user chooses "Yes"; 1 for "No", a closed dialog, no
// display or bad usage.

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <string>

namespace {

std::string FileNameOf(const std::string& path) {
    auto pos = path.find_last_of("\\/");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3)
        return 1;
    std::string program = argv[1];
    std::string parameters = argc > 2 ? argv[2] : "";
    if (!gtk_init_check(&argc, &argv))
        return 1;

    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
        "Do you want to allow this app to make changes to your device?");
    gtk_window_set_title(GTK_WINDOW(dialog), "User Account Control");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // Plain "%s" arguments: the names are shown as text, never as markup.
    std::string details = "Program name: " + FileNameOf(program) + "\nFile location: " + program;
    if (!parameters.empty())
        details += "\nParameters: " + parameters;
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
    // Long Windows paths have few spaces; let them break anywhere.
    GList* labels = gtk_container_get_children(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
    for (GList* l = labels; l; l = l->next)
        if (GTK_IS_LABEL(l->data)) {
            gtk_label_set_line_wrap_mode(GTK_LABEL(l->data), PANGO_WRAP_WORD_CHAR);
            gtk_label_set_xalign(GTK_LABEL(l->data), 0.0f);
        }
    g_list_free(labels);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Yes", GTK_RESPONSE_YES, "_No", GTK_RESPONSE_NO,
                           nullptr);
    // Enter alone must not grant rights.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO));

    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // The exit code is the answer: leave at once, so that no exit handler
    // (a leak checker reporting the toolkit's lifetime allocations, say)
    // can turn a "Yes" into a failure.
    std::fflush(nullptr);
    std::_Exit(response == GTK_RESPONSE_YES ? 0 : 1);
}
