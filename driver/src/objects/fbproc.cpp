// The processing coordinator: owns the pipeline shell and the camera control, applies settings, runs exposure steps.
#include "driver/fbproc.h"
#include "driver/kernel_time.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "driver/asic_sensor_control.h"
#include "driver/camera_commands.h"
#include "driver/device_extension.h"
#include "driver/property_process.h"
#include "driver/still_device_contract.h"
#include "driver/usbdev.h"
#include "imagelib/shell.h"
#include "kernel/sync.h"
#include "kernel/time.h"
#include "registry/rtl_registry.h"

namespace {

// The registry value names of the colour entries, read in this order into colorParameters.
// Position i matches position i of kColourStartValues, and both hold colour::kCount entries.
constexpr const char* kColourNames[colour::kCount] = {
    "S001", "V001", "A001", "A002", "A003", "A004", "A005", "A006", "A007", "A008", "E001", "E002", "E003",
    "E004", "E005", "E006", "E007", "E008", "E009", "E010", "E011", "E012", "E013", "E014", "E015", "E016",
    "E017", "E018", "C001", "C002", "C003", "C004", "C005", "C006", "C007", "C008", "C009", "C010", "C011",
    "C012", "C013", "C014", "C015", "C016", "C017", "C018", "C019", "C020", "C021", "C022", "C023", "R001"};

// What the colour entries hold until the "\COLOR" key supplies them: the exposure code's and the
// image library's own start values, so that a camera without installed tuning values still works.
constexpr LONG kColourStartValues[colour::kCount] = {
    0,       3,                                                               // S001, V001
    2,       3,   15,   12,      2,   2,   9,   7,                            // A001-A008
    7271040, 62,  97,   2423680, 35,  64,  250, 120, 0,    120,  3125, 1500,  // E001-E012
    120,     120, 120,  120,     120, 120,                                    // E013-E018
    1000,    45,  208,  8,       128, 8,   80,  230, 1800, 1000, 2000, 800,   // C001-C012
    20,      120, 1600, 0,       240, 220, 10,  200, 500,  650,  1,           // C013-C023
    0};                                                                       // R001

// The driver's setting defaults.
constexpr LONG kDefaultBrightness = 120;
constexpr LONG kDefaultContrast = 1000;
constexpr LONG kDefaultHue = 0;
constexpr LONG kDefaultSaturation = 1600;
constexpr LONG kDefaultSharpness = 200;
constexpr LONG kDefaultGamma = 650;
constexpr LONG kDefaultWhiteBalance = 50;
constexpr LONG kDefaultFlicker = 60;
constexpr LONG kDefaultExposure = 50;

// The exposure target at the middle exposure setting; ExposureTarget scales it by the exposure
// property.
constexpr ULONG kTarget = 7271040;
constexpr LONGLONG kStopWait = -20000000;  // 2 s
// Extra bytes added to both work allocations, so that moving their start up to an 8-byte boundary
// still leaves the full size behind it.
constexpr SIZE_T kSlack = 2048;

// The control code of the snapshot poll's channel reads.
constexpr UCHAR kReadControl = 0x02;

// Load and Store access fields that the frame path's exposure step and StopThreadAE both touch
// from different threads.
template <typename T>
T Load(T& value)
{
    return std::atomic_ref<T>(value).load();
}

template <typename T>
void Store(T& value, T v)
{
    std::atomic_ref<T>(value).store(v);
}

ULONG ExposureTarget(LONG exposure)
{
    return static_cast<ULONG>(std::trunc(((exposure - 50) * 0.01 + 1.0) * kTarget));
}

// Reads little-endian, offset as the low byte and offset+1 as the high byte, so bytes 0x40, 0x06
// read as 1600. The result is unsigned and never negative.
USHORT Get16(const UCHAR* b, int offset)
{
    return static_cast<USHORT>(b[offset] | (b[offset + 1] << 8));
}

// Writes the low 16 bits, low byte first, and drops higher bits, so 70000 would come back from
// Get16 as 4464.
void Put16(UCHAR* b, int offset, LONG value)
{
    b[offset] = static_cast<UCHAR>(value & 0xFF);
    b[offset + 1] = static_cast<UCHAR>((value >> 8) & 0xFF);
}

// The write's status is not returned, so a failed report value does not affect the exposure step.
void WriteDword(const char* name, ULONG value)
{
    RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, still_device::kDriverKey, name, REG_DWORD, &value, sizeof(value));
}

}  // namespace

