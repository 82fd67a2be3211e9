// What the still-image device and its one client, the camera API library, agree on: the device's
// name, its I/O control codes and buffer sizes, the registry handshake and the colour-defaults record.
#pragma once

#include <cstdint>
#include <string_view>

namespace still_device {

// The device's name, as the driver creates it, links it and a client opens it.
inline constexpr const char* kName = "ZVTandemoPAS202";
inline constexpr const char* kKernelName = "\\Device\\ZVTandemoPAS202";
inline constexpr const char* kLinkName = "\\DosDevices\\ZVTandemoPAS202";
inline constexpr const char* kClientPath = "\\\\.\\ZVTandemoPAS202";
static_assert(std::string_view(kKernelName).ends_with(kName) && std::string_view(kLinkName).ends_with(kName) &&
              std::string_view(kClientPath).ends_with(kName));

// The handshake's key: the same key seen from the driver and from a client.
inline constexpr const char* kDriverKey = "\\Registry\\MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505";
inline constexpr const char* kClientKey = "SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505";
// The still-picture colour values ("D001" ... "D006") the library reads lie below it.
inline constexpr const char* kDriverColourKey = "\\Registry\\MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\COLOR";
inline constexpr const char* kClientColourKey = "SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\COLOR";
static_assert(std::string_view(kDriverKey).ends_with(kClientKey) &&
              std::string_view(kDriverColourKey).ends_with(kClientColourKey));

// A client asks for the device by writing kOpenRequest to this value; the poll answers by
// creating the device and writing 0 over it.
inline constexpr const char* kOpenRequestValueName = "TWAIN_Open_Status";
inline constexpr std::uint32_t kOpenRequest = 58;
// The driver writes kConnectGone here when the camera is lost; the client acknowledges with
// kConnectAcknowledged.
inline constexpr const char* kConnectValueName = "USB_ConnectOk";
inline constexpr std::uint32_t kConnectGone = 100;
inline constexpr std::uint32_t kConnectAcknowledged = 0;
// 1 while the live stream runs or a still-image start is under way, 0 when it stopped.
inline constexpr const char* kVideoRunningValueName = "VideoIsRunning";
// 1 when the poll started the still-image stream for the snapshot button, 0 when it is over.
inline constexpr const char* kSnapshotValueName = "SnapShotStatus";

// The colour-defaults record: its own size, then minimum, maximum and default of nine settings.
inline constexpr int kColorDefaultSettings = 9;
inline constexpr std::uint32_t kColorDefaultBytes = 4 * (1 + 3 * kColorDefaultSettings);
static_assert(kColorDefaultBytes == 112);

// Buffer sizes of the I/O controls.
inline constexpr std::uint32_t kResolutionIndexBytes = 4;  // open-stream input: the resolution row
inline constexpr std::uint32_t kSwitchBytes = 4;           // camera mode, compression, processing, exposure
inline constexpr std::uint32_t kCommandPacketBytes = 6;    // command-buffer input, and its reply over it
inline constexpr std::uint32_t kColourSettingBytes = 21;   // colour-setting block, input and output
inline constexpr std::uint32_t kGetMirrorFlipBytes = 3;    // input and output
inline constexpr std::uint32_t kSetMirrorFlipBytes = 2;
inline constexpr std::uint32_t kNightModeBytes = 1;          // get and set, input and output
inline constexpr std::uint32_t kAsicCommandHeaderBytes = 3;  // flags, length, register; data follows
inline constexpr std::uint32_t kFirmwareVersionBytes = 2;    // block number in, 16-bit value out
inline constexpr std::uint32_t kMaxReadBytes = 131072;       // the most a read asks for

}  // namespace still_device

// I/O control codes: device type 0x22, buffered, any access, functions 0 to 15.
constexpr std::uint32_t StillControlCode(std::uint32_t function)
{
    return 0x220000 + 4 * function;
}
namespace still_ioctl {
inline constexpr std::uint32_t kOpenStream = StillControlCode(0);
inline constexpr std::uint32_t kCloseStream = StillControlCode(1);
inline constexpr std::uint32_t kStart = StillControlCode(2);
inline constexpr std::uint32_t kDSCMode = StillControlCode(3);
inline constexpr std::uint32_t kCompressMode = StillControlCode(4);
inline constexpr std::uint32_t kAPDecompress = StillControlCode(5);
inline constexpr std::uint32_t kGetMirrorFlip = StillControlCode(6);
inline constexpr std::uint32_t kSetMirrorFlip = StillControlCode(7);
inline constexpr std::uint32_t kGetNightMode = StillControlCode(8);
inline constexpr std::uint32_t kSetNightMode = StillControlCode(9);
inline constexpr std::uint32_t kComBufferWrite = StillControlCode(10);
inline constexpr std::uint32_t kColorSetting = StillControlCode(11);
inline constexpr std::uint32_t kAE = StillControlCode(12);
inline constexpr std::uint32_t kAsicCommand = StillControlCode(13);
inline constexpr std::uint32_t kColorDefault = StillControlCode(14);
inline constexpr std::uint32_t kGetFWVersion = StillControlCode(15);
inline constexpr std::uint32_t kCount = 16;
}  // namespace still_ioctl
