// Room in the destination for a download, checked before anything is fetched.
#pragma once

#include <cstdint>
#include <string>

#include "picture_formats.h"

namespace toycam {

// The most bytes one picture file of this size takes (PNG cannot compress worse than storing).
std::uint64_t PictureFileBound(PictureFormat format, int width, int height);
// The most bytes a clip of `frames` frames takes: a PNG file per frame and the y4m.
std::uint64_t ClipFilesBound(int width, int height, int frames);
// Bytes an unprivileged user may still write in `folder`; false when it cannot be asked.
bool FreeBytes(const std::string& folder, std::uint64_t& bytes);
// "12.3 MB"
std::string ByteText(std::uint64_t bytes);

}  // namespace toycam
