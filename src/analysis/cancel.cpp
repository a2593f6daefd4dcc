/*
 * Each flag is a function-local static, false at first and shared by all callers.
 */
#include "analysis/cancel.h"

namespace lumra::analysis {

std::atomic<bool>& cull_cancel_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& cull_label_cancel_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace lumra::analysis
