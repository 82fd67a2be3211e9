// The capture pin's constant tables: format GUIDs, the three RGB24 video data ranges and the frame-rate lists.
#include "driver/stream_formats.h"

// The GUIDs are stored as fixed byte values and are used unchanged as the format, category,
// pin-name and medium identifiers.
const GUID KSDATAFORMAT_TYPE_VIDEO = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID KSDATAFORMAT_SUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID KSDATAFORMAT_SPECIFIER_VIDEOINFO = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID KSCATEGORY_VIDEO = {0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID KSCATEGORY_CAPTURE = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID PINNAME_VIDEO_CAPTURE = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
const GUID KSMEDIUMSETID_Standard = {0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

namespace {

// One row per offered size. The rows in StreamFormat fill these fields in declaration order, so
// reordering the fields changes every table entry.
struct FormatRow {
    LONG width;
    LONG height;
    LONGLONG minInterval;
    LONGLONG maxInterval;
    LONG minBits;
    LONG maxBits;
    ULONG bitRate;
    LONGLONG defaultInterval;
};

// Every range is RGB24, so each pixel takes 24 bits, or 3 bytes.
constexpr ULONG kBitsPerPixel = 24;

// Builds one complete data range at compile time from a row. Width and height feed the cropping,
// output and bitmap sizes alike, so min and max sizes are equal and each range describes exactly
// one size.
constexpr KS_DATARANGE_VIDEO MakeRange(const FormatRow& row)
{
    // Bytes per frame: 640 x 480 x 24 / 8 = 921600, and 320 x 240 gives 230400. The product is
    // formed in LONG before the cast.
    const ULONG imageSize = static_cast<ULONG>(row.width * row.height) * kBitsPerPixel / 8;
    const SIZE size = {row.width, row.height};
    KS_DATARANGE_VIDEO range{};
    // Fields in KSDATARANGE order: format size, flags, sample size (one whole frame), reserved,
    // then major type, subtype and specifier.
    range.DataRange = {
        sizeof(KS_DATARANGE_VIDEO),      0, imageSize, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_RGB24,
        KSDATAFORMAT_SPECIFIER_VIDEOINFO};
    range.bFixedSizeSamples = 1;
    range.bTemporalCompression = 1;
    KS_VIDEO_STREAM_CONFIG_CAPS& caps = range.ConfigCaps;
    caps.guid = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    caps.InputSize = caps.MinCroppingSize = caps.MaxCroppingSize = size;
    caps.CropGranularityX = caps.CropGranularityY = caps.CropAlignX = caps.CropAlignY = 1;
    caps.MinOutputSize = caps.MaxOutputSize = size;
    caps.OutputGranularityX = caps.OutputGranularityY = 1;
    caps.MinFrameInterval = row.minInterval;
    caps.MaxFrameInterval = row.maxInterval;
    caps.MinBitsPerSecond = row.minBits;
    caps.MaxBitsPerSecond = row.maxBits;
    KS_VIDEOINFOHEADER& info = range.VideoInfoHeader;
    info.dwBitRate = row.bitRate;
    info.AvgTimePerFrame = row.defaultInterval;
    // One plane, no compression and the same image size as the data range; the remaining
    // resolution and palette fields stay 0.
    info.bmiHeader = {
        sizeof(KS_BITMAPINFOHEADER), row.width, row.height, 1, kBitsPerPixel, KS_BI_RGB, imageSize, 0, 0, 0, 0};
    return range;
}

}  // namespace

// For 640x480, minBits 7372800 is one frame's 921600 bytes times 8.
const KS_DATARANGE_VIDEO StreamFormat[kStreamFormatRows] = {
    MakeRange({640, 480, 333333, 1666667, 7372800, 73728000, 4608000, 550000}),
    MakeRange({320, 240, 500000, 10000000, 1843200, 36864000, 2304000, 600000}),
    MakeRange({160, 120, 500000, 10000000, 460800, 9216000, 576000, 600000}),
};

// Only the 640x480 and 320x240 ranges are listed here; the 160x120 range is defined but not
// pointed to.
const KS_DATARANGE_VIDEO* const StreamFormatsArray[kOfferedFormats] = {&StreamFormat[0], &StreamFormat[1]};

// The VGA and QVGA lists hold the same four values, ordered from largest to smallest.
const LONGLONG SupportedFrameRates_VGA[kFrameRateCount] = {1000000, 666666, 500000, 400000};
const LONGLONG SupportedFrameRates_QVGA[kFrameRateCount] = {1000000, 666666, 500000, 400000};
