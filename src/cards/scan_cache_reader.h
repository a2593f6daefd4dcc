// Reads a scan cache file straight into its entries, without a general-purpose JSON tree: the
// text is checked as strict JSON as it streams past, and no entry allocates: its texts are read
// into reused scratch and copied once into the table's arena. The rules are those of the
// records' JSON readers: unknown members are skipped, capturedAt and cameraId may be missing
// or null, integers must be whole and in range, a record may be an array of its values in
// declared order, a repeated key counts once with its last value, and one entry that is not a
// ScanEntry makes the whole file unusable.
#pragma once

#include <optional>
#include <string_view>

#include "cards/scan_table.h"

namespace lumra::cards {

// None when the text is not a JSON object of ScanEntry records.
std::optional<ScanTable> parse_scan_cache(std::string_view text);

// The same over an open file, read in fixed-size chunks from its current position; a read
// error counts as unusable content.
std::optional<ScanTable> read_scan_cache_fd(int fd);

} // namespace lumra::cards
