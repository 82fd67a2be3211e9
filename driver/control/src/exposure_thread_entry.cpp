// The exposure thread's hand-over of one frame tail to the coordinator of the current device.
#include "driver/exposure_thread_entry.h"

#include "driver/device_extension.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/usbdev.h"

int SendCommand_IICSensor_SIF(const UCHAR* command)
{
    CDeviceExtension* device = g_devExt;
    if (device != nullptr && device->fbproc != nullptr && command != nullptr) {
        // The exposure thread passes its own copy of the record; the step only reads it.
        device->fbproc->SendCommand_IICSensor_Korea(const_cast<UCHAR*>(command));
    }
    return 1;
}
