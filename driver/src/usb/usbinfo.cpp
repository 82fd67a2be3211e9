// USBINFO: descriptors, configuration, and the alternate setting of the video interface by policy.
#include "driver/usbinfo.h"

#include <algorithm>
#include <cstring>

#include "driver/device_extension.h"
#include "driver/property_process.h"
#include "driver/usbdev.h"

// Every entry is zero, so Load, Open and Close act on interface 0 once per entry; it is also the
// only interface that setConfiguration selects and copyInterfaceList keeps.
const UCHAR l_videoInterfaceNum[kVideoInterfaceCount] = {0};

namespace {

constexpr USHORT kDescriptorUrbBytes = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);

// Returns a zeroed URB, or nullptr when the pool has none; each caller frees it with ExFreePool on
// every path.
URB* NewDescriptorUrb()
{
    auto* urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, kDescriptorUrbBytes));
    if (urb != nullptr) std::memset(urb, 0, kDescriptorUrbBytes);
    return urb;
}

// Clears the whole URB first, so when getConfigurationDescriptor reuses one URB for several reads,
// nothing from the last request leaks into the next, such as the length the bus wrote back.
void FillDescriptorRequest(URB* urb, UCHAR type, UCHAR index, PVOID buffer, ULONG length)
{
    std::memset(urb, 0, kDescriptorUrbBytes);
    auto& request = urb->UrbControlDescriptorRequest;
    request.Hdr.Length = kDescriptorUrbBytes;
    request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    request.TransferBuffer = buffer;
    request.TransferBufferLength = length;
    request.DescriptorType = type;
    request.Index = index;
    request.LanguageId = 0;
}

}  // namespace

// The object is zeroed before its fields are set, so every pointer and count starts null or zero;
// Load's status is dropped, and success shows only in usbdev->deviceReady.
USBINFO::USBINFO(CDeviceExtension* context, USBDEV* device)
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    devExt = context;
    usbdev = device;
    Load();
}

// Deselects the configuration first, then frees the copied interface information and the
// configuration buffers that parsed points into.
USBINFO::~USBINFO()
{
    Unload();
    FreeInterfaceList();
    for (USB_CONFIGURATION_DESCRIPTOR*& descriptor : configDescriptors) {
        ExFreePool(descriptor);
        descriptor = nullptr;
    }
    numConfigs = 0;
}

// attributes stays null without a device extension or property process; the policy code then falls
// back to max-first with built-in limits.
void USBINFO::SetPointerToAttributes()
{
    CPropertyProcess* properties = devExt != nullptr ? devExt->propertyProcess : nullptr;
    attributes = properties != nullptr ? &properties->GetPointerToProperties()->alternate : nullptr;
}

// Each step needs the one before it: the device descriptor's configuration count, the buffers, the
// parsed interface 0, then the handle and interface list. The first failure returns and leaves
// deviceReady unset.
NTSTATUS USBINFO::Load()
{
    NTSTATUS status = getDeviceDescriptor();
    if (!NT_SUCCESS(status)) return status;
    status = getConfigurationDescriptor();
    if (!NT_SUCCESS(status)) return status;
    status = parseDescriptors();
    if (!NT_SUCCESS(status)) return status;
    status = setConfiguration(0);
    if (!NT_SUCCESS(status)) return status;
    for (UCHAR interfaceNumber : l_videoInterfaceNum) {
        status = selectAndSetAlternateInterface(interfaceNumber, 1);
        if (!NT_SUCCESS(status)) return status;
    }
    usbdev->deviceReady = 1;
    return STATUS_SUCCESS;
}

NTSTATUS USBINFO::getDeviceDescriptor()
{
    URB* urb = NewDescriptorUrb();
    if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    FillDescriptorRequest(urb, USB_DEVICE_DESCRIPTOR_TYPE, 0, &deviceDescriptor, sizeof(deviceDescriptor));
    NTSTATUS status = usbdev->hwCallUSBD(urb);
    if (NT_SUCCESS(status) && urb->UrbControlDescriptorRequest.TransferBufferLength < sizeof(deviceDescriptor)) {
        status = STATUS_IO_DEVICE_ERROR;
    }
    ExFreePool(urb);
    // The hardware check runs only after a full descriptor arrived, and turns an unsupported
    // device into STATUS_NOT_IMPLEMENTED.
    if (NT_SUCCESS(status) && !hwsupportedDevice()) status = STATUS_NOT_IMPLEMENTED;
    return status;
}

