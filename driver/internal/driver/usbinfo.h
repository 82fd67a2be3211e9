// The camera's USB descriptors, its configuration and the alternate setting of the video interface.
#pragma once

#include "kernel/pool.h"
#include "kernel/usb.h"

class CDeviceExtension;
class USBDEV;

// These caps size the descriptor tables: configDescriptors gets kMaxConfigurations slots, and the
// arrays of USBINFO_PARSED hold at most 3 interfaces, 12 alternate settings per interface and 6
// endpoints per alternate setting.
constexpr int kMaxConfigurations = 1;
constexpr int kMaxInterfaces = 3;
constexpr int kMaxAlternates = 12;
constexpr int kMaxEndpoints = 6;
constexpr ULONG kFirstConfigurationRead = 256;
// This is 307328 bytes, which is 116 bytes more than kMaxFrameBytes (307212) of the frame ring.
constexpr ULONG kPipeTransferSize = 307328;  // 0x4B080
constexpr ULONG kConfigureTransferSize = 4096;
constexpr int kVideoInterfaceCount = 1;
// kVideoInterfaceCount is 1, so this table has a single entry.
extern const UCHAR l_videoInterfaceNum[kVideoInterfaceCount];

// Pipe indexes of the video interface.
constexpr int kPipeVideoIso = 0;
// Each Get...EndpointPipePointer accessor passes one of these indexes to Pipe. Renumbering a
// constant changes which pipe that accessor returns.
constexpr int kPipeBulkIn = 1;
constexpr int kPipeInterrupt = 2;
constexpr int kPipeAudioIso = 3;
constexpr int kPipeBulkOut = 4;

// Alternate-setting policies.
constexpr ULONG kPolicyMax1st = 0;
constexpr ULONG kPolicyMin1st = 1;
constexpr ULONG kPolicyFit1st = 2;

// The alternate-setting fields of the shared property record.
struct tagAlternatePolicy {
    ULONG policy;
    ULONG maxPacketSize;
    ULONG minPacketSize;
    ULONG fitLimit;
};

struct USBINFO_INTERFACE {
    USB_INTERFACE_DESCRIPTOR* descriptor;
    USBD_INTERFACE_INFORMATION* information;  // pool copy, as last returned by the bus
};

// Descriptor pointers indexed by interface, then alternate setting, then endpoint, with a count
// array beside each level. Each array's bounds are the kMax limits above.
struct USBINFO_PARSED {
    int interfaces;
    USB_INTERFACE_DESCRIPTOR* interfaceDescriptor[kMaxInterfaces];
    int alternates[kMaxInterfaces];
    USB_INTERFACE_DESCRIPTOR* alternateDescriptor[kMaxInterfaces][kMaxAlternates];
    int endpoints[kMaxInterfaces][kMaxAlternates];
    USB_ENDPOINT_DESCRIPTOR* endpoint[kMaxInterfaces][kMaxAlternates][kMaxEndpoints];
};

class USBINFO {
public:
    KERNEL_POOL_OBJECT

    USBINFO(CDeviceExtension* devExt, USBDEV* usbdev);
    ~USBINFO();

    NTSTATUS Load();
    NTSTATUS Open();
    NTSTATUS Close();
    NTSTATUS Unload();
    void SetPointerToAttributes();
    // Returns 1 whatever the descriptors hold, so every device passes this check.
    int hwsupportedDevice() const { return 1; }

    // Each accessor returns only what Pipe yields for its fixed index.
    USBD_PIPE_INFORMATION* GetVideoISOReadEndpointPipePointer() const { return Pipe(kPipeVideoIso); }
    USBD_PIPE_INFORMATION* GetBulkReadEndpointPipePointer() const { return Pipe(kPipeBulkIn); }
    USBD_PIPE_INFORMATION* GetInterruptReadEndpointPipePointer() const { return Pipe(kPipeInterrupt); }
    USBD_PIPE_INFORMATION* GetAudioISOReadEndpointPipePointer() const { return Pipe(kPipeAudioIso); }
    USBD_PIPE_INFORMATION* GetBulkWriteEndpointPipePointer() const { return Pipe(kPipeBulkOut); }
    ULONG GetVideoISOReadEndpointBandwidth() const;

    NTSTATUS getDeviceDescriptor();
    NTSTATUS getConfigurationDescriptor();
    NTSTATUS parseDescriptors();
    NTSTATUS setConfiguration(int index);
    NTSTATUS selectAndSetAlternateInterface(int interfaceNumber, int useZero);
    NTSTATUS setAlternateInterface(int interfaceNumber, int alternate);
    NTSTATUS unConfigure();
    // Always returns 0, independent of the parsed alternate settings.
    int getMinimumAlternateLocation() const { return 0; }

    CDeviceExtension* devExt;
    USBDEV* usbdev;
    // Holds one slot, since kMaxConfigurations is 1.
    USB_CONFIGURATION_DESCRIPTOR* configDescriptors[kMaxConfigurations];
    int numConfigs;
    int interfaceCount;
    // Holds interfaceCount entries; each entry's information is the pool copy noted on
    // USBINFO_INTERFACE.
    USBINFO_INTERFACE* interfaceList;
    int selectedConfiguration;
    tagAlternatePolicy* attributes;
    USBD_CONFIGURATION_HANDLE configurationHandle;
    int numAlternates;
    USBINFO_PARSED parsed;
    USB_DEVICE_DESCRIPTOR deviceDescriptor;

private:
    USBD_PIPE_INFORMATION* Pipe(int index) const;
    ULONG AlternatePacketSize(int alternate) const;
    NTSTATUS max1st(int interfaceNumber);
    NTSTATUS min1st(int interfaceNumber);
    NTSTATUS fit1st(int interfaceNumber);
    NTSTATUS TryAlternates(int interfaceNumber, int first, int step, ULONG low, ULONG high);
    void copyInterfaceList(USBD_INTERFACE_INFORMATION* information);
    void FreeInterfaceList();
};
