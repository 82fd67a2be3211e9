// The camera properties: the property array, the property-set requests and the "\SW" settings load and save.
#pragma once

#include "driver/usbinfo.h"
#include "kernel/pool.h"
#include "kernel/stream_class.h"

class CDeviceExtension;

// Video format indexes.
constexpr ULONG kFormatVga = 0;
constexpr ULONG kFormatQvga = 1;
constexpr ULONG kFormatQqvga = 2;

// The record shared with USBDEV and USBINFO: the alternate-setting policy and the video format.
struct tagHwAttributes {
    tagAlternatePolicy alternate;
    ULONG formatIndex;
    LONG width;
    LONG height;
    ULONG frameInterval;  // 100-ns units
    ULONG imageSize;      // bytes of one output image
    ULONG packetSize;     // video pipe packet size of the open stream
};

// Entries of the property array.
namespace property {
constexpr int kFrameTime = 0;
constexpr int kBrightness = 1;
constexpr int kContrast = 2;
constexpr int kHue = 3;
constexpr int kSaturation = 4;
constexpr int kSharpness = 5;
constexpr int kGamma = 6;
constexpr int kWhiteBalance = 7;
constexpr int kAutoWhiteBalance = 8;
constexpr int kFlickerSetting = 9;
constexpr int kSpeedMode = 10;
constexpr int kNightMode = 11;
constexpr int kMirror = 12;
constexpr int kFlip = 13;
constexpr int kExpandImageMode = 14;
constexpr int kBrightnessFlag = 15;
constexpr int kContrastFlag = 16;
constexpr int kHueFlag = 17;
constexpr int kSaturationFlag = 18;
constexpr int kSharpnessFlag = 19;
constexpr int kGammaFlag = 20;
constexpr int kWhiteBalanceFlag = 21;
constexpr int kExposure = 22;
constexpr int kExposureFlag = 23;
constexpr int kFormatIndex = 24;
constexpr int kSWdx = 25;
constexpr int kSWdy = 26;
constexpr int kSWAPSdx = 28;
constexpr int kSWAPSdy = 29;
constexpr int kSWAPSframeSize = 30;
constexpr int kAlternatePolicy = 32;
constexpr int kMaxFirstLimit = 33;
constexpr int kPolicy34 = 34;
constexpr int kBestFitLimit = 35;
constexpr int kCount = 36;
}  // namespace property

class CPropertyProcess {
public:
    KERNEL_POOL_OBJECT

    CPropertyProcess(CDeviceExtension* devExt, USHORT vendorId, USHORT productId);
    ~CPropertyProcess();
    CPropertyProcess(const CPropertyProcess&) = delete;
    CPropertyProcess& operator=(const CPropertyProcess&) = delete;

    long Open(int handle);
    long Close();

    tagHwAttributes* GetPointerToProperties() { return &hwAttributes; }
    // The property array (36 entries) and the colour parameter array (52 entries); the holders keep the pointers.
    void GetPointerToProperties(LONG** array) { *array = propertyArray; }
    void GetPointerToProperties_Color(LONG** array) { *array = colorParameters; }

    long GetDeviceProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long SetDeviceProperty(HW_STREAM_REQUEST_BLOCK* srb, int* result);
    long GetStreamProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long SetStreamProperty(HW_STREAM_REQUEST_BLOCK* srb, int* result);

    // Settings persistence.
    void loadAtInit();
    void loadHw(int kind);
    void loadHwCameraDefault();
    void loadAtOpen(int handle);
    void saveAtClose(int handle);
    // Writes the settings through to the store after a successful set (while a stream is
    // open), so that a set that succeeded survives a crash; the store's status.
    long saveAtSet();
    void loadSw(int kind, int handle);
    long loadSwFromReg(int kind, int handle);
    void loadSwDefault(int kind);
    // After a load from the store: a setting outside its range takes its default, with a log line.
    void keepStoredSettingsInRange(int kind);
    long saveSw(int kind, int handle);
    // All values in one transaction; the store's status.
    long saveSwToReg(int kind, int handle);

    CDeviceExtension* devExt;
    LONG videoControlMode;
    USHORT vendorId;
    USHORT productId;
    int openHandle;
    LONG propertyArray[property::kCount];
    LONG colorParameters[52];
    tagHwAttributes hwAttributes;

private:
    long adapterGetVideoProcAmpProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long adapterGetCameraControlProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long adapterGetVideoControlProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long adapterGetCustomProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long adapterSetVideoProcAmpProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long adapterSetCameraControlProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long adapterSetVideoControlProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long adapterSetCustomProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long videoStreamGetConnectionProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long videoStreamGetDroppedFramesProperty(HW_STREAM_REQUEST_BLOCK* srb);
    long GetValueProperty(HW_STREAM_REQUEST_BLOCK* srb, ULONG key);
    long SetValueProperty(HW_STREAM_REQUEST_BLOCK* srb, ULONG key);
};
