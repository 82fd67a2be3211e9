// Formats as SPA names them; conversions shared with camcap's image code.
#include "video_output.h"

#include <spa/param/video/raw.h>

#include "bgr_image.h"
#include "ycbcr.h"

namespace campipewire {

// Maps each PixelFormat to SPA's video format id; a value outside the three enumerators falls
// through to SPA_VIDEO_FORMAT_UNKNOWN.
std::uint32_t SpaVideoFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::I420: return SPA_VIDEO_FORMAT_I420;
    case PixelFormat::YUY2: return SPA_VIDEO_FORMAT_YUY2;
    case PixelFormat::BGR: return SPA_VIDEO_FORMAT_BGR;
    }
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

// The inverse is found by search: each offered format is passed through SpaVideoFormat, so an id
// that none of the three produces gives nullopt.
std::optional<PixelFormat> FromSpaVideoFormat(std::uint32_t spaFormat)
{
    for (PixelFormat format : kPixelFormats) {
        if (SpaVideoFormat(format) == spaFormat) return format;
    }
    return std::nullopt;
}

const char* FormatName(PixelFormat format)
{
    switch (format) {
    case PixelFormat::I420: return "I420";
    case PixelFormat::YUY2: return "YUY2";
    case PixelFormat::BGR: return "BGR";
    }
    return "?";
}

// BGR breaks out of the switch and is sized as width × height × kBytesPerPixel; the two YUV sizes
// come from camcap's helpers.
std::size_t FrameBytes(PixelFormat format, int width, int height)
{
    switch (format) {
    case PixelFormat::I420: return camcap::I420Bytes(width, height);
    case PixelFormat::YUY2: return camcap::Yuy2Bytes(width, height);
    case PixelFormat::BGR: break;
    }
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * camcap::kBytesPerPixel;
}

// I420's first plane is luma at one byte per pixel, while YUY2 packs two bytes per pixel, so a
// width of 640 gives 640 and 1280.
int Stride(PixelFormat format, int width)
{
    switch (format) {
    case PixelFormat::I420: return width;
    case PixelFormat::YUY2: return width * 2;
    case PixelFormat::BGR: break;
    }
    return width * camcap::kBytesPerPixel;
}

void ConvertFrame(PixelFormat format, std::span<const std::uint8_t> bgr, int width, int height,
                  std::span<std::uint8_t> out)
{
    switch (format) {
    case PixelFormat::I420: camcap::BottomUpBgrToI420(bgr, width, height, out); return;
    case PixelFormat::YUY2: camcap::BottomUpBgrToYuy2(bgr, width, height, out); return;
    case PixelFormat::BGR: break;
    }
    // PipeWire's consumers take rows top first.
    camcap::BottomUpToTopDownBgr(bgr, width, height, out);
}

}  // namespace campipewire
