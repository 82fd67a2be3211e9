// The processing coordinator: owns the pipeline shell and the camera control, applies settings, runs exposure steps.
#pragma once

#include "driver/ae_records.h"
#include "driver/property_process.h"
#include "driver/still_device_contract.h"
#include "kernel/dispatcher.h"
#include "kernel/pool.h"
#include "kernel/types.h"

class CDeviceExtension;
class CAsicSensorControl;
class CShell;

// Colour parameter array: one entry per "\COLOR" value, in this order.
namespace colour {
constexpr int kS001 = 0;
constexpr int kV001 = 1;
constexpr int kA001 = 2;   // A001-A004: VGA statistics window
constexpr int kA005 = 6;   // A005-A008: CIF statistics window
constexpr int kE001 = 10;  // E001-E018: exposure
constexpr int kC001 = 28;  // C001-C023: colour processing
constexpr int kR001 = 51;  // exposure test report enable
constexpr int kCount = 52;
}  // namespace colour

// Exposure thread states.
constexpr ULONG kAeStepsAllowed = 3;
constexpr ULONG kAeStopRequested = 0;

// The picture-settings block of the still-image device: ten 16-bit settings and a direction byte.
namespace colour_setting {
constexpr int kBrightness = 0;
constexpr int kContrast = 2;
constexpr int kHue = 4;
constexpr int kSaturation = 6;
constexpr int kSharpness = 8;
constexpr int kGamma = 10;
constexpr int kWhiteBalance = 12;
constexpr int kAutoWhiteBalance = 14;
constexpr int kFlickerSetting = 16;
constexpr int kExposure = 18;
constexpr int kDirection = 20;
constexpr int kBytes = static_cast<int>(still_device::kColourSettingBytes);
}  // namespace colour_setting

// Threads: SendCommand_IICSensor_Korea runs on the exposure thread, everything else on the request
// worker (or a client thread through a synchronous request). Shared with the exposure thread,
// always read and written atomically: aeState, aeBusy, idleSignalled, frameProcessed (also set by
// the frame reader on the worker). aeBusy, raised before the exposure state is checked a second
// time, and aeState, set by StopThreadAE before it looks at aeBusy, form the stop handshake:
// once StopThreadAE has returned no step uses control until StartThreadAE. control, shell and
// aeInput are used by the exposure thread only inside a step; the worker replaces or frees them
// only after StopThreadAE. droppedFramesMode belongs to the worker.
class FBPROC {
public:
    KERNEL_POOL_OBJECT

    FBPROC(CDeviceExtension* devExt, CPropertyProcess* properties);
    ~FBPROC();

    // 1, or 0 when an allocation failed (the objects made so far stay for DeleteColorObject).
    int InitColorObject();
    void DeleteColorObject();
    // The work buffers of the frame reader and the shell; 1 on success.
    int AllocateBuffer(LONG width, LONG height);
    void FreeBuffer();
    int ReadColorParameterFromRegistry();

    long SetParameter_Color();
    long SetParameter_Exposure();
    void SetParameter_Advanced_Flicker();
    // Reads the settings into, or applies them from, the picture-settings block; false, with
    // nothing read or written, when the buffer is shorter than the block. A caller that passes no
    // length has a whole block (the still-image request's length was checked where it entered).
    bool ColorSetting(UCHAR* buffer, ULONG length = colour_setting::kBytes);

    // Lets the exposure thread run a step for every frame again (streaming started).
    void StartThreadAE();
    // Stops exposure steps and waits (at most 2 s) for a running one to finish.
    long StopThreadAE();
    // The exposure thread's entry for one frame; frameTail is the 12-byte frame tail.
    void SendCommand_IICSensor_Korea(UCHAR* frameTail);
    int ASIC_Communication(UCHAR control, UCHAR length, UCHAR selector, UCHAR* data);
    void CameraSnapshotEvent();
    bool Polling_SnapshotStatus();

    CAsicSensorControl* GetControl() { return control; }
    CShell* GetShell() { return shell; }

    UCHAR colourValuesComplete = 0;
    ULONG droppedFramesMode = 0;
    CAsicSensorControl* control = nullptr;
    CShell* shell = nullptr;
    tagAEInput aeInput{};
    KEVENT aeIdleEvent{};
    ULONG aeState = kAeStopRequested;
    ULONG idleSignalled = 0;
    ULONG frameProcessed = 0;
    LONG* properties = nullptr;
    LONG* colorParameters = nullptr;
    CDeviceExtension* devExt;
    CPropertyProcess* propertyProcess;
    UCHAR* workAllocation = nullptr;
    UCHAR* workBuffer = nullptr;
    UCHAR* secondRegion = nullptr;
    UCHAR* processBuffer = nullptr;  // the work buffer again, for the frame reader
    UCHAR* smallAllocation = nullptr;
    UCHAR* smallBuffer = nullptr;
    ULONG pixelCount = 307200;
    UCHAR aeBusy = 0;
    // Called on the exposure thread between a step's admission and its second look at the
    // exposure state; tests widen the stop handshake's window with it. Null in the driver.
    void (*admissionHook)(FBPROC*) = nullptr;

private:
    void WriteAeReport();
};
