// Names of the driver's statuses.
#include "driver_host/status_text.h"

#include <cstdio>

namespace driverhost {

std::string StatusText(NTSTATUS status)
{
    struct Name {
        NTSTATUS status;
        const char* text;
    };
    // Only these statuses have names. The table is scanned in order and the first equal entry
    // wins; the STATUS_IO_TIMEOUT text adds a note meant for messages.
    static constexpr Name kNames[] = {
        {STATUS_SUCCESS, "STATUS_SUCCESS"},
        {STATUS_NO_DATA_DETECTED, "STATUS_NO_DATA_DETECTED"},
        {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL"},
        {STATUS_NOT_IMPLEMENTED, "STATUS_NOT_IMPLEMENTED"},
        {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
        {STATUS_NO_SUCH_DEVICE, "STATUS_NO_SUCH_DEVICE"},
        {STATUS_DEVICE_NOT_CONNECTED, "STATUS_DEVICE_NOT_CONNECTED"},
        {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL"},
        {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES"},
        {STATUS_IO_TIMEOUT, "STATUS_IO_TIMEOUT (no answer from the driver)"},
        {STATUS_CANCELLED, "STATUS_CANCELLED"},
        {STATUS_IO_DEVICE_ERROR, "STATUS_IO_DEVICE_ERROR"},
        {STATUS_NO_MATCH, "STATUS_NO_MATCH"},
        {STATUS_TOO_MANY_NODES, "STATUS_TOO_MANY_NODES"},
        {STATUS_INVALID_DEVICE_STATE, "STATUS_INVALID_DEVICE_STATE"},
        {STATUS_ACCESS_DENIED, "STATUS_ACCESS_DENIED"},
        {STATUS_TOO_MANY_OPENED_FILES, "STATUS_TOO_MANY_OPENED_FILES"},
        {STATUS_SHARING_VIOLATION, "STATUS_SHARING_VIOLATION"},
        {STATUS_DISK_FULL, "STATUS_DISK_FULL"},
        {STATUS_REGISTRY_IO_FAILED, "STATUS_REGISTRY_IO_FAILED"},
        {STATUS_REGISTRY_CORRUPT, "STATUS_REGISTRY_CORRUPT"},
    };
    for (const Name& name : kNames) {
        if (name.status == status) return name.text;
    }
    // Any other status is printed as unsigned hex padded to eight digits, so 0x1234 gives "status
    // 0x00001234"; the longest output is 17 characters plus the terminator, which fits in 24.
    char text[24];
    std::snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(status));
    return text;
}

}  // namespace driverhost