// A notification event starting unsignalled: once set it stays set until StopThreadAE clears it
// again.
FBPROC::FBPROC(CDeviceExtension* device, CPropertyProcess* properties_) : devExt(device), propertyProcess(properties_)
{
    KeInitializeEvent(&aeIdleEvent, NotificationEvent, FALSE);
    if (propertyProcess) {
        propertyProcess->GetPointerToProperties(&properties);
        propertyProcess->GetPointerToProperties_Color(&colorParameters);
    }
    // The defaults are written only when a properties pointer is available, and the colour start
    // values only when a colour pointer is.
    if (properties) {
        properties[property::kBrightness] = kDefaultBrightness;
        properties[property::kContrast] = kDefaultContrast;
        properties[property::kHue] = kDefaultHue;
        properties[property::kSaturation] = kDefaultSaturation;
        properties[property::kSharpness] = kDefaultSharpness;
        properties[property::kGamma] = kDefaultGamma;
        properties[property::kWhiteBalance] = kDefaultWhiteBalance;
        properties[property::kAutoWhiteBalance] = 1;
        properties[property::kFlickerSetting] = kDefaultFlicker;
        properties[property::kSpeedMode] = 1;
        properties[property::kExposure] = kDefaultExposure;
    }
    // Copies all colour::kCount start values; ReadColorParameterFromRegistry later overwrites them
    // with what the registry supplies.
    if (colorParameters) std::memcpy(colorParameters, kColourStartValues, sizeof(kColourStartValues));
}

FBPROC::~FBPROC()
{
    DeleteColorObject();
    FreeBuffer();
}

// Reads the colour entries first, then creates the shell and the camera control only where they
// are missing, so a repeat call keeps existing objects and only re-reads the registry. Returns 0
// when either cannot be made; a shell made before a failed control stays until DeleteColorObject.
int FBPROC::InitColorObject()
{
    ReadColorParameterFromRegistry();
    if (!shell) {
        // The shell lives in nonpaged pool through placement new, which is why DeleteColorObject
        // runs its destructor by hand and frees the pool instead of using delete.
        void* memory = ExAllocatePool(NonPagedPool, sizeof(CShell));
        if (!memory) return 0;
        shell = new (memory) CShell;
    }
    if (!control) {
        control = new CAsicSensorControl(this);
        if (!control) return 0;
        // A control whose set-up is incomplete is deleted at once, so control is either null or
        // complete.
        if (!control->IsComplete()) {
            delete control;
            control = nullptr;
            return 0;
        }
    }
    if (devExt && devExt->usbdev) devExt->usbdev->SetShellColorParameters();
    return 1;
}

void FBPROC::DeleteColorObject()
{
    if (shell) {
        shell->~CShell();
        ExFreePool(shell);
        shell = nullptr;
    }
    delete control;
    control = nullptr;
}