NTSTATUS USBINFO::getConfigurationDescriptor()
{
    URB* urb = NewDescriptorUrb();
    if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // At most kMaxConfigurations are read; a device reporting zero configurations skips the loop
    // and ends in STATUS_IO_DEVICE_ERROR below.
    int count = deviceDescriptor.bNumConfigurations < kMaxConfigurations ? deviceDescriptor.bNumConfigurations
                                                                         : kMaxConfigurations;
    NTSTATUS status = STATUS_SUCCESS;
    numConfigs = 0;
    for (int i = 0; i < count; ++i) {
        // The first read asks for kFirstConfigurationRead bytes; a larger wTotalLength, say 300,
        // replaces the buffer with one of 300 bytes and reads again, and 300 <= 300 then ends the
        // loop.
        ULONG size = kFirstConfigurationRead;
        USB_CONFIGURATION_DESCRIPTOR* buffer = nullptr;
        for (;;) {
            ExFreePool(buffer);
            buffer = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(ExAllocatePool(NonPagedPool, size));
            if (buffer == nullptr) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            std::memset(buffer, 0, size);
            FillDescriptorRequest(urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<UCHAR>(i), buffer, size);
            status = usbdev->hwCallUSBD(urb);
            if (!NT_SUCCESS(status)) break;
            const ULONG returned = urb->UrbControlDescriptorRequest.TransferBufferLength;
            // Fewer bytes than the fixed header leave wTotalLength and the interface count unread,
            // so the reply is refused.
            if (returned < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
                status = STATUS_IO_DEVICE_ERROR;
                break;
            }
            if (buffer->wTotalLength <= size) break;
            size = buffer->wTotalLength;
        }
        if (!NT_SUCCESS(status)) {
            ExFreePool(buffer);
            // Only a failure on configuration 0 is fatal; a later one ends the loop and keeps the
            // configurations already read.
            if (i == 0) {
                ExFreePool(urb);
                return status;
            }
            status = STATUS_SUCCESS;
            break;
        }
        configDescriptors[i] = buffer;
        numConfigs = i + 1;
    }
    ExFreePool(urb);
    return numConfigs > 0 ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

NTSTATUS USBINFO::parseDescriptors()
{
    std::memset(&parsed, 0, sizeof(parsed));
    // Each configuration writes into the same parsed slots, and numAlternates ends up as the count
    // of whichever interface was walked last.
    for (int c = 0; c < numConfigs; ++c) {
        USB_CONFIGURATION_DESCRIPTOR* config = configDescriptors[c];
        int i = 0;
        for (; i < kMaxInterfaces && i < config->bNumInterfaces; ++i) {
            // The -1 arguments match any class, subclass and protocol; a missing alternate 0 ends
            // this configuration's walk, and parsed.interfaces records how far it got.
            USB_INTERFACE_DESCRIPTOR* first = USBD_ParseConfigurationDescriptorEx(config, config, i, 0, -1, -1, -1);
            if (first == nullptr) break;
            parsed.interfaceDescriptor[i] = first;
            // Alternate 0's endpoint count, capped at kMaxEndpoints, bounds the endpoint walk of
            // every alternate of this interface.
            const int endpointsWanted = first->bNumEndpoints < kMaxEndpoints ? first->bNumEndpoints : kMaxEndpoints;
            for (int a = 0; a < kMaxAlternates; ++a) {
                USB_INTERFACE_DESCRIPTOR* alternate =
                    USBD_ParseConfigurationDescriptorEx(config, config, i, a, -1, -1, -1);
                if (alternate == nullptr) {
                    parsed.alternates[i] = a;
                    numAlternates = a;
                    break;
                }
                parsed.alternateDescriptor[i][a] = alternate;
                // The endpoint search starts just past this alternate's own descriptor, so each
                // endpoint found follows it in the buffer.
                PVOID position = reinterpret_cast<UCHAR*>(alternate) + alternate->bLength;
                int e = 0;
                for (; e < endpointsWanted; ++e) {
                    auto* endpoint = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(
                        USBD_ParseDescriptors(config, config->wTotalLength, position, USB_ENDPOINT_DESCRIPTOR_TYPE));
                    // A shorter one would be read past its end (the packet size, the interval).
                    if (endpoint == nullptr || endpoint->bLength < sizeof(USB_ENDPOINT_DESCRIPTOR)) break;
                    parsed.endpoint[i][a][e] = endpoint;
                    position = reinterpret_cast<UCHAR*>(endpoint) + endpoint->bLength;
                }
                parsed.endpoints[i][a] = e;
                if (a == kMaxAlternates - 1) {
                    // More alternates than recorded: the first twelve are the ones used.
                    parsed.alternates[i] = kMaxAlternates;
                    numAlternates = kMaxAlternates;
                }
            }
        }
        parsed.interfaces = i;
    }
    return STATUS_SUCCESS;
}

NTSTATUS USBINFO::setConfiguration(int index)
{
    // Only interface 0 of the chosen configuration is selected; without it, or with an index past
    // the configurations read, there is nothing to select.
    if (index >= numConfigs || parsed.interfaceDescriptor[0] == nullptr) return STATUS_IO_DEVICE_ERROR;
    USBD_INTERFACE_LIST_ENTRY list[2] = {{parsed.interfaceDescriptor[0], nullptr}, {nullptr, nullptr}};
    URB* urb = USBD_CreateConfigurationRequestEx(configDescriptors[index], list);
    if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // list[0].Interface points into the new URB, so the settings below travel in the request.
    USBD_INTERFACE_INFORMATION* information = list[0].Interface;
    information->InterfaceNumber = 0;
    information->AlternateSetting = 0;
    for (ULONG p = 0; p < information->NumberOfPipes; ++p)
        information->Pipes[p].MaximumTransferSize = kConfigureTransferSize;
    NTSTATUS status = usbdev->hwCallUSBD(urb);
    if (NT_SUCCESS(status)) {
        // The interface information lives inside the URB, so it is copied out before ExFreePool;
        // every later select-interface request needs the handle.
        copyInterfaceList(information);
        configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        selectedConfiguration = index;
    } else {
        status = STATUS_IO_DEVICE_ERROR;
    }
    ExFreePool(urb);
    return status;
}

// Keeps a one-entry copy sized by the information's own Length, so all its pipes fit. If an
// allocation fails the list stays empty, setConfiguration still succeeds, and
// setAlternateInterface then returns STATUS_IO_DEVICE_ERROR.
void USBINFO::copyInterfaceList(USBD_INTERFACE_INFORMATION* information)
{
    FreeInterfaceList();
    interfaceList = static_cast<USBINFO_INTERFACE*>(ExAllocatePool(NonPagedPool, sizeof(USBINFO_INTERFACE)));
    if (interfaceList == nullptr) return;
    interfaceList[0].descriptor = parsed.interfaceDescriptor[0];
    interfaceList[0].information =
        static_cast<USBD_INTERFACE_INFORMATION*>(ExAllocatePool(NonPagedPool, information->Length));
    if (interfaceList[0].information == nullptr) {
        FreeInterfaceList();
        return;
    }
    std::memcpy(interfaceList[0].information, information, information->Length);
    interfaceCount = 1;
}

void USBINFO::FreeInterfaceList()
{
    if (interfaceList != nullptr) {
        for (int i = 0; i < interfaceCount; ++i) ExFreePool(interfaceList[i].information);
        ExFreePool(interfaceList);
    }
    interfaceList = nullptr;
    interfaceCount = 0;
}

USBD_PIPE_INFORMATION* USBINFO::Pipe(int index) const
{
    if (interfaceCount == 0 || interfaceList == nullptr || interfaceList[0].information == nullptr) return nullptr;
    USBD_INTERFACE_INFORMATION* information = interfaceList[0].information;
    // A negative index turns into a large unsigned number and is refused; for example, -1 becomes
    // 0xFFFFFFFF.
    if (static_cast<ULONG>(index) >= information->NumberOfPipes) return nullptr;
    return &information->Pipes[index];
}

ULONG USBINFO::GetVideoISOReadEndpointBandwidth() const
{
    USBD_PIPE_INFORMATION* pipe = GetVideoISOReadEndpointPipePointer();
    return pipe != nullptr ? pipe->MaximumPacketSize : 0;
}

NTSTATUS USBINFO::Open()
{
    // Open stops at the first interface that fails, while Close below tries every entry and
    // reports only the last status.
    for (UCHAR interfaceNumber : l_videoInterfaceNum) {
        NTSTATUS status = selectAndSetAlternateInterface(interfaceNumber, 0);
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS USBINFO::Close()
{
    NTSTATUS status = STATUS_SUCCESS;
    for (UCHAR interfaceNumber : l_videoInterfaceNum) status = selectAndSetAlternateInterface(interfaceNumber, 1);
    return status;
}

NTSTATUS USBINFO::Unload()
{
    return unConfigure();
}

NTSTATUS USBINFO::selectAndSetAlternateInterface(int interfaceNumber, int useZero)
{
    // A nonzero useZero ignores the policy; no attributes, or any policy other than min-first and
    // fit-first, takes max-first.
    if (useZero) return setAlternateInterface(interfaceNumber, getMinimumAlternateLocation());
    const ULONG policy = attributes != nullptr ? attributes->policy : kPolicyMax1st;
    if (policy == kPolicyMin1st) return min1st(interfaceNumber);
    if (policy == kPolicyFit1st) return fit1st(interfaceNumber);
    return max1st(interfaceNumber);
}

ULONG USBINFO::AlternatePacketSize(int alternate) const
{
    // Reads endpoint 0 of interface 0 whatever interface is being set; the low 11 bits are the
    // size, so 0x1400 gives 1024, dropping the extra-transaction bits.
    const USB_ENDPOINT_DESCRIPTOR* endpoint = parsed.endpoint[0][alternate][0];
    return endpoint != nullptr ? (endpoint->wMaxPacketSize & 0x7FF) : 0;
}

NTSTATUS USBINFO::TryAlternates(int interfaceNumber, int first, int step, ULONG low, ULONG high)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // The walk stays within the parsed alternates and skips sizes outside low to high; the first
    // alternate accepted ends it. With none accepted, the result is STATUS_UNSUCCESSFUL if none
    // qualified, or else the last failure.
    for (int a = first; a >= 0 && a < numAlternates && a < kMaxAlternates; a += step) {
        const ULONG size = AlternatePacketSize(a);
        if (size < low || size > high) continue;
        status = setAlternateInterface(interfaceNumber, a);
        if (NT_SUCCESS(status)) break;
    }
    return status;
}

NTSTATUS USBINFO::max1st(int interfaceNumber)
{
    const tagAlternatePolicy defaults{kPolicyMax1st, 1024, 4, 1024};
    const tagAlternatePolicy& policy = attributes != nullptr ? *attributes : defaults;
    return TryAlternates(interfaceNumber, numAlternates - 1, -1, policy.minPacketSize, policy.maxPacketSize);
}

NTSTATUS USBINFO::min1st(int interfaceNumber)
{
    // selectAndSetAlternateInterface picks min-first only when attributes is set, so the limits
    // are read from there.
    return TryAlternates(interfaceNumber, 0, 1, attributes->minPacketSize, attributes->maxPacketSize);
}

NTSTATUS USBINFO::fit1st(int interfaceNumber)
{
    // A lower bound of 0 lets any alternate up to fitLimit qualify; with sizes 0, 256, 512 and
    // 1024 and a limit of 600, alternate 3 is skipped and 2 is tried first.
    return TryAlternates(interfaceNumber, numAlternates - 1, -1, 0, attributes->fitLimit);
}

NTSTATUS USBINFO::setAlternateInterface(int interfaceNumber, int alternate)
{
    // interfaceNumber indexes the stored list, which holds one entry at most, so only interface 0
    // can be set.
    if (interfaceList == nullptr || interfaceNumber >= interfaceCount ||
        interfaceList[interfaceNumber].information == nullptr) {
        return STATUS_IO_DEVICE_ERROR;
    }
    USBD_INTERFACE_INFORMATION* information = interfaceList[interfaceNumber].information;
    const USHORT held = information->Length;
    // The request carries the whole entry: after an alternate with fewer pipes its pipe count is
    // smaller than the entry, which keeps the room of the configuration's alternate 0.
    const USHORT urbBytes = static_cast<USHORT>(
        std::max<size_t>(GET_SELECT_INTERFACE_REQUEST_SIZE(information->NumberOfPipes),
                         sizeof(_URB_SELECT_INTERFACE) - sizeof(USBD_INTERFACE_INFORMATION) + held));
    auto* urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, urbBytes));
    if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(urb, 0, urbBytes);
    information->AlternateSetting = static_cast<UCHAR>(alternate);
    for (ULONG p = 0; p < information->NumberOfPipes; ++p)
        information->Pipes[p].MaximumTransferSize = kPipeTransferSize;
    urb->UrbHeader.Length = urbBytes;
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbSelectInterface.ConfigurationHandle = configurationHandle;
    std::memcpy(&urb->UrbSelectInterface.Interface, information, information->Length);
    NTSTATUS status = usbdev->hwCallUSBD(urb);
    if (NT_SUCCESS(status)) {
        const USBD_INTERFACE_INFORMATION& returned = urb->UrbSelectInterface.Interface;
        // Never more than the list entry holds.
        std::memcpy(information, &returned, returned.Length < held ? returned.Length : held);
        // Length goes back to the entry's room, so the next request is sized and copied from the
        // full entry again.
        information->Length = held;
    } else {
        status = STATUS_IO_DEVICE_ERROR;
    }
    ExFreePool(urb);
    return status;
}

NTSTATUS USBINFO::unConfigure()
{
    if (usbdev == nullptr) return STATUS_SUCCESS;
    const USHORT urbBytes = sizeof(_URB_SELECT_CONFIGURATION);
    auto* urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, urbBytes));
    // Every path returns STATUS_SUCCESS, even with no device, no URB or a failed bus call.
    if (urb == nullptr) return STATUS_SUCCESS;
    std::memset(urb, 0, urbBytes);
    urb->UrbHeader.Length = urbBytes;
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = nullptr;
    usbdev->hwCallUSBD(urb);
    ExFreePool(urb);
    return STATUS_SUCCESS;
}
