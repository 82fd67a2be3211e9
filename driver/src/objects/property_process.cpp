// The property store's hardware defaults: the alternate-setting policy and the VGA format.
#include "driver/property_process.h"

#include <cstring>

CPropertyProcess::CPropertyProcess(CDeviceExtension* context, USHORT vendor, USHORT product)
    : devExt(context), vendorId(vendor), productId(product) {
    std::memset(&hwAttributes, 0, sizeof(hwAttributes));
    loadHwCameraDefault();
}

void CPropertyProcess::loadHwCameraDefault() {
    hwAttributes.alternate = {kPolicyMax1st, 1024, 4, 1024};
    hwAttributes.formatIndex = kFormatVga;
    hwAttributes.width = 640;
    hwAttributes.height = 480;
}
