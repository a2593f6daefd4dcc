// The readers of two cull cache files beside an entry's analysis record: the face vectors
// (KEY.faces, written by the analysis) and the fingerprint (KEY.fp, put there by others).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumra::analysis {

// KEY.faces: a JSON array of exactly `faces` entries, each null or an array of numbers; a
// vector holding null (a number that was not finite) or a number beyond single precision
// reads as no vector. Anything else: nothing.
std::optional<std::vector<std::optional<std::vector<float>>>>
read_face_vectors(std::string_view text, std::size_t faces);

// KEY.fp: consecutive little-endian IEEE 754 single-precision values; a trailing remainder
// shorter than four bytes is ignored.
std::vector<float> fingerprint_from_bytes(std::span<const std::uint8_t> bytes);

} // namespace lumra::analysis
