// What is saved for a window depends on how it stands: maximized and fullscreen windows keep
// the size and place they had before, so that a restart un-maximizes to the window's own size.
#include <gtest/gtest.h>

#include "platform/services/window_state.h"

namespace lumra::platform::services {
namespace {

TEST(WindowStateToSave, MaximizedAndFullscreenKeepTheNormalGeometry) {
    const NormalGeometry normal{1100, 720, 40, 30};
    const NormalGeometry never_seen{};
    struct Case {
        const char* situation;
        WindowState current;
        NormalGeometry normal;
        WindowState saved;
    };
    const Case cases[] = {
        {"maximized on a 1920x1080 screen",
         {1920, 1052, 0, 28, true, true, true, false},
         normal,
         {1100, 720, 40, 30, true, true, true, false}},
        {"fullscreen",
         {1920, 1080, 0, 0, false, true, true, true},
         normal,
         {1100, 720, 40, 30, false, true, true, true}},
        {"maximized and hidden",
         {1920, 1052, 0, 28, true, false, true, false},
         normal,
         {1100, 720, 40, 30, true, false, true, false}},
        {"normal: the size as it stands",
         {900, 600, 12, -5, false, true, false, false},
         normal,
         {900, 600, 12, -5, false, true, false, false}},
        {"maximized before any normal size was seen",
         {1920, 1052, 0, 28, true, true, true, false},
         never_seen,
         {1920, 1052, 0, 28, true, true, true, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state_to_save(c.current, c.normal), c.saved) << c.situation;
}

} // namespace
} // namespace lumra::platform::services