// Each buffer is allocated only while its pointer is null, so sizes come from the first call after
// construction or FreeBuffer. For 640 by 480 that is 307200 pixels, a 2459648-byte work allocation
// with secondRegion 1843200 bytes past workBuffer, and a 462848-byte small allocation.
int FBPROC::AllocateBuffer(LONG width, LONG height)
{
    const SIZE_T pixels = static_cast<SIZE_T>(width) * static_cast<SIZE_T>(height);
    if (!workAllocation) {
        const SIZE_T bytes = pixels * 8 + kSlack;
        workAllocation = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, bytes));
        if (!workAllocation) workAllocation = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, bytes));
        if (!workAllocation) return 0;
        // Rounds up to the next multiple of 8, using at most 7 bytes of the slack. This leaves 2
        // bytes per pixel after secondRegion.
        workBuffer = reinterpret_cast<UCHAR*>((reinterpret_cast<ULONG_PTR>(workAllocation) + 7) & ~ULONG_PTR{7});
        secondRegion = workBuffer + pixels * 6;
        processBuffer = workBuffer;
    }
    if (!smallAllocation) {
        const SIZE_T bytes = pixels * 6 / 4 + kSlack;
        smallAllocation = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, bytes));
        if (!smallAllocation) smallAllocation = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, bytes));
        if (!smallAllocation) {
            // A failed small allocation also frees the work allocation, so success leaves both
            // buffers and failure neither.
            FreeBuffer();
            return 0;
        }
        // Here the start moves by 7 to 14 bytes. An allocation already on an 8-byte boundary moves
        // 8, one 1 byte past it moves 7, and one 2 bytes past it moves 14.
        smallBuffer = reinterpret_cast<UCHAR*>((reinterpret_cast<ULONG_PTR>(smallAllocation) + 14) & ~ULONG_PTR{7});
    }
    return 1;
}

void FBPROC::FreeBuffer()
{
    ExFreePool(workAllocation);
    ExFreePool(smallAllocation);
    workAllocation = workBuffer = secondRegion = processBuffer = nullptr;
    smallAllocation = smallBuffer = nullptr;
}

// Builds colour::kCount direct, required entries plus the zeroed terminator, each writing straight
// into colorParameters[i].
int FBPROC::ReadColorParameterFromRegistry()
{
    auto* table = static_cast<RTL_QUERY_REGISTRY_TABLE*>(
        ExAllocatePool(NonPagedPool, sizeof(RTL_QUERY_REGISTRY_TABLE) * (colour::kCount + 1)));
    if (!table) return 0;
    std::memset(table, 0, sizeof(RTL_QUERY_REGISTRY_TABLE) * (colour::kCount + 1));
    for (int i = 0; i < colour::kCount; ++i) {
        table[i].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
        table[i].Name = kColourNames[i];
        table[i].EntryContext = &colorParameters[i];
        table[i].DefaultType = REG_NONE;
    }
    const NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, still_device::kDriverColourKey, table);
    // Set to 1 only when the whole query succeeded; any required name missing from the key fails
    // it. The function still returns 1 whenever the table could be allocated.
    colourValuesComplete = NT_SUCCESS(status) ? 1 : 0;
    ExFreePool(table);
    return 1;
}

// Brightness is stored in 0 to 240 and passed centred, so the default 120 becomes 0. With auto
// white balance off the stored white balance is applied; with it on only the mode changes. Always
// returns 0.
long FBPROC::SetParameter_Color()
{
    if (!shell || !properties) return 0;
    shell->SetGammaValue(properties[property::kGamma]);
    shell->SetBrightness(properties[property::kBrightness] - 120);
    shell->SetHue(properties[property::kHue]);
    shell->SetSatu(properties[property::kSaturation]);
    shell->SetContrastScale(properties[property::kContrast]);
    if (properties[property::kAutoWhiteBalance] == 0) {
        shell->SetAWBManualMode(true);
        shell->SetAWB(properties[property::kWhiteBalance]);
    } else {
        shell->SetAWBManualMode(false);
    }
    shell->SetEdgeScale(properties[property::kSharpness]);
    return 0;
}

long FBPROC::SetParameter_Exposure()
{
    if (!properties) return 0;
    const ULONG target = ExposureTarget(properties[property::kExposure]);
    if (shell) shell->SetYsumBalance(target);
    if (control) control->SetYSumBalance(target);
    return 0;
}

// The control gets twice the flicker setting: 60 gives 120 and 50 gives 100.
void FBPROC::SetParameter_Advanced_Flicker()
{
    if (control && properties) control->SetExpTime_Unit(properties[property::kFlickerSetting] * 2);
}

