/*
 * Stores scan entries as fixed-size records whose texts are offset and length pairs into one
 * shared arena, found by key through an open-addressed table of slots. An insert appends the texts
 * it cannot share, fills a record, then points a slot at it; a slot holds the record's position
 * plus one, and zero means empty. Reads hand out views into the arena, so those hold only until
 * the table next changes. Replaced records leave dead bytes behind until the table is rebuilt.
 * Separate functions convert between owning and viewing forms and write a card file as JSON.
 */
#include "cards/scan_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace lumra::cards {

namespace {

// Texts are kept as 32-bit offsets and lengths, so the arena must never grow past this size.
constexpr std::size_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();
// Replaced entries' texts are dropped by rewriting the arena once they are most of it; below
// this they are not worth the copy.
constexpr std::size_t kCompactAbove = 1 << 20;

std::size_t hash_text(std::string_view s) {
    return std::hash<std::string_view>{}(s);
}

// Probing starts from the hash's low bits, so the tag keeps the high ones. Widening first keeps
// the shift by 32 defined where size_t has only 32 bits.
std::uint32_t tag_of(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
}

// True when none of the bytes needs an escape in JSON: no control character, quote,
// backslash or byte past ASCII (the ones append_quoted checks one by one). Eight bytes are
// tested at a time; each test flags a byte's high bit only where some byte matches, so an
// all-clear word is exact.
bool plain_text(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    // A zero byte minus 1 wraps to 0xFF, so its high bit survives the masks; 0x41 gives 0x40 and
    // leaves nothing.
    const auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        // memcpy permits a read from any alignment. Byte order does not matter, since only the
        // presence of a match is used.
        std::memcpy(&w, p, sizeof w);
        // 0x1F minus 0x20 wraps to 0xFF and is flagged, while 0x20 gives 0 and is not. Bytes from
        // 0x80 up are masked out here and caught by the separate high-bit test.
        const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
        if (((w & highs) | below_space | zero_byte(w ^ (ones * '"')) |
             zero_byte(w ^ (ones * '\\'))) != 0)
            return false;
    }
    for (; n > 0; ++p, --n) {
        // Plain char may be signed, which would make bytes past ASCII negative and break both
        // range comparisons.
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return false;
    }
    return true;
}

void append_text(std::string& out, std::string_view s) {
    if (!plain_text(s)) {
        json::append_quoted(out, s);
        return;
    }
    out.push_back('"');
    out.append(s);
    out.push_back('"');
}

void append_number(std::string& out, std::uint64_t v) {
    // A 64-bit value has at most 20 decimal digits, so the conversion cannot run out of room and
    // its error code needs no check.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::size_t digits(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 10)
        v /= 10, ++n;
    return n;
}

// The kind is used as an index without a range check, so callers must pass a declared one.
std::string_view kind_name(MediaKind k) {
    const auto names = json_enum_names(std::type_identity<MediaKind>{});
    return names[static_cast<std::size_t>(k)];
}

} // namespace

// The texts are borrowed, so the source must outlive the view. An absent optional stays absent,
// distinct from a present but empty one.
CardFileView view_of(const CardFile& f) {
    CardFileView v;
    v.path = f.path;
    v.name = f.name;
    v.size = f.size;
    if (f.capturedAt) v.capturedAt = *f.capturedAt;
    v.capturedAtEstimated = f.capturedAtEstimated;
    if (f.cameraId) v.cameraId = *f.cameraId;
    v.kind = f.kind;
    v.pairKey = f.pairKey;
    v.folder = f.folder;
    v.pending = f.pending;
    return v;
}

// Copies each text, so the result no longer depends on the storage behind the view.
CardFile card_file_of(const CardFileView& v) {
    CardFile f;
    f.path = v.path;
    f.name = v.name;
    f.size = v.size;
    if (v.capturedAt) f.capturedAt.emplace(*v.capturedAt);
    f.capturedAtEstimated = v.capturedAtEstimated;
    if (v.cameraId) f.cameraId.emplace(*v.cameraId);
    f.kind = v.kind;
    f.pairKey = v.pairKey;
    f.folder = v.folder;
    f.pending = v.pending;
    return f;
}

