// Stored pictures enlarged through the camera library's enlargers for `toycam get --size`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera_library.h"

namespace toycam {

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// "1280x960", "800x600" or "640x480": the sizes the enlargers make; false for any other text.
bool ParseEnlargedSize(const std::string& text, PictureSize& size);

// Whether the library's enlargers take a picture of size `from` to `to` (a size equal to
// `from` is reached without them).
bool CanEnlarge(const CameraLibrary& library, PictureSize from, PictureSize to);

// Enlarges the picture at the start of `image` from `from` to `to` (CanEnlarge must hold); the
// vector grows to the room the enlargers write into and ends as the enlarged picture.
void Enlarge(const CameraLibrary& library, std::vector<std::uint8_t>& image, PictureSize from, PictureSize to);

}  // namespace toycam
