// Host side of the stream-class port: it plays the stream class toward a registered
// minidriver, issuing adapter and stream requests and handing them back once completed.
#pragma once

#include <chrono>
#include <memory>

#include "kernel/stream_class.h"

namespace kernel {

class StreamClassPort;

// One request the port issues. The block is public: the caller fills CommandData and the
// other inputs before Send, and reads Status and outputs after completion.
class StreamRequest {
public:
    ~StreamRequest();
    StreamRequest(const StreamRequest&) = delete;
    StreamRequest& operator=(const StreamRequest&) = delete;

    HW_STREAM_REQUEST_BLOCK srb{};

    // True once the minidriver has completed it (within the bound).
    bool Wait(std::chrono::milliseconds limit);
    bool Completed() const;
    // Completion notifications received: 1 is right; 2 or more is a minidriver fault.
    int Completions() const;
    // The kind of notification that completed it.
    bool CompletedAsStreamRequest() const;

private:
    friend class StreamClassPort;
    StreamRequest(StreamClassPort& port, ULONG perRequestExtensionSize);
    StreamClassPort& port_;
    std::unique_ptr<std::max_align_t[]> extension_;
    int completions_ = 0;           // guarded by the port
    bool asStreamRequest_ = false;  // guarded by the port
};

class StreamClassPort {
public:
    // The port of a driver object after StreamClassRegisterAdapter, else null.
    static StreamClassPort* Of(DRIVER_OBJECT* driverObject);
    // Removes the port of a driver object (the class's dispatch routines stay installed).
    static void Remove(DRIVER_OBJECT* driverObject);
    ~StreamClassPort();

    // Device arrival: creates the class's device object with the minidriver's device
    // extension and the port configuration naming the physical device object.
    NTSTATUS AddDevice(DEVICE_OBJECT* physicalDeviceObject);
    DEVICE_OBJECT* ClassDeviceObject() const;
    PVOID DeviceExtension() const;
    PORT_CONFIGURATION_INFORMATION* ConfigInfo();
    const HW_INITIALIZATION_DATA& InitializationData() const;

    // A stream object for an open-stream request; the port owns it until Remove.
    HW_STREAM_OBJECT* NewStreamObject(ULONG streamNumber);
    // A master clock started now; the port owns it until Remove.
    HANDLE NewMasterClock();

    std::unique_ptr<StreamRequest> NewDeviceRequest(SRB_COMMAND command);
    std::unique_ptr<StreamRequest> NewStreamRequest(HW_STREAM_OBJECT* streamObject, SRB_COMMAND command);
    // Hands the request to the minidriver on the calling thread: adapter requests (codes
    // from 0x100, open and close stream included) to the adapter entry, stream requests to
    // the stream object's data or control entry. Outstanding until completed.
    void Send(StreamRequest& request);
    // The class's cancel: calls the minidriver's cancel entry for an outstanding request.
    void Cancel(StreamRequest& request);

    // The class counts time-out counters down once per tick (one second by default) and
    // calls the minidriver's time-out entry, at dispatch level, for a request whose counter
    // reaches 0; the counter then stays 0 unless the minidriver sets it again.
    void SetTimeoutTick(std::chrono::milliseconds tick);
    // Requests the class's own dispatch routines received, per major function.
    int ClassDispatchCount(UCHAR majorFunction) const;
    // Completions of blocks the port never issued (or already released).
    int StrayCompletions() const;

    class Impl;
    explicit StreamClassPort(std::unique_ptr<Impl> impl);  // made by StreamClassRegisterAdapter
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kernel