ScanEntry scan_entry_of(const ScanEntryView& v) {
    return ScanEntry{v.size, v.modified, card_file_of(v.file)};
}

void append_card_file_json(std::string& out, const CardFileView& f) {
    // A kind outside the enumeration is written as the general writer does.
    if (static_cast<std::size_t>(f.kind) >= 3) {
        json::Writer w(out);
        json::write(w, f);
        return;
    }
    out.append(R"({"path":)");
    append_text(out, f.path);
    out.append(R"(,"name":)");
    append_text(out, f.name);
    out.append(R"(,"size":)");
    append_number(out, f.size);
    out.append(R"(,"capturedAt":)");
    if (f.capturedAt) {
        append_text(out, *f.capturedAt);
    } else {
        out.append("null");
    }
    out.append(f.capturedAtEstimated ? R"(,"capturedAtEstimated":true,"cameraId":)"
                                     : R"(,"capturedAtEstimated":false,"cameraId":)");
    if (f.cameraId) {
        append_text(out, *f.cameraId);
    } else {
        out.append("null");
    }
    out.append(R"(,"kind":")");
    // Written between quotes without an escape check, so the enumeration's names must be plain
    // text.
    out.append(kind_name(f.kind));
    out.append(R"(","pairKey":)");
    append_text(out, f.pairKey);
    out.append(R"(,"folder":)");
    append_text(out, f.folder);
    out.append(f.pending ? R"(,"pending":true})" : R"(,"pending":false})");
}

// Gives the exact length append_card_file_json adds when no text needs escaping; an escape makes
// the real output longer. Any change to the written members or punctuation must be made in both
// places.
std::size_t plain_card_file_json_size(const CardFileView& f) {
    constexpr std::size_t fixed =
        std::string_view(R"({"path":"","name":"","size":,"capturedAt":,"capturedAtEstimated":)"
                         R"(,"cameraId":,"kind":"","pairKey":"","folder":"","pending":})")
            .size();
    // The quotes of optional texts are counted here, not in the fixed part: a five-character text
    // takes 7, an absent one takes 4 for null.
    const auto optional = [](const std::optional<std::string_view>& s) {
        return s ? s->size() + 2 : 4;
    };
    return fixed + f.path.size() + f.name.size() + digits(f.size) + optional(f.capturedAt) +
           (f.capturedAtEstimated ? 4 : 5) + optional(f.cameraId) + kind_name(f.kind).size() +
           f.pairKey.size() + f.folder.size() + (f.pending ? 4 : 5);
}

// Records, slots and interned texts all refer to arena offsets, so they must be emptied together.
void ScanTable::clear() noexcept {
    arena_.clear();
    records_.clear();
    index_.clear();
    interned_.clear();
    interned_texts_.clear();
    dead_bytes_ = 0;
}

void ScanTable::reserve(std::size_t entries, std::size_t text_bytes) {
    // The cap keeps the doubling below within 32 bits.
    entries = std::min(entries, kMaxOffset / 4);
    arena_.reserve(std::min(text_bytes, kMaxOffset));
    records_.reserve(entries);
    // The slot count stays a power of two, so that size minus one works as a mask, and at least
    // twice the entries: 100 entries need 200, giving 256 slots.
    std::size_t slots = 16;
    while (slots < entries * 2)
        slots *= 2;
    if (slots > index_.size()) {
        std::vector<Slot32> old = std::exchange(index_, std::vector<Slot32>(slots));
        for (const Slot32& s : old) {
            if (s.index != 0) place(hash_text(text(records_[s.index - 1].key)), s.index);
        }
    }
}

std::size_t ScanTable::find(std::string_view key) const {
    // With no slots the mask would wrap to all ones and the first probe would read out of bounds.
    if (index_.empty()) return npos;
    const std::size_t hash = hash_text(key);
    const std::uint32_t tag = tag_of(hash);
    const std::size_t mask = index_.size() - 1;
    // The loop ends because inserts keep at least half the slots empty, and a key always sits
    // before the first empty slot on its probe path.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot32 s = index_[i];
        if (s.index == 0) return npos;
        // The tag spares most text comparisons, but equal tags do not prove equal keys.
        if (s.tag == tag && text(records_[s.index - 1].key) == key) return s.index - 1;
    }
}

