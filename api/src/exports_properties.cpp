// Exports of the picture properties, colour defaults, firmware version and live-video modes.
#include <cstring>

#include "build_variant.h"
#include "device_access.h"
#include "library_state.h"
#include "out_value.h"
#include "zvqm5053.h"

using namespace zvqm;

namespace {

constexpr DWORD kPropertyBlockBytes = still_device::kColourSettingBytes;
constexpr int kProperties = 10;
constexpr DWORD kColourDefaultBytes = still_device::kColorDefaultBytes;
constexpr BYTE kFirmwareInfoBlock = 0x10;

// What each property of the block may be: the range the driver announces in its colour default
// table (its row there, -1 for none), else what the block's 16 bits hold.
constexpr int kColourDefaultRow[kProperties] = {0, 1, 2, 3, 4, 5, 6, -1, 7, 8};
constexpr int kColourDefaultRows = still_device::kColorDefaultSettings;
constexpr int32_t kBlockMaximum = 65535;

int32_t LittleEndian32(const BYTE* bytes)
{
    return static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<DWORD>(bytes[3]) << 24));
}

// True when every value lies in its range: the driver's announced range when it gives a
// well-formed table (its size first, then minimum, maximum and default per row), else 0 to 65535.
bool InAnnouncedRanges(const int32_t values[kProperties])
{
    BYTE input[kColourDefaultBytes] = {};
    BYTE table[kColourDefaultBytes] = {};
    DWORD returned = 0;
    const bool announced = Control(still_ioctl::kColorDefault, input, sizeof input, table, sizeof table, &returned) &&
                           returned == kColourDefaultBytes &&
                           LittleEndian32(table) == static_cast<int32_t>(kColourDefaultBytes);
    for (int k = 0; k < kProperties; ++k) {
        int32_t minimum = 0, maximum = kBlockMaximum;
        const int row = kColourDefaultRow[k];
        if (announced && row >= 0 && row < kColourDefaultRows) {
            const int32_t rowMinimum = LittleEndian32(table + 4 * (1 + 3 * row));
            const int32_t rowMaximum = LittleEndian32(table + 4 * (2 + 3 * row));
            // A row the block could not carry is no range at all.
            if (rowMinimum >= 0 && rowMinimum <= rowMaximum && rowMaximum <= kBlockMaximum) {
                minimum = rowMinimum;
                maximum = rowMaximum;
            }
        }
        if (values[k] < minimum || values[k] > maximum) return false;
    }
    return true;
}

}  // namespace

extern "C" int32_t ToyCam_GetProperty(int32_t values[10])
{
    LibraryLock lock;
    if (values == nullptr) return 0;
    BYTE input[kPropertyBlockBytes] = {};
    BYTE output[kPropertyBlockBytes] = {};
    DWORD returned = 0;
    if (!Control(still_ioctl::kColorSetting, input, sizeof input, output, sizeof output, &returned) ||
        returned != kPropertyBlockBytes) {
        return 0;
    }
    for (int k = 0; k < kProperties; ++k) values[k] = output[2 * k] + 256 * output[2 * k + 1];
    return 1;
}

extern "C" int32_t ToyCam_SetProperty(const int32_t values[10])
{
    LibraryLock lock;
    // A value the driver would have to cut to 16 bits, or that lies outside what it announces,
    // is refused before anything is sent: nothing is stored.
    if (values == nullptr || !InAnnouncedRanges(values)) return 0;
    BYTE block[kPropertyBlockBytes] = {};
    for (int k = 0; k < kProperties; ++k) {
        block[2 * k] = static_cast<BYTE>(values[k] % 256);
        block[2 * k + 1] = static_cast<BYTE>((values[k] / 256) % 256);
    }
    block[20] = 1;
    BYTE output[kPropertyBlockBytes] = {};
    DWORD returned = 0;
    return Control(still_ioctl::kColorSetting, block, sizeof block, output, sizeof output, &returned) &&
                   returned == kPropertyBlockBytes
               ? 1
               : 0;
}

extern "C" int32_t ToyCam_GetColorDefault(uint8_t buffer[112])
{
    LibraryLock lock;
    if (buffer == nullptr) return 0;
    BYTE input[kColourDefaultBytes] = {};
    BYTE output[kColourDefaultBytes] = {};
    DWORD returned = 0;
    Control(still_ioctl::kColorDefault, input, sizeof input, output, sizeof output, &returned);
    if (returned != kColourDefaultBytes) return 0;
    std::memcpy(buffer, output, sizeof output);
    return 1;
}

extern "C" int32_t ToyCam_GetFWVersion(int32_t* first, int32_t* second)
{
    LibraryLock lock;
    PictureResources& pictures = g_lib.pictures;
    if (pictures.ready == 0) return 0;
    BYTE request[still_device::kFirmwareVersionBytes] = {kFirmwareInfoBlock, 0x00};
    BYTE answer[still_device::kFirmwareVersionBytes] = {};
    DWORD returned = 0;
    if (!Control(still_ioctl::kGetFWVersion, request, sizeof request, answer, sizeof answer, &returned) ||
        returned != sizeof answer) {
        return 0;
    }
    const DWORD length = answer[0] | (answer[1] << 8);
    if (!ReadingLoop(pictures.work, length)) return 0;
    if (kFirmwareBytesFromBlock) {
        // The block's last byte, then the one before it; bytes a short block lacks read as 0.
        Put(first, length >= 1 ? pictures.work[length - 1] : 0);
        Put(second, length >= 2 ? pictures.work[length - 2] : 0);
    } else {
        Put(first, 0);
        Put(second, 3);
    }
    return 1;
}

extern "C" int32_t ToyCam_PC_GetResModeInfo(int32_t mode, int32_t* width, int32_t* height, int32_t* bitsPerPixel)
{
    LibraryLock lock;
    static constexpr int32_t kWidths[] = {640, 320, 160};
    static constexpr int32_t kHeights[] = {480, 240, 120};
    if (mode >= 0 && mode <= 2) {
        Put(width, kWidths[mode]);
        Put(height, kHeights[mode]);
    }
    Put(bitsPerPixel, 24);
    return 1;
}

extern "C" int32_t ToyCam_PC_GetResModeNum(int32_t* count)
{
    LibraryLock lock;
    Put(count, 3);
    return 1;
}

extern "C" int32_t ToyCam_DSC_GetQualityInfo(int32_t* quality)
{
    LibraryLock lock;
    Put(quality, g_lib.pictures.qualityFlag);
    return 1;
}
