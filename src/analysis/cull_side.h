// The culling screen's side commands: when and with which camera each photo was taken, square
// face thumbnails from the job's previews, and the chosen photos saved into a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/cull_records.h"
#include "core/image.h"
#include "core/runtime.h"

namespace lumra::analysis {

// One photo's capture time ("YYYY-MM-DDTHH:MM:SS") and camera from its EXIF data, the file's
// modification time (UTC) when the EXIF data has no capture time.
ShotTime shot_time(const std::filesystem::path& path);

// The paths split into at most eight runs handled side by side; one entry per path, in order,
// and a run that fails leaves nulls in its places.
core::rt::Task<std::vector<ShotTime>> cull_shot_times(std::vector<std::string> paths);

struct FaceThumbItem {
    std::string preview;
    double x = 0, y = 0, w = 0, h = 0;
};

// The square around a face box (fractions of a W x H image): 1.8 times the box's larger side,
// centred on the box and 45 % down it, pushed inside the image.
struct Square {
    std::uint32_t left = 0, top = 0, side = 0;
    friend bool operator==(const Square&, const Square&) = default;
};
Square face_square(std::uint32_t W, std::uint32_t H, double x, double y, double w, double h);

// Base64 of a 160 x 160 JPEG (quality 82) per item; null where the item failed. Blocking.
std::vector<std::optional<std::string>> face_thumbnails(const std::vector<FaceThumbItem>& items);

struct SaveItem {
    std::string name;
    std::string preview;
    std::optional<double> cropX;
    std::optional<double> cropY;
};

struct Rect {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
// The 4:5 portrait frame around a point of interest: on its vertical centre line and 40 %
// down from its top where the image allows.
Rect portrait_frame(std::uint32_t W, std::uint32_t H, double cropX, double cropY);

// Writes each item's picture (4:5 when both crop values are given) as NAME.jpg into dest,
// NAME being the last component of `name`. An existing file is never replaced: the picture
// then takes the next free name (NAME-2.jpg, ...). Answers the count written. Blocking.
std::expected<std::uint64_t, std::string> save_picks(const std::filesystem::path& dest,
                                                     const std::vector<SaveItem>& items);

}  // namespace lumra::analysis
