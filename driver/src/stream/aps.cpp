// APS: the frame reader's set-up for the open stream (format, counters); the reads live beside it.
#include "driver/aps.h"

#include "driver/cv_stream.h"
#include "driver/device_extension.h"
#include "driver/property_process.h"

namespace {
// 921600 is 640 × 480 × 3, the size NewVideoFormat expects for a 24-bit picture 640 wide; the next
// two follow the same rule for widths 320 and 160.
constexpr ULONG kVgaImageBytes = 921600;
constexpr ULONG kQvgaImageBytes = 230400;
constexpr ULONG kQqvgaImageBytes = 57600;
constexpr ULONG kNoHeaderFrameInterval = 400000;
}  // namespace

// The unnamed second argument is ignored; without a property object NewVideoFormat returns at once
// whenever attributes is null.
APS::APS(CDeviceExtension* context, ULONG, CPropertyProcess* properties) : devExt(context)
{
    if (properties != nullptr) {
        attributes = properties->GetPointerToProperties();
        properties->GetPointerToProperties_Color(&colourAttributes);
    }
    // Stream 0 and packet size 1000 stand until OpenStream sets the real ones.
    setDefaultProperty(0, 1000);
}

NTSTATUS APS::OpenStream(ULONG packetSize, ULONG number)
{
    return setDefaultProperty(number, packetSize) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS APS::CloseStream()
{
    return STATUS_SUCCESS;
}

// The argument is unused and the result is always 1. For 24-bit pictures only widths 160, 320 and
// 640 choose a format index; any other width keeps the index and size already held in attributes,
// and any other bit depth is forced back to 640 × 480, though the stream's biSizeImage still goes
// to imageSize.
int APS::NewVideoFormat(ULONG)
{
    if (attributes == nullptr) return 1;
    KS_VIDEOINFOHEADER* header = nullptr;
    if (devExt != nullptr && devExt->cvstream != nullptr) header = devExt->cvstream->GetOpenedStreamVideoInfoHeader();
    LONG width = 640;
    LONG height = 480;
    LONGLONG interval = kNoHeaderFrameInterval;
    // Without an open stream the reader assumes the 640 x 480 format.
    ULONG index = kFormatVga;
    ULONG expected = kVgaImageBytes;
    if (header != nullptr) {
        index = attributes->formatIndex;
        expected = attributes->imageSize;
        width = header->bmiHeader.biWidth;
        height = header->bmiHeader.biHeight;
        imageSize = header->bmiHeader.biSizeImage;
        interval = header->AvgTimePerFrame;
        if (header->bmiHeader.biBitCount == 24) {
            if (width == 160) {
                index = kFormatQqvga;
                expected = kQqvgaImageBytes;
            } else if (width == 320) {
                index = kFormatQvga;
                expected = kQvgaImageBytes;
            } else if (width == 640) {
                index = kFormatVga;
                expected = kVgaImageBytes;
            }
        } else {
            width = 640;
            height = 480;
            index = kFormatVga;
            expected = kVgaImageBytes;
        }
    }
    attributes->width = width;
    attributes->height = height;
    attributes->formatIndex = index;
    attributes->imageSize = expected;
    // The 64-bit frame interval is cut to 32 bits here.
    attributes->frameInterval = static_cast<ULONG>(interval);
    return 1;
}

int APS::setDefaultProperty(ULONG number, ULONG packetSize)
{
    NewVideoFormat(number);
    if (attributes != nullptr) attributes->packetSize = packetSize;
    streamNumber = number;
    return 1;
}

// Only the frame and read counters go back to zero; the format and attributes are kept.
void APS::resetParameter()
{
    framesDelivered = 0;
    framesRequested = 0;
    noFrame = 0;
    readsServed = 0;
    spareCounter = 0;
}
