// Exports of the mode switch, live images and stored pictures.
#include <cstring>

#include "build_variant.h"
#include "device_access.h"
#include "library_state.h"
#include "messages.h"
#include "out_value.h"
#include "still_command.h"
#include "still_decode.h"
#include "still_pipeline.h"
#include "zvqm5053.h"

using namespace zvqm;

namespace {

constexpr BYTE kClipBit = 0x08;

DWORD RoundUp64(DWORD value)
{
    return (value + 63) & ~DWORD{63};
}

std::size_t ImageBytes()
{
    return static_cast<std::size_t>(g_lib.imageWidth) * g_lib.imageHeight * 3;
}

// The camera is gone in the middle of a download: the caller gets a black picture.
int32_t LostDuringDownload(uint8_t* buffer)
{
    ConnectionLost();
    std::memset(buffer, 0, ImageBytes());
    return 0;
}

// Where the next clip frame's marker lies, as a distance from the scan offset; -1 when none.
long FindFrameMarker(const PictureResources& pictures)
{
    const DWORD end = pictures.clipSize;
    for (DWORD at = pictures.scanOffset; at + sizeof kFrameMarker <= end; ++at) {
        if (std::memcmp(pictures.clip + at, kFrameMarker, sizeof kFrameMarker) == 0) {
            return static_cast<long>(at - pictures.scanOffset);
        }
    }
    return -1;
}

// The next frame of the selected clip, loading the clip first.
int32_t ReadClipFrame(uint8_t* buffer, int32_t* more)
{
    PictureResources& pictures = g_lib.pictures;
    if (pictures.clipLoaded == 0) {
        pictures.clipSize = pictures.paddedSize;
        if (pictures.clipSize > pictures.clipCapacity) {
            Put(more, 0);
            ShowApplicationMessage(kMsgClipTooLarge);
            return 0;
        }
        if (!ReadingLoop(pictures.clip, pictures.clipSize)) return LostDuringDownload(buffer);
        pictures.clipLoaded = 1;
    }
    const long distance = FindFrameMarker(pictures);
    if (distance < 0) {
        Put(more, 0);
        return 1;
    }
    const DWORD n = static_cast<DWORD>(distance) + kTrailerBytes;
    const BYTE* frame = pictures.clip + pictures.scanOffset;
    pictures.scanOffset += RoundUp64(n);
    ++pictures.frameCounter;
    bool decoded = true;
    if (n <= kCompressedRoom) {
        std::memcpy(pictures.work + kCompressedOffset, frame, n);
        decoded = DecodeStoredData(n, buffer);
    } else {
        // A frame larger than any picture the camera takes cannot be decoded; it reads as black.
        std::memset(buffer, 0, ImageBytes());
    }
    if (!decoded) return 0;
    Put(more, pictures.clipSize >= pictures.scanOffset && pictures.clipSize - pictures.scanOffset >= 64 ? 1 : 0);
    return 1;
}

// Data of a picture too large for the work buffer is read and dropped, so that the camera's
// data path stays in step; the caller gets a black picture and a failure.
int32_t DropOversizedPicture(uint8_t* buffer)
{
    PictureResources& pictures = g_lib.pictures;
    DWORD remaining = pictures.paddedSize;
    while (remaining > 0) {
        const DWORD chunk = remaining < kCompressedRoom ? remaining : static_cast<DWORD>(kCompressedRoom);
        if (!ReadingLoop(pictures.work + kCompressedOffset, chunk)) return LostDuringDownload(buffer);
        remaining -= chunk;
    }
    std::memset(buffer, 0, ImageBytes());
    return 0;
}

}  // namespace

extern "C" int32_t ToyCam_DualMode(int32_t mode, int32_t* firstStatus, int32_t* secondStatus)
{
    LibraryLock lock;
    if (g_lib.connected == 0) return 0;
    if (g_lib.pictures.ready == 0 && !g_lib.pictures.Create(g_lib.stillColour)) return 0;
    g_lib.cameraMode = mode;
    const LONG modeValue = mode;
    if (!Control(still_ioctl::kDSCMode, &modeValue, sizeof modeValue, nullptr, 0, nullptr)) return 0;
    if (mode == 0) {
        if (!Control(still_ioctl::kStart, nullptr, 0, nullptr, 0, nullptr)) return 0;
        g_lib.pcStreamingStarted = 1;
    } else {
        CommandReply reply;
        if (!SendStillCommand(kCmdModeInformation, 0, true, reply)) {
            ConnectionLost();
            return 0;
        }
        Put(firstStatus, reply[1]);
        Put(secondStatus, reply[2] * 10 / 256);
    }
    g_lib.pictures.pipeline->SetOutputOrder(true, false);
    return 1;
}

