// The desktop pieces that need no window: where a window goes when it is mostly off screen,
// and GTK's file filters built from ours.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "platform/desktop/dialogs_gtk.h"
#include "platform/desktop/placement.h"

namespace lumra::platform {
namespace {

// Checks the arithmetic that decides whether a window must be moved and how large it may be on a
// monitor, then the file filters handed to GTK. Placement works on plain rectangles, so monitor
// layouts are made up in the test and no display is queried. The filter tests ask GTK itself
// whether a name matches, through the admits helper.
TEST(Placement, MovesOnlyWindowsWithLessThanAThirdOnScreen) {
    const std::vector<ScreenRect> one{{0, 0, 1920, 1080}};
    const std::vector<ScreenRect> mirrored{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    const std::vector<ScreenRect> side_by_side{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        const char* what;
        ScreenRect window;
        const std::vector<ScreenRect>* monitors;
        bool moves;
    };
    // A 900 x 600 window at x = 1620 shows 300 columns, 180,000 of 540,000 pixels, and stays; with
    // 299 columns it shows 179,400 and moves. An empty window stays because zero is not less than
    // a third of zero. In the last row the window's area nearly fills 64 bits, so tripling an area
    // of that size would wrap.
    const Case cases[] = {
        {"fully inside", {100, 100, 800, 600}, &one, false},
        {"exactly one third visible", {1920 - 300, 0, 900, 600}, &one, false},
        {"one pixel less than a third", {1920 - 299, 0, 900, 600}, &one, true},
        {"far off to the left", {-5000, 200, 800, 600}, &one, true},
        {"above the top edge", {0, -590, 800, 600}, &one, true},
        {"empty window is left alone", {-5000, -5000, 0, 600}, &one, false},
        {"mirrored monitors count twice", {1920 - 200, 0, 900, 600}, &mirrored, false},
        {"visible on the second monitor", {2000, 100, 800, 600}, &side_by_side, false},
        {"no monitors at all", {0, 0, 800, 600}, nullptr, true},
        {"extreme coordinates do not overflow", {INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX}, &one, true},
    };
    const std::vector<ScreenRect> none;
    for (const auto& c : cases) {
        // Both choices are named vectors, so m refers to one of them without a copy; none must
        // therefore outlive the loop.
        const auto& m = c.monitors != nullptr ? *c.monitors : none;
        EXPECT_EQ(needs_moving(c.window, m), c.moves) << c.what;
    }
    // Overlapping monitors are summed, not merged: 120,000 pixels on each give 240,000, which
    // lifts this window over the 180,000 it needs.
    EXPECT_EQ(visible_area({1920 - 200, 0, 900, 600}, mirrored), 2u * 200 * 600);
}

TEST(Placement, ShrinksToNineTenthsOfTheMonitorAtMost) {
    const ScreenRect monitor{0, 0, 1920, 1080};
    // Each side is capped separately: 1920 gives 1728 and 1080 gives 972. A side already under its
    // cap is kept, as the next case shows.
    EXPECT_EQ(size_on({-4000, 0, 2000, 1000}, monitor), (WindowSize{1728, 972}));
    EXPECT_EQ(size_on({-4000, 0, 800, 600}, monitor), (WindowSize{800, 600}));
    // Nine tenths rounds down.
    EXPECT_EQ(size_on({0, 0, 5000, 5000}, {0, 0, 1367, 769}), (WindowSize{1230, 692}));
}

bool admits(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    // Tells GTK which fields of the struct are filled in, so the filter can judge by display name
    // only.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info) != FALSE;
}

TEST(DialogFilters, MatchExtensionsInAnyLetterCase) {
    GtkFileFilter* f = file_filter_for({"Pictures", {"jpg", "NeF", "tar.gz"}});
    // A new filter carries a floating reference. Sinking it makes the test the owner, so the later
    // unref releases it.
    g_object_ref_sink(f);
    EXPECT_STREQ(gtk_file_filter_get_name(f), "Pictures");
    for (const char* yes : {"a.jpg", "A.JPG", "b.Jpg", "raw.nef", "RAW.NEF", "x.TAR.GZ"}) EXPECT_TRUE(admits(f, yes)) << yes;
    // The extension must follow a dot and end the name, and "tar.gz" must match whole, so "x.gz"
    // is not enough.
    for (const char* no : {"a.jpeg", "jpg", "a.jpg.txt", "a_jpg", "x.gz"}) EXPECT_FALSE(admits(f, no)) << no;
    g_object_unref(f);

    // Glob characters in an extension are literal, and an empty list admits nothing.
    GtkFileFilter* odd = file_filter_for({"Odd", {"[a]*"}});
    g_object_ref_sink(odd);
    EXPECT_TRUE(admits(odd, "f.[A]*"));
    EXPECT_FALSE(admits(odd, "f.ab"));
    g_object_unref(odd);
    GtkFileFilter* empty = file_filter_for({"Nothing", {}});
    g_object_ref_sink(empty);
    EXPECT_FALSE(admits(empty, "a.jpg"));
    g_object_unref(empty);
}

}  // namespace
}  // namespace lumra::platform
