/*
 * Turns the shell's neutral dialog descriptions into GTK dialogs, runs each in a nested main loop
 * and maps the response back to a result. Both entry points find the parent through the lookup
 * given at construction and block until the user answers, while other main-loop work goes on.
 * Dismissing a dialog is an ordinary outcome, giving a default-constructed path result or false;
 * an error means the dialog could not be created.
 */
#include "platform/desktop/dialogs_gtk.h"

namespace lumra::platform {

namespace {

using shell::DialogKind;

// Single and multiple picks share an action here; show() tells them apart with the select-multiple
// flag.
GtkFileChooserAction action_for(DialogKind kind) {
    switch (kind) {
    case DialogKind::pick_folder:
    case DialogKind::pick_folders:
        return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::save_file:
        return GTK_FILE_CHOOSER_ACTION_SAVE;
    default:
        return GTK_FILE_CHOOSER_ACTION_OPEN;
    }
}

const char* default_title(DialogKind kind) {
    switch (kind) {
    case DialogKind::pick_file: return "Open File";
    case DialogKind::pick_files: return "Open Files";
    case DialogKind::pick_folder: return "Choose Folder";
    case DialogKind::pick_folders: return "Choose Folders";
    case DialogKind::save_file: return "Save File";
    }
    return "Open File";
}

}  // namespace

// The new filter carries a floating reference, which gtk_file_chooser_add_filter() takes over, so
// show() does not release it.
GtkFileFilter* file_filter_for(const shell::DialogFilter& filter) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    // Globs rather than a custom test, so a desktop portal can apply them too.
    for (const auto& ext : filter.extensions) {
        if (ext.empty()) continue;
        gtk_file_filter_add_pattern(f, shell::case_insensitive_glob(ext).c_str());
    }
    return f;
}

std::expected<shell::DialogPaths, std::string> GtkDialogHost::show(DialogKind kind,
                                                                   const shell::DialogDescription& d) {
    // Calling an empty std::function throws, so the lookup itself is tested before use.
    GtkWindow* parent = d.parent && lookup_ ? lookup_(*d.parent) : nullptr;
    const std::string title = d.title.value_or(default_title(kind));
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, action_for(kind), kind == DialogKind::save_file ? "_Save" : "_Open", "_Cancel");
    if (dialog == nullptr) return std::unexpected(std::string("the file chooser could not be created"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    // Results are read as file names, which a remote location may not have.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, kind == DialogKind::pick_files || kind == DialogKind::pick_folders);
    if (kind == DialogKind::save_file) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& filter : d.filters) gtk_file_chooser_add_filter(chooser, file_filter_for(filter));
    if (d.start_dir) gtk_file_chooser_set_current_folder(chooser, d.start_dir->c_str());
    if (d.file_name && kind == DialogKind::save_file) gtk_file_chooser_set_current_name(chooser, d.file_name->c_str());

    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    shell::DialogPaths out;
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::filesystem::path> paths;
        // GTK hands over both the list and its strings: each path copies its string before that is
        // freed, and the list cells go last.
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n != nullptr; n = n->next) {
            paths.emplace_back(static_cast<const char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        out = std::move(paths);
    }
    // A native chooser is a plain GObject, not a widget, so it is released with unref rather than
    // destroyed.
    g_object_unref(dialog);
    return out;
}

std::expected<bool, std::string> GtkDialogHost::ask(const shell::MessageDialog& m) {
    GtkWindow* parent = m.parent && lookup_ ? lookup_(*m.parent) : nullptr;
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (m.kind == shell::MessageKind::warning) type = GTK_MESSAGE_WARNING;
    if (m.kind == shell::MessageKind::error) type = GTK_MESSAGE_ERROR;
    // The message goes through "%s" so that a percent sign in it, as in "50% done", is not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, parent != nullptr ? GTK_DIALOG_MODAL : GtkDialogFlags{}, type,
                                               GTK_BUTTONS_NONE, "%s", m.message.c_str());
    if (dialog == nullptr) return std::unexpected(std::string("the message dialog could not be created"));
    if (m.title) gtk_window_set_title(GTK_WINDOW(dialog), m.title->c_str());
    using shell::MessageButtons;
    if (m.buttons != MessageButtons::ok) {
        const char* cancel = m.buttons == MessageButtons::yes_no ? "_No" : "_Cancel";
        gtk_dialog_add_button(GTK_DIALOG(dialog), m.cancel_label ? m.cancel_label->c_str() : cancel,
                              GTK_RESPONSE_CANCEL);
    }
    const char* ok = m.buttons == MessageButtons::yes_no ? "_Yes" : "_OK";
    gtk_dialog_add_button(GTK_DIALOG(dialog), m.ok_label ? m.ok_label->c_str() : ok, GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Escape or closing the window gives a different response code, so both count as false, like
    // the cancel button.
    return response == GTK_RESPONSE_OK;
}

}  // namespace lumra::platform
