// Descriptor parsing and select-configuration URB construction; every walk stays inside
// the descriptor's stated length, since the bytes come from the device.
#include <cstring>

#include "kernel/pool.h"
#include "kernel/usb.h"

// Walks from startPosition by each descriptor's bLength and returns the first one whose second
// byte equals descriptorType. A length under 2, or one that runs past the end, ends the walk with
// null, so a zero length cannot loop forever. A start at or past the end also gives null.
USB_COMMON_DESCRIPTOR* USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType)
{
    auto* begin = static_cast<UCHAR*>(descriptorBuffer);
    auto* end = begin + totalLength;
    auto* position = static_cast<UCHAR*>(startPosition);
    if (position < begin) return nullptr;
    // Two bytes must remain to read the length and the type.
    while (position < end && end - position >= 2) {
        UCHAR length = position[0];
        if (length < 2 || length > end - position) return nullptr;
        if (position[1] == descriptorType) return reinterpret_cast<USB_COMMON_DESCRIPTOR*>(position);
        position += length;
    }
    return nullptr;
}

// Returns the first interface descriptor from startPosition on whose fields pass every filter; a
// filter of -1 accepts any value. The walk is bounded by wTotalLength, and after a miss the search
// resumes just past the rejected descriptor.
USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol)
{
    auto matches = [](LONG wanted, UCHAR value) { return wanted == -1 || wanted == value; };
    ULONG total = configurationDescriptor->wTotalLength;
    PVOID position = startPosition;
    while (auto* found =
               USBD_ParseDescriptors(configurationDescriptor, total, position, USB_INTERFACE_DESCRIPTOR_TYPE)) {
        // Reading the interface fields of a shorter descriptor would go past its bytes, so the
        // whole search stops here rather than skipping it.
        if (found->bLength < sizeof(USB_INTERFACE_DESCRIPTOR)) return nullptr;
        auto* interface = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(found);
        if (matches(interfaceNumber, interface->bInterfaceNumber) &&
            matches(alternateSetting, interface->bAlternateSetting) &&
            matches(interfaceClass, interface->bInterfaceClass) &&
            matches(interfaceSubClass, interface->bInterfaceSubClass) &&
            matches(interfaceProtocol, interface->bInterfaceProtocol)) {
            return interface;
        }
        position = reinterpret_cast<UCHAR*>(found) + found->bLength;
    }
    return nullptr;
}

URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList)
{
    // The select-configuration block already holds one interface entry. That entry is subtracted
    // so that each listed interface is counted once, with room for its pipes.
    std::size_t size = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    int count = 0;
    // The list ends at the first entry whose InterfaceDescriptor is null.
    for (; interfaceList[count].InterfaceDescriptor != nullptr; ++count) {
        size += GET_USBD_INTERFACE_SIZE(interfaceList[count].InterfaceDescriptor->bNumEndpoints);
    }
    // An empty list gives null, as does a size too large for the 16-bit header length.
    if (count == 0 || size > 0xFFFF) return nullptr;
    auto* urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, size));
    if (urb == nullptr) return nullptr;
    // Every field not set below, in the header and in each pipe, stays zero.
    std::memset(urb, 0, size);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;
    // Interface entries have varying lengths, so the cursor advances by each entry's Length. Each
    // list entry is pointed at its own block inside the URB.
    auto* cursor = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (int i = 0; i < count; ++i) {
        USB_INTERFACE_DESCRIPTOR* descriptor = interfaceList[i].InterfaceDescriptor;
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(cursor);
        info->Length = GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints);
        info->InterfaceNumber = descriptor->bInterfaceNumber;
        info->AlternateSetting = descriptor->bAlternateSetting;
        info->NumberOfPipes = descriptor->bNumEndpoints;
        for (ULONG pipe = 0; pipe < info->NumberOfPipes; ++pipe) {
            info->Pipes[pipe].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        interfaceList[i].Interface = info;
        cursor += info->Length;
    }
    return urb;
}
