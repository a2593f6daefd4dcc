// Process-wide cancel flags of the culling and chapter labelling jobs. A cancel command sets
// its flag; the job clears it when it starts and reads it.
#pragma once

#include <atomic>

namespace lumra::analysis {

std::atomic<bool>& cull_cancel_flag();
std::atomic<bool>& cull_label_cancel_flag();

}  // namespace lumra::analysis
