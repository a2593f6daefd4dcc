/*
 * Keeps process-wide state in function-local statics, each built on its first use and shared by
 * all later callers. The card list is touched only under its mutex, while the cancel flag is
 * atomic and needs no lock.
 */
#include "cards/import_state.h"

#include <algorithm>
#include <mutex>

namespace lumra::cards {

namespace {

struct DetectedCards {
    std::mutex mutex;
    std::vector<CardVolume> cards;
};

DetectedCards& detected() {
    static DetectedCards d;
    return d;
}

}  // namespace

std::atomic<bool>& card_import_cancel_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::vector<CardVolume> detected_cards_snapshot() {
    auto& d = detected();
    std::lock_guard lock(d.mutex);
    // The copy is complete before the lock is released, so later changes don't reach it.
    return d.cards;
}

void add_detected_card(CardVolume volume) {
    auto& d = detected();
    std::lock_guard lock(d.mutex);
    d.cards.push_back(std::move(volume));
}

std::size_t remove_detected_card(const std::string& volume_id) {
    auto& d = detected();
    std::lock_guard lock(d.mutex);
    return std::erase_if(d.cards, [&](const CardVolume& v) { return v.volumeId == volume_id; });
}

core::rt::Semaphore& image_limiter() {
    static core::rt::Semaphore limiter(4);
    return limiter;
}

}  // namespace lumra::cards
