// One volume's scan cache entries in memory, compactly: every text of every entry lies in one
// arena, each entry is a fixed record of offsets into it, and an open-addressing index finds an
// entry by its path. A card of ten thousand files then costs a handful of allocations instead
// of tens of thousands, about half the size of its cache file, and the scan's answer is
// written from the arena without a copy of any record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cards/records.h"

namespace lumra::cards {

// A CardFile whose texts lie elsewhere (in a ScanTable or a CardFile); its JSON is the same
// bytes as the CardFile's.
struct CardFileView {
    std::string_view path;
    std::string_view name;
    std::uint64_t size = 0;
    std::optional<std::string_view> capturedAt;
    bool capturedAtEstimated = true;
    std::optional<std::string_view> cameraId;
    MediaKind kind = MediaKind::Photo;
    std::string_view pairKey;
    std::string_view folder;
    bool pending = false;
};
constexpr auto json_fields(std::type_identity<CardFileView>) {
    return std::tuple{json::field("path", &CardFileView::path),
                      json::field("name", &CardFileView::name),
                      json::field("size", &CardFileView::size),
                      json::field("capturedAt", &CardFileView::capturedAt),
                      json::field("capturedAtEstimated", &CardFileView::capturedAtEstimated),
                      json::field("cameraId", &CardFileView::cameraId),
                      json::field("kind", &CardFileView::kind),
                      json::field("pairKey", &CardFileView::pairKey),
                      json::field("folder", &CardFileView::folder),
                      json::field("pending", &CardFileView::pending)};
}

struct ScanEntryView {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    CardFileView file;
};
constexpr auto json_fields(std::type_identity<ScanEntryView>) {
    return std::tuple{json::field("size", &ScanEntryView::size),
                      json::field("modified", &ScanEntryView::modified),
                      json::field("file", &ScanEntryView::file)};
}

CardFileView view_of(const CardFile& f);
CardFile card_file_of(const CardFileView& v);
ScanEntry scan_entry_of(const ScanEntryView& v);

// Appends the record's JSON, the same bytes as json::write of the CardFile gives, copying the
// texts that need no escape as they are.
void append_card_file_json(std::string& out, const CardFileView& f);
// The bytes append_card_file_json writes when no text needs an escape.
std::size_t plain_card_file_json_size(const CardFileView& f);

// Whole records keyed by the CardFile path text, for callers that want a plain map.
using ScanEntries = std::unordered_map<std::string, ScanEntry>;

class ScanTable {
public:
    static constexpr std::size_t npos = ~std::size_t{0};

    std::size_t size() const noexcept { return records_.size(); }
    bool empty() const noexcept { return records_.empty(); }
    void clear() noexcept;
    // Room for about this many entries and text bytes, so a table read from a file of known
    // size grows in one step.
    void reserve(std::size_t entries, std::size_t text_bytes);

    // The position of the entry stored under key, npos when none. Positions are the order in
    // which keys were first stored and hold until the table next changes.
    std::size_t find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != npos; }
    // The entry at a position; its texts are valid until the table next changes.
    ScanEntryView entry(std::size_t at) const;
    std::string_view key(std::size_t at) const;
    // What the scan's order needs of an entry's file, without the rest of it.
    std::string_view name(std::size_t at) const { return text(records_[at].name); }
    std::optional<std::string_view> captured_at(std::size_t at) const {
        const Record& r = records_[at];
        if (!(r.flags & kHasCapturedAt)) return std::nullopt;
        return text(r.captured_at);
    }
    std::uint64_t entry_size(std::size_t at) const { return records_[at].size; }
    std::uint64_t entry_modified(std::size_t at) const { return records_[at].modified; }
    // A copy of the entry under key; std::out_of_range when there is none.
    ScanEntry at(std::string_view key) const;

    // Stores the entry under key, replacing an older one. The texts may lie anywhere,
    // this table's own included.
    void insert_or_assign(std::string_view key, const ScanEntryView& e);
    void insert_or_assign(std::string_view key, const ScanEntry& e) {
        insert_or_assign(key, ScanEntryView{e.size, e.modified, view_of(e.file)});
    }

    // `table[key] = entry`, as with a map: only assignment is offered.
    class Slot {
    public:
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        const Slot& operator=(const ScanEntry& e) const {
            table_.insert_or_assign(key_, e);
            return *this;
        }

    private:
        friend class ScanTable;
        Slot(ScanTable& table, std::string_view key) : table_(table), key_(key) {}
        ScanTable& table_;
        std::string_view key_;
    };
    Slot operator[](std::string_view key) { return Slot(*this, key); }

    // The entries in the order their keys were first stored, as (key, entry) pairs.
    class const_iterator {
    public:
        std::pair<std::string_view, ScanEntryView> operator*() const {
            return {table_->key(at_), table_->entry(at_)};
        }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }

    private:
        friend class ScanTable;
        const_iterator(const ScanTable* table, std::size_t at) : table_(table), at_(at) {}
        const ScanTable* table_;
        std::size_t at_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, records_.size()}; }

    // Every entry as a whole record: a copy that reads like the map it stands for.
    operator ScanEntries() const;

    // Arena bytes in use, replaced entries' texts included until the arena is rewritten.
    std::size_t text_bytes() const noexcept { return arena_.size(); }

private:
    struct Text {
        std::uint32_t at = 0;
        std::uint32_t len = 0;
    };
    enum Flags : std::uint8_t {
        kHasCapturedAt = 1,
        kHasCameraId = 2,
        kEstimated = 4,
        kPending = 8,
    };
    struct Record {
        Text key, path, name, captured_at, camera, pair_key, folder;
        std::uint64_t size = 0;
        std::uint64_t modified = 0;
        std::uint64_t file_size = 0;
        std::uint32_t own_bytes = 0; // arena bytes no other record shares
        MediaKind kind = MediaKind::Photo;
        std::uint8_t flags = 0;
    };
    // One index slot: the key's hash bits above the mask's, and the record's position plus one
    // (zero: empty).
    struct Slot32 {
        std::uint32_t tag = 0;
        std::uint32_t index = 0;
    };

    std::string_view text(Text t) const { return {arena_.data() + t.at, t.len}; }
    Text append(std::string_view s);
    Text intern(std::string_view s);
    bool inside(std::string_view s) const;
    void grow_index();
    void place(std::size_t hash, std::uint32_t index);
    void compact();

    std::string arena_;
    std::vector<Record> records_;
    std::vector<Slot32> index_; // a power of two in size, at most half full
    // Folders and camera names repeat across a card: each distinct one is stored once.
    std::vector<Slot32> interned_;
    std::vector<Text> interned_texts_;
    std::size_t dead_bytes_ = 0; // arena bytes of replaced entries
};

} // namespace lumra::cards
