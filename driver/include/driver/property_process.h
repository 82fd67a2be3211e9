// The property store: the shared property records other objects point into (the hardware defaults so far).
#pragma once

#include "driver/usbinfo.h"
#include "kernel/pool.h"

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
};

class CPropertyProcess {
public:
    KERNEL_POOL_OBJECT

    CPropertyProcess(CDeviceExtension* devExt, USHORT vendorId, USHORT productId);

    // The alternate-setting defaults: highest alternate first, packet sizes 4 to 1024.
    void loadHwCameraDefault();
    tagHwAttributes* GetPointerToProperties() { return &hwAttributes; }
    // The property array (36 entries) and the colour parameter array (52 entries); the holders keep the pointers.
    void GetPointerToProperties(LONG** array) { *array = propertyArray; }
    void GetPointerToProperties_Color(LONG** array) { *array = colorParameters; }

    CDeviceExtension* devExt;
    USHORT vendorId;
    USHORT productId;
    tagHwAttributes hwAttributes;
    LONG propertyArray[36] = {};
    LONG colorParameters[52] = {};
};
