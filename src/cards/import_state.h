// Process-wide state that the card-import commands, the card watcher and the synchronous
// commands share.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "cards/records.h"
#include "core/runtime.h"

namespace lumra::cards {

// Set by card_import_cancel; cleared when a copy starts; read by the copy and JPEG jobs.
std::atomic<bool>& card_import_cancel_flag();

// The cards the watcher has announced, in announcement order.
std::vector<CardVolume> detected_cards_snapshot();
void add_detected_card(CardVolume volume);
// Removes every entry with this volume id; answers how many went.
std::size_t remove_detected_card(const std::string& volume_id);

// Bounds the decoding work of previews and thumbnails together to four at a time.
core::rt::Semaphore& image_limiter();

}  // namespace lumra::cards
