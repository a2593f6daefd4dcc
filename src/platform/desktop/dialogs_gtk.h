// The native file and folder dialogs (GtkFileChooserNative, so a desktop portal shows them
// where one runs) and the message dialogs, behind shell::DialogHost.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "shell/dialogs.h"

namespace lumra::platform {

// The GTK window of a label, or null; main thread.
using WindowLookup = std::function<GtkWindow*(std::string_view label)>;

class GtkDialogHost final : public shell::DialogHost {
public:
    explicit GtkDialogHost(WindowLookup lookup) : lookup_(std::move(lookup)) {}
    std::expected<shell::DialogPaths, std::string> show(shell::DialogKind kind,
                                                        const shell::DialogDescription& description) override;
    std::expected<bool, std::string> ask(const shell::MessageDialog& dialog) override;

private:
    WindowLookup lookup_;
};

// The toolkit filter for one of ours: every extension in both letter cases.
GtkFileFilter* file_filter_for(const shell::DialogFilter& filter);

}  // namespace lumra::platform
