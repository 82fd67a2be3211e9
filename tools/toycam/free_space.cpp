// Room in the destination.
#include "free_space.h"

#include <sys/statvfs.h>

#include <cstdio>

namespace toycam {
namespace {

// A file takes whole blocks; the folder entry and a PNG's chunks come on top.
constexpr std::uint64_t kPerFileSlack = 8192;
// A y4m: its header, and per frame its marker with the 4:4:4 samples.
constexpr std::uint64_t kY4mHeader = 128;
constexpr std::uint64_t kY4mFrameMarker = 6;

}  // namespace

std::uint64_t PictureFileBound(PictureFormat format, int width, int height)
{
    const std::uint64_t raw = static_cast<std::uint64_t>(width) * height * 3;
    if (format == PictureFormat::Bmp) {
        const std::uint64_t row = (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
        return 54 + row * height + kPerFileSlack;
    }
    // One filter byte per row; stored deflate blocks add 5 bytes per 64 KB at most.
    return raw + height + (raw / 65535 + 1) * 5 + kPerFileSlack;
}

std::uint64_t ClipFilesBound(int width, int height, int frames)
{
    const std::uint64_t y4mFrame = static_cast<std::uint64_t>(width) * height * 3 + kY4mFrameMarker;
    return frames * (PictureFileBound(PictureFormat::Png, width, height) + y4mFrame) + kY4mHeader + kPerFileSlack;
}

bool FreeBytes(const std::string& folder, std::uint64_t& bytes)
{
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return false;
    bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

std::string ByteText(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace toycam