// A zero direction byte copies the ten properties out as 16-bit values. Any other value loads them
// and reapplies them to the shell, the control's flicker unit and the exposure target. Returns
// false for a buffer shorter than the block or without properties.
bool FBPROC::ColorSetting(UCHAR* buffer, ULONG length)
{
    using namespace colour_setting;
    if (!buffer || length < static_cast<ULONG>(kBytes) || !properties) return false;
    const struct {
        int offset;
        int entry;
    } slots[] = {{kBrightness, property::kBrightness},
                 {kContrast, property::kContrast},
                 {kHue, property::kHue},
                 {kSaturation, property::kSaturation},
                 {kSharpness, property::kSharpness},
                 {kGamma, property::kGamma},
                 {kWhiteBalance, property::kWhiteBalance},
                 {kAutoWhiteBalance, property::kAutoWhiteBalance},
                 {kFlickerSetting, property::kFlickerSetting},
                 {kExposure, property::kExposure}};
    if (buffer[kDirection] == 0) {
        for (const auto& s : slots) Put16(buffer, s.offset, properties[s.entry]);
        return true;
    }
    // Values loaded here skip the range checks of the property requests and are never negative.
    for (const auto& s : slots) properties[s.entry] = Get16(buffer, s.offset);
    if (shell) {
        shell->SetBrightness(properties[property::kBrightness] - 120);
        shell->SetContrastScale(properties[property::kContrast]);
        shell->SetHue(properties[property::kHue]);
        shell->SetSatu(properties[property::kSaturation]);
        shell->SetEdgeScale(properties[property::kSharpness]);
        shell->SetGammaValue(properties[property::kGamma]);
        if (properties[property::kAutoWhiteBalance] == 0) {
            shell->SetAWBManualMode(true);
            shell->SetAWB(properties[property::kWhiteBalance]);
        } else {
            shell->SetAWBManualMode(false);
        }
    }
    if (control) control->SetExpTime_Unit(properties[property::kFlickerSetting] * 2);
    SetParameter_Exposure();
    return true;
}

// Clears the idle mark before allowing steps, so a later stop waits for a fresh signal.
void FBPROC::StartThreadAE()
{
    Store(idleSignalled, ULONG{0});
    Store(aeState, kAeStepsAllowed);
}

// Clears the event and the idle mark before requesting the stop, so only a step that sees the
// request can signal it. Returns 0 when no step was busy or the step went idle in time.
// STATUS_TIMEOUT counts as success under NT_SUCCESS, so a full 2 s wait returns that nonzero code.
long FBPROC::StopThreadAE()
{
    KeClearEvent(&aeIdleEvent);
    Store(idleSignalled, ULONG{0});
    Store(aeState, kAeStopRequested);
    if (!Load(aeBusy)) return 0;
    LARGE_INTEGER timeout;
    timeout.QuadPart = kStopWait;
    const NTSTATUS status = KeWaitForSingleObject(&aeIdleEvent, Executive, KernelMode, FALSE, &timeout);
    return NT_SUCCESS(status) ? status : 0;
}

