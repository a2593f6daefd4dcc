-- Lumra's Lightroom Classic plug-in: one Library menu item that hands the selected photos to
-- Lumra through a lumra: link, which the desktop forwards to the running program.
return {
    LrSdkVersion = 6.0,
    LrSdkMinimumVersion = 6.0,
    LrToolkitIdentifier = "com.lumra.desktop.lightroom",
    LrPluginName = "Lumra",
    LrLibraryMenuItems = {
        { title = "Send Selected Photos to Lumra", file = "SendToLumra.lua" },
    },
    VERSION = { major = 0, minor = 5, revision = 70 },
}