std::string_view ScanTable::key(std::size_t at) const {
    return text(records_[at].key);
}

ScanEntryView ScanTable::entry(std::size_t at) const {
    const Record& r = records_[at];
    ScanEntryView e;
    e.size = r.size;
    e.modified = r.modified;
    CardFileView& f = e.file;
    f.path = text(r.path);
    f.name = text(r.name);
    f.size = r.file_size;
    // An absent text and an empty one both have length zero; only the flag tells them apart.
    if (r.flags & kHasCapturedAt) f.capturedAt = text(r.captured_at);
    f.capturedAtEstimated = (r.flags & kEstimated) != 0;
    if (r.flags & kHasCameraId) f.cameraId = text(r.camera);
    f.kind = r.kind;
    f.pairKey = text(r.pair_key);
    f.folder = text(r.folder);
    f.pending = (r.flags & kPending) != 0;
    return e;
}

ScanEntry ScanTable::at(std::string_view key) const {
    const std::size_t i = find(key);
    if (i == npos) throw std::out_of_range("no scan cache entry under that path");
    return scan_entry_of(entry(i));
}

bool ScanTable::inside(std::string_view s) const {
    // std::less gives a total order even for pointers into unrelated buffers, which the built-in
    // comparison does not promise.
    const std::less<const char*> before;
    return !s.empty() && !before(s.data(), arena_.data()) &&
           before(s.data(), arena_.data() + arena_.capacity());
}

ScanTable::Text ScanTable::append(std::string_view s) {
    // Subtracting from the limit avoids the overflow that adding the two sizes could cause.
    if (s.size() > kMaxOffset - arena_.size())
        throw std::length_error("scan cache texts past 4 GiB");
    const Text t{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(s.size())};
    arena_.append(s);
    return t;
}

ScanTable::Text ScanTable::intern(std::string_view s) {
    if (s.empty()) return {};
    // Growing comes before probing, so the free slot found below stays valid. With 16 slots, a
    // call made when 8 texts are stored doubles the table, even if the text is already known.
    if (interned_.size() < 2 * (interned_texts_.size() + 1)) {
        std::vector<Slot32> old = std::exchange(
            interned_, std::vector<Slot32>(std::max<std::size_t>(16, interned_.size() * 2)));
        const std::size_t mask = interned_.size() - 1;
        for (const Slot32& o : old) {
            if (o.index == 0) continue;
            // A slot keeps only the hash's upper half, so the position must be computed again from
            // the text.
            std::size_t i = hash_text(text(interned_texts_[o.index - 1])) & mask;
            while (interned_[i].index != 0)
                i = (i + 1) & mask;
            interned_[i] = o;
        }
    }
    const std::size_t hash = hash_text(s);
    const std::uint32_t tag = tag_of(hash);
    const std::size_t mask = interned_.size() - 1;
    std::size_t i = hash & mask;
    for (; interned_[i].index != 0; i = (i + 1) & mask) {
        const Slot32 slot = interned_[i];
        if (slot.tag == tag && text(interned_texts_[slot.index - 1]) == s)
            return interned_texts_[slot.index - 1];
    }
    const Text t = append(s);
    interned_texts_.push_back(t);
    // Taken after the push, the size is the new text's position plus one.
    interned_[i] = {tag, static_cast<std::uint32_t>(interned_texts_.size())};
    return t;
}

// Does not look for duplicates: the key must not be in the index yet, and a slot must be free.
void ScanTable::place(std::size_t hash, std::uint32_t index) {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    while (index_[i].index != 0)
        i = (i + 1) & mask;
    index_[i] = {tag_of(hash), index};
}

void ScanTable::grow_index() {
    std::vector<Slot32> old =
        std::exchange(index_, std::vector<Slot32>(std::max<std::size_t>(16, index_.size() * 2)));
    for (const Slot32& s : old) {
        if (s.index != 0) place(hash_text(text(records_[s.index - 1].key)), s.index);
    }
}

