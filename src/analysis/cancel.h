// Process-wide cancel flags of the culling, chapter labelling and add-on download jobs. A
// cancel command sets its flag; the job clears it when it starts (where it does) and reads it.
#pragma once

#include <atomic>

namespace lumra::analysis {

std::atomic<bool>& cull_cancel_flag();
std::atomic<bool>& cull_label_cancel_flag();
std::atomic<bool>& liquid_addon_cancel_flag();

}  // namespace lumra::analysis