// One exposure step per processed frame; outside the allowed state it only signals idle, once per
// stop. Busy is taken by exchange, so two steps never overlap.
void FBPROC::SendCommand_IICSensor_Korea(UCHAR* frameTail)
{
    if (!Load(frameProcessed)) return;
    if (Load(aeState) != kAeStepsAllowed) {
        if (!Load(idleSignalled)) {
            Store(idleSignalled, ULONG{1});
            KeSetEvent(&aeIdleEvent, 0, FALSE);
        }
        return;
    }
    if (!control || !frameTail) return;
    if (std::atomic_ref<UCHAR>(aeBusy).exchange(1) != 0) return;
    if (admissionHook) admissionHook(this);
    // Busy is raised before the state is looked at again: a stop that set the state and then
    // found busy clear has returned, and this step must not touch the camera after it.
    if (Load(aeState) != kAeStepsAllowed) {
        Store(aeBusy, UCHAR{0});
        Store(idleSignalled, ULONG{1});
        KeSetEvent(&aeIdleEvent, 0, FALSE);
        return;
    }
    // The header is read 6 bytes past the tail pointer the caller passes.
    aeInput.tail = frameTail;
    aeInput.header = frameTail + 6;
    control->Img_AE(aeInput);
    if (Polling_SnapshotStatus()) CameraSnapshotEvent();
    // R001 starts at 0, so the report is written only when the registry sets it.
    if (colorParameters && colorParameters[colour::kR001] != 0) WriteAeReport();
    Store(aeBusy, UCHAR{0});
    // Busy is cleared before the state is read: a stop that sets the state after this read finds
    // busy clear and does not wait.
    if (Load(aeState) == kAeStopRequested) {
        KeSetEvent(&aeIdleEvent, 0, FALSE);
        Store(idleSignalled, ULONG{1});
    }
}

// Ratios are written times 10000 and truncated, so an adjust ratio of 1.25 is stored as 12500. A
// negative result is stored as the LONG's two's-complement bits.
void FBPROC::WriteAeReport()
{
    const tagAETestReport* r = control->GetAETestReportPtr();
    WriteDword("GetHardWareFrameTime", static_cast<ULONG>(control->GetHardWareFrameTime()));
    WriteDword("Ne", static_cast<ULONG>(r->Ne));
    WriteDword("Ny", static_cast<ULONG>(r->Ny));
    WriteDword("MCK_Size", r->MCK_Size);
    WriteDword("LinePerFrm", r->LinePerFrm);
    WriteDword("AE--YSumCap", r->yCombined);
    WriteDword("AE--AE_Y", r->aeY);
    WriteDword("AE--AEW_Y", r->aewY);
    WriteDword("AE--Dac_idx", r->dacIndex);
    WriteDword("AE--GlobalGain", r->globalGain);
    WriteDword("AE--AdjustRatio", static_cast<ULONG>(static_cast<LONG>(r->adjustRatio * 10000)));
    WriteDword("AE--CurrGS_Mul_ExpTimeUnit", static_cast<ULONG>(static_cast<LONG>(r->currGS_Mul_ExpTimeUnit * 10000)));
    WriteDword("AE--GSupdate_Mul_ExpTimeUnit",
               static_cast<ULONG>(static_cast<LONG>(r->gsUpdate_Mul_ExpTimeUnit * 10000)));
}

int FBPROC::ASIC_Communication(UCHAR control_, UCHAR length, UCHAR selector, UCHAR* data)
{
    if (!devExt || !devExt->usbdev) return 0;
    return devExt->usbdev->ASIC_Communication(control_, length, selector, data) ? 1 : 0;
}

// The flag becomes the pressed value only if it still holds the idle value, so a press already
// recorded is not overwritten.
void FBPROC::CameraSnapshotEvent()
{
    if (!devExt || !devExt->usbdev) return;
    USBDEV* usb = devExt->usbdev;
    InterlockedCompareExchange(&usb->snapshotFlag, usb->snapshotPressed, usb->snapshotIdle);
}

// If the ready bit is clear, the status is read once more after the wait. A snapshot is reported
// only when the response's first byte is the snapshot answer; any failed exchange counts as none.
bool FBPROC::Polling_SnapshotStatus()
{
    UCHAR status = 0;
    using namespace camera_command;
    if (!ASIC_Communication(kReadControl, 1, kStatusSelector, &status)) return false;
    if (!(status & kResponseReady)) {
        DelayExecution(-10000);  // 1 ms
        if (!ASIC_Communication(kReadControl, 1, kStatusSelector, &status) || !(status & kResponseReady)) return false;
    }
    UCHAR response[kResponseBytes] = {};
    if (!ASIC_Communication(kReadControl, kResponseBytes, kResponseSelector, response)) return false;
    return response[0] == kSnapshotAnswer;
}