extern "C" int32_t ToyCam_PC_ReadImage(uint8_t* buffer)
{
    LibraryLock lock;
    if (buffer == nullptr) return 0;
    if (g_lib.cameraMode != 0 || g_lib.pcStreamingStarted != 1 || g_lib.connected != 1) return 0;
    DWORD count = static_cast<DWORD>(ImageBytes());
    if (!Read(buffer, &count)) {
        LiveReadLost(GetLastError());
        return 0;
    }
    return 1;
}

extern "C" int32_t ToyCam_DSC_GetPicNum(int32_t* count)
{
    LibraryLock lock;
    if (g_lib.connected == 0) return 0;
    CommandReply reply;
    if (!SendStillCommand(kCmdPictureCount, 0, false, reply)) {
        ConnectionLost();
        return 0;
    }
    g_lib.pictures.storedCount = reply[1] | (reply[2] << 8);
    Put(count, g_lib.pictures.storedCount);
    return 1;
}

extern "C" int32_t ToyCam_DSC_GetPicInfo(int32_t index, int32_t* byteSize, int32_t* isClip)
{
    LibraryLock lock;
    if (g_lib.connected == 0) return 0;
    PictureResources& pictures = g_lib.pictures;
    if (index < 0 || static_cast<int64_t>(index) + 1 > pictures.storedCount) {
        ShowApplicationMessage(kMsgNoSuchPicture);
        return 0;
    }
    CommandReply reply;
    if (!SendStillCommand(kCmdPictureType, static_cast<unsigned>(index) + 1, true, reply)) {
        ConnectionLost();
        return 0;
    }
    pictures.pictureType = reply[1];
    if ((pictures.pictureType & kClipBit) != 0) {
        pictures.clipFlag = 1;
        pictures.scanOffset = 0;
        pictures.clipLoaded = 0;
        pictures.frameCounter = 0;
        Put(isClip, 1);
    } else {
        pictures.clipFlag = 0;
        Put(isClip, 0);
    }
    switch (pictures.pictureType & 0x07) {
    case 3: g_lib.imageWidth = 320, g_lib.imageHeight = 240; break;
    case 5: g_lib.imageWidth = 160, g_lib.imageHeight = 120; break;
    case 2: g_lib.imageWidth = 640, g_lib.imageHeight = 480; break;
    default: break;
    }
    Put(byteSize, static_cast<int32_t>(ImageBytes()));
    return 1;
}

extern "C" int32_t ToyCam_DSC_ReadImage(int32_t index, uint8_t* buffer, int32_t* more)
{
    LibraryLock lock;
    // Without a buffer nothing is read: the camera's data stays for a call that can take it.
    if (g_lib.connected == 0 || buffer == nullptr) return 0;
    PictureResources& pictures = g_lib.pictures;
    // Decoding needs the resources of a mode switch; without them there is nothing to read into.
    if (pictures.ready == 0) return 0;
    if (!(pictures.clipFlag == 1 && pictures.clipLoaded == 1)) {
        if (index < 0 || static_cast<int64_t>(index) + 1 > pictures.storedCount) {
            ShowApplicationMessage(kMsgNoSuchPicture);
            return 0;
        }
        CommandReply reply;
        const bool valid = SendStillCommand(kCmdGetPicture, static_cast<unsigned>(index) + 1, true, reply);
        pictures.dataSize = reply[1] | (reply[2] << 8) | (reply[3] << 16);
        pictures.paddedSize = RoundUp64(pictures.dataSize);
        if (!valid) return LostDuringDownload(buffer);
    }
    if (pictures.clipFlag == 1) return ReadClipFrame(buffer, more);
    if (pictures.paddedSize > kCompressedRoom) return DropOversizedPicture(buffer);
    if (!ReadingLoop(pictures.work + kCompressedOffset, pictures.paddedSize)) return LostDuringDownload(buffer);
    return DecodeStoredData(pictures.dataSize, buffer) ? 1 : 0;
}

extern "C" int32_t ToyCam_DSC_EraseAll(void)
{
    LibraryLock lock;
    CommandReply reply;
    return SendStillCommand(kCmdEraseAll, 0, true, reply) ? 1 : 0;
}
