// Making a JPEG beside each copied RAW file, three at a time.
#pragma once

#include <functional>
#include <vector>

#include "cards/copy.h"
#include "cards/records.h"
#include "core/runtime.h"

namespace lumra::cards {

using JpegProgressSink = std::function<void(const JpegProgress&)>;

// Converts every item's RAW file and writes the JPEG under a free name near its dest; items
// that fail are logged and left out. Answers the written files in item order.
core::rt::Task<std::vector<CopiedFile>> make_jpegs(std::vector<CopyItem> items, JpegProgressSink progress);

}  // namespace lumra::cards