void ScanTable::insert_or_assign(std::string_view key, const ScanEntryView& e) {
    const CardFileView& f = e.file;
    const std::string_view texts[] = {key,
                                      f.path,
                                      f.name,
                                      f.capturedAt.value_or(std::string_view{}),
                                      f.cameraId.value_or(std::string_view{}),
                                      f.pairKey,
                                      f.folder};
    // The sum ignores sharing, so it is an upper bound. Checking it before anything is appended
    // means the length limit cannot stop an insert halfway.
    std::size_t total = 0;
    bool aliased = false;
    for (const std::string_view s : texts) {
        total += s.size();
        aliased = aliased || inside(s);
    }
    if (aliased) {
        // Appending may move the arena under the texts: store a copy of them instead.
        const std::string k(key);
        const ScanEntry copy = scan_entry_of(e);
        insert_or_assign(k, copy);
        return;
    }
    if (total > kMaxOffset - arena_.size()) throw std::length_error("scan cache texts past 4 GiB");
    if (records_.size() >= kMaxOffset - 1) throw std::length_error("too many scan cache entries");

    const std::size_t found = find(key);
    const std::size_t before = arena_.size();
    Record r;
    r.key = append(key);
    // A card's records repeat themselves: the path is the key, the name ends the path, the
    // pair key usually begins the name. Such texts point into the one copy.
    r.path = f.path == key ? r.key : append(f.path);
    // Taken only after the path is stored, because an append may move the arena; for the same
    // reason it must not be used once the name is appended.
    const std::string_view path = text(r.path);
    // For path "DCIM/IMG_1.JPG" stored at offset 100, the 9-character name gets offset 100 + 14 -
    // 9 = 105 and adds no bytes. A pair key "IMG_1" then becomes offset 105, length 5.
    r.name = path.ends_with(f.name)
                 ? Text{static_cast<std::uint32_t>(r.path.at + r.path.len - f.name.size()),
                        static_cast<std::uint32_t>(f.name.size())}
                 : append(f.name);
    if (f.capturedAt) {
        r.captured_at = append(*f.capturedAt);
        r.flags |= kHasCapturedAt;
    }
    r.pair_key = text(r.name).starts_with(f.pairKey)
                     ? Text{r.name.at, static_cast<std::uint32_t>(f.pairKey.size())}
                     : append(f.pairKey);
    r.own_bytes = static_cast<std::uint32_t>(arena_.size() - before);
    // Interned texts belong to every entry that shares them, so they are never an entry's own.
    if (f.cameraId) {
        r.camera = intern(*f.cameraId);
        r.flags |= kHasCameraId;
    }
    r.folder = intern(f.folder);
    r.size = e.size;
    r.modified = e.modified;
    r.file_size = f.size;
    r.kind = f.kind;
    if (f.capturedAtEstimated) r.flags |= kEstimated;
    if (f.pending) r.flags |= kPending;

    if (found != npos) {
        dead_bytes_ += records_[found].own_bytes;
        // The position and key text are unchanged, so the existing slot still leads here. The old
        // key's bytes are dead too, as the key was appended anew.
        records_[found] = r;
        // With a 3 MiB arena, 1.6 MiB of dead bytes triggers the rewrite and 1.4 MiB does not.
        if (dead_bytes_ > kCompactAbove && dead_bytes_ * 2 > arena_.size()) compact();
        return;
    }
    // Keeps the index at most half full: with 16 slots, the ninth record makes 18 and doubles
    // them.
    if (2 * (records_.size() + 1) > index_.size()) grow_index();
    records_.push_back(r);
    place(hash_text(key), static_cast<std::uint32_t>(records_.size()));
}

// Inserting in record order keeps every position. The views passed on point into the old arena,
// not the fresh one, so they are copied directly. Interned texts that no record uses any more are
// left behind.
void ScanTable::compact() {
    ScanTable fresh;
    fresh.reserve(records_.size(), arena_.size() - dead_bytes_);
    for (std::size_t i = 0; i < records_.size(); ++i)
        fresh.insert_or_assign(key(i), entry(i));
    *this = std::move(fresh);
}

// Builds owning copies throughout, so the result stays valid after the table changes or is
// destroyed.
ScanTable::operator ScanEntries() const {
    ScanEntries out;
    out.reserve(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i)
        out.insert_or_assign(std::string(key(i)), scan_entry_of(entry(i)));
    return out;
}

} // namespace lumra::cards
