// The stream-class port: registration, the class's device object and dispatch routines,
// request issue and completion, request time-outs and master clocks.
#include "kernel/stream_class_port.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dispatcher_lock.h"
#include "kernel/dispatch_thread.h"
#include "kernel/thread_name.h"

namespace kernel {
namespace {

std::mutex g_portsMutex;
// Maps each registered driver object to its port; g_portsMutex guards it, and CompleteAnywhere
// searches it for the port owning a completed block.
std::map<DRIVER_OBJECT*, std::unique_ptr<StreamClassPort>> g_ports;
// Process-wide count of completions whose block no port recognised.
std::atomic<int> g_strayCompletions{0};

constexpr std::chrono::milliseconds kDefaultTick{1000};
// Registration points these dispatch entries of the driver object at ClassDispatch.
constexpr UCHAR kClassMajorFunctions[] = {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE,
                                          IRP_MJ_DEVICE_CONTROL};

NTSTATUS ClassDispatch(DEVICE_OBJECT* device, IRP* irp);

// A master-clock handle is the address of one of these, and StreamClassQueryMasterClockSync
// reports time since start in 100 ns units.
struct MasterClock {
    LONGLONG start;
};

struct StreamObjectStorage {
    HW_STREAM_OBJECT object{};
    // The per-stream extension is held here so it lives as long as the port's stream list.
    std::unique_ptr<std::max_align_t[]> extension;
};

}  // namespace

class StreamClassPort::Impl {
public:
    Impl(DRIVER_OBJECT* driver, const HW_INITIALIZATION_DATA& data) : driver_(driver), data_(data)
    {
        // The time-out thread starts with the port and runs until Stop sets stopping_.
        timer_ = std::thread([this] { RunTimer(); });
    }

    // Stops the timer and lets any posted time-out call finish before the port goes.
    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // Joining before deleting the device means the timer can post no further time-out calls.
        timer_.join();
        // A time-out call still running uses the device object: it stays.
        if (!WaitForDispatchIdle()) return;
        if (fdo_ != nullptr) IoDeleteDevice(fdo_);
        fdo_ = nullptr;
    }

    NTSTATUS AddDevice(DEVICE_OBJECT* pdo)
    {
        // A port has at most one class device object; a second AddDevice fails.
        if (fdo_ != nullptr) return STATUS_INVALID_DEVICE_STATE;
        NTSTATUS status = IoCreateDevice(driver_, data_.DeviceExtensionSize, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo_);
        if (!NT_SUCCESS(status)) return status;
        // One more stack location than the physical device object, so an IRP sized for this device
        // has room for the device below.
        fdo_->StackSize = static_cast<CHAR>(pdo->StackSize + 1);
        fdo_->Flags &= ~DO_DEVICE_INITIALIZING;
        config_ = {};
        config_.SizeOfThisPacket = sizeof(config_);
        config_.HwDeviceExtension = fdo_->DeviceExtension;
        config_.ClassDeviceObject = fdo_;
        config_.PhysicalDeviceObject = pdo;
        config_.RealPhysicalDeviceObject = pdo;
        return STATUS_SUCCESS;
    }

    HW_STREAM_OBJECT* NewStreamObject(ULONG streamNumber)
    {
        auto storage = std::make_unique<StreamObjectStorage>();
        if (data_.PerStreamExtensionSize > 0) {
            // Rounded up to whole std::max_align_t units and zeroed.
            storage->extension = AllocateZeroed(data_.PerStreamExtensionSize);
            storage->object.HwStreamExtension = storage->extension.get();
        }
        storage->object.SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
        storage->object.StreamNumber = streamNumber;
        // Null if no device object has been added yet.
        storage->object.HwDeviceExtension = fdo_ != nullptr ? fdo_->DeviceExtension : nullptr;
        std::lock_guard lock(mutex_);
        streams_.push_back(std::move(storage));
        // The object sits behind a unique_ptr, so the returned address stays valid when streams_
        // grows.
        return &streams_.back()->object;
    }

    HANDLE NewMasterClock()
    {
        auto clock = std::make_unique<MasterClock>(MasterClock{detail::Now100ns()});
        std::lock_guard lock(mutex_);
        clocks_.push_back(std::move(clock));
        // The clock is owned by the port; the handle stays valid until the port is destroyed.
        return clocks_.back().get();
    }

    void Send(StreamRequest& request)
    {
        {
            std::lock_guard lock(mutex_);
            // Registered before the entry runs, so a completion from inside the entry finds the
            // block.
            outstanding_[&request.srb] = &request;
        }
        HW_STREAM_REQUEST_BLOCK* srb = &request.srb;
        // Adapter requests (open and close stream included) go to the adapter entry.
        if (srb->Command >= SRB_GET_STREAM_INFO || srb->StreamObject == nullptr) {
            data_.HwReceivePacket(srb);
        } else {
            bool data = srb->Command == SRB_READ_DATA || srb->Command == SRB_WRITE_DATA;
            auto entry = data ? srb->StreamObject->ReceiveDataPacket : srb->StreamObject->ReceiveControlPacket;
            if (entry == nullptr) {
                srb->Status = STATUS_INVALID_DEVICE_STATE;
                // With no stream entry the block is completed at once as a stream request, without
                // reaching the minidriver.
                Complete(srb, true);
                return;
            }
            entry(srb);
        }
        // The time-out counter is counted only from here: the entry has set it by now.
        std::lock_guard lock(mutex_);
        // An entry that completed the block synchronously has already removed it, so only blocks
        // still pending start counting down.
        if (outstanding_.count(srb) != 0) armed_.insert(srb);
    }

    void Cancel(StreamRequest& request)
    {
        {
            std::lock_guard lock(mutex_);
            // The lock is released before the cancel routine runs because that routine may
            // complete the block, and Complete takes the same non-recursive mutex.
            if (outstanding_.count(&request.srb) == 0) return;
        }
        if (data_.HwCancelPacket != nullptr) data_.HwCancelPacket(&request.srb);
    }

    // True when the block belonged to this port.
    bool Complete(HW_STREAM_REQUEST_BLOCK* srb, bool asStream)
    {
        std::lock_guard lock(mutex_);
        auto found = outstanding_.find(srb);
        if (found != outstanding_.end()) {
            // completions_ is counted rather than set, so a request can show more than one
            // completion.
            found->second->completions_ += 1;
            found->second->asStreamRequest_ = asStream;
            outstanding_.erase(found);
            armed_.erase(srb);
            changed_.notify_all();
            return true;
        }
        // finished_ holds every request from creation until destruction, so a block completed once
        // and already removed from outstanding_ is still recognised here. Only an unknown block
        // returns false, which makes CompleteAnywhere try the next port.
        auto finished = finished_.find(srb);
        if (finished == finished_.end()) return false;
        finished->second->completions_ += 1;  // completed twice: counted, shows as a fault
        return true;
    }

    bool Wait(StreamRequest& request, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        // False when the limit passes first; Complete's notify_all wakes this waiter.
        return changed_.wait_for(lock, limit, [&] { return request.completions_ > 0; });
    }

    int Completions(const StreamRequest& request)
    {
        std::lock_guard lock(mutex_);
        return request.completions_;
    }

    bool AsStream(const StreamRequest& request)
    {
        std::lock_guard lock(mutex_);
        return request.asStreamRequest_;
    }

    void Track(StreamRequest& request)
    {
        std::lock_guard lock(mutex_);
        // Called when the request is created, before any Send.
        finished_[&request.srb] = &request;
    }

    void Forget(StreamRequest& request)
    {
        std::lock_guard lock(mutex_);
        // Called from the request's destructor so no map keeps a pointer to a destroyed request.
        outstanding_.erase(&request.srb);
        armed_.erase(&request.srb);
        finished_.erase(&request.srb);
    }

    void SetTick(std::chrono::milliseconds tick)
    {
        std::lock_guard lock(mutex_);
        tick_ = tick;
        // The timer's wait only ends early for stopping_, so a new tick takes effect after the
        // current period ends.
        changed_.notify_all();
    }

    void CountDispatch(UCHAR major)
    {
        std::lock_guard lock(mutex_);
        ++dispatchCounts_[major];
    }

    int DispatchCount(UCHAR major)
    {
        std::lock_guard lock(mutex_);
        return dispatchCounts_[major];
    }

    static std::unique_ptr<std::max_align_t[]> AllocateZeroed(ULONG bytes)
    {
        // With a 16-byte std::max_align_t, 20 bytes round up to 2 elements (32 bytes).
        std::size_t count = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        auto memory = std::make_unique<std::max_align_t[]>(count);
        std::memset(memory.get(), 0, count * sizeof(std::max_align_t));
        return memory;
    }

    DRIVER_OBJECT* driver_;
    HW_INITIALIZATION_DATA data_;
    DEVICE_OBJECT* fdo_ = nullptr;
    PORT_CONFIGURATION_INFORMATION config_{};

private:
    void RunTimer()
    {
        NameThisThread("srb-timeouts");
        std::unique_lock lock(mutex_);
        auto next = std::chrono::steady_clock::now() + tick_;
        while (!stopping_) {
            // True only when Stop has set stopping_.
            if (changed_.wait_until(lock, next, [&] { return stopping_; })) return;
            if (std::chrono::steady_clock::now() < next) continue;
            // The next deadline counts from now, so a late wake-up does not bring the following
            // tick forward.
            next = std::chrono::steady_clock::now() + tick_;
            for (HW_STREAM_REQUEST_BLOCK* srb : armed_) {
                // The minidriver may write TimeoutCounter without the port's lock, so it is read
                // and decremented atomically.
                std::atomic_ref<ULONG> counter(srb->TimeoutCounter);
                ULONG left = counter.load();
                if (left == 0) continue;
                // If the minidriver changed the counter since the load, this tick is skipped for
                // that block. The handler is posted only on the step from 1 to 0: a counter of 3
                // fires on the third tick, and a counter left at 0 never fires again.
                if (counter.compare_exchange_strong(left, left - 1) && left == 1) PostTimeout(srb);
            }
        }
    }

    // Called with the lock held.
    void PostTimeout(HW_STREAM_REQUEST_BLOCK* srb)
    {
        PHW_REQUEST_TIMEOUT_HANDLER handler = data_.HwRequestTimeoutHandler;
        if (handler == nullptr) return;
        // The call is handed to RunAtDispatchLevel, and the block is checked again under the lock
        // because it may have completed since the timer saw it. The lock is released before the
        // handler runs, since the handler may complete the block.
        RunAtDispatchLevel([this, srb, handler] {
            {
                std::lock_guard lock(mutex_);
                if (outstanding_.count(srb) == 0) return;  // completed meanwhile
            }
            handler(srb);
        });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Blocks from Send until their first completion.
    std::map<HW_STREAM_REQUEST_BLOCK*, StreamRequest*> outstanding_;
    // Only blocks in this set have their TimeoutCounter decremented.
    std::set<HW_STREAM_REQUEST_BLOCK*> armed_;                     // outstanding and handed over: time-outs count
    std::map<HW_STREAM_REQUEST_BLOCK*, StreamRequest*> finished_;  // every live request, to catch second completions
    std::vector<std::unique_ptr<StreamObjectStorage>> streams_;
    std::vector<std::unique_ptr<MasterClock>> clocks_;
    std::map<UCHAR, int> dispatchCounts_;
    std::chrono::milliseconds tick_ = kDefaultTick;
    bool stopping_ = false;
    std::thread timer_;
};

namespace {

NTSTATUS ClassDispatch(DEVICE_OBJECT* device, IRP* irp)
{
    UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    // Only counted when a port is registered for the device's driver.
    if (StreamClassPort* port = StreamClassPort::Of(device->DriverObject)) port->impl().CountDispatch(major);
    NTSTATUS status =
        (major == IRP_MJ_CREATE || major == IRP_MJ_CLOSE) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void CompleteAnywhere(HW_STREAM_REQUEST_BLOCK* srb, bool asStream)
{
    std::lock_guard lock(g_portsMutex);
    // A block does not name its port, so each port is asked in map order and the first that claims
    // it ends the search.
    for (auto& [driver, port] : g_ports) {
        if (port->impl().Complete(srb, asStream)) return;
    }
    g_strayCompletions.fetch_add(1);
}

}  // namespace

StreamRequest::StreamRequest(StreamClassPort& port, ULONG perRequestExtensionSize) : port_(port)
{
    // At least one byte, so even a zero per-request size gets an extension of its own.
    extension_ = StreamClassPort::Impl::AllocateZeroed(perRequestExtensionSize > 0 ? perRequestExtensionSize : 1);
}

StreamRequest::~StreamRequest()
{
    port_.impl().Forget(*this);
}

bool StreamRequest::Wait(std::chrono::milliseconds limit)
{
    return port_.impl().Wait(*this, limit);
}
bool StreamRequest::Completed() const
{
    return Completions() > 0;
}
int StreamRequest::Completions() const
{
    return port_.impl().Completions(*this);
}
bool StreamRequest::CompletedAsStreamRequest() const
{
    return port_.impl().AsStream(*this);
}

StreamClassPort::StreamClassPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamClassPort::~StreamClassPort()
{
    impl_->Stop();
}

StreamClassPort* StreamClassPort::Of(DRIVER_OBJECT* driverObject)
{
    std::lock_guard lock(g_portsMutex);
    auto found = g_ports.find(driverObject);
    return found != g_ports.end() ? found->second.get() : nullptr;
}

void StreamClassPort::Remove(DRIVER_OBJECT* driverObject)
{
    // The port is destroyed after g_portsMutex is released, so Stop's join and wait do not hold
    // the lock that ClassDispatch and CompleteAnywhere take.
    std::unique_ptr<StreamClassPort> port;
    {
        std::lock_guard lock(g_portsMutex);
        auto found = g_ports.find(driverObject);
        if (found == g_ports.end()) return;
        port = std::move(found->second);
        g_ports.erase(found);
    }
}

NTSTATUS StreamClassPort::AddDevice(DEVICE_OBJECT* physicalDeviceObject)
{
    return impl_->AddDevice(physicalDeviceObject);
}
DEVICE_OBJECT* StreamClassPort::ClassDeviceObject() const
{
    return impl_->fdo_;
}
PVOID StreamClassPort::DeviceExtension() const
{
    return impl_->fdo_ != nullptr ? impl_->fdo_->DeviceExtension : nullptr;
}
PORT_CONFIGURATION_INFORMATION* StreamClassPort::ConfigInfo()
{
    return &impl_->config_;
}
const HW_INITIALIZATION_DATA& StreamClassPort::InitializationData() const
{
    return impl_->data_;
}
HW_STREAM_OBJECT* StreamClassPort::NewStreamObject(ULONG streamNumber)
{
    return impl_->NewStreamObject(streamNumber);
}
HANDLE StreamClassPort::NewMasterClock()
{
    return impl_->NewMasterClock();
}

std::unique_ptr<StreamRequest> StreamClassPort::NewDeviceRequest(SRB_COMMAND command)
{
    std::unique_ptr<StreamRequest> request(new StreamRequest(*this, impl_->data_.PerRequestExtensionSize));
    request->srb.SizeOfThisPacket = sizeof(HW_STREAM_REQUEST_BLOCK);
    request->srb.Command = command;
    // Stays STATUS_PENDING until the minidriver or Send writes a status.
    request->srb.Status = STATUS_PENDING;
    request->srb.HwDeviceExtension = DeviceExtension();
    request->srb.SRBExtension = request->extension_.get();
    // Only an initialize-device request carries the port configuration.
    if (command == SRB_INITIALIZE_DEVICE) request->srb.CommandData.ConfigInfo = ConfigInfo();
    // Tracked from creation, so a completion that arrives after the first one is still counted.
    impl_->Track(*request);
    return request;
}

std::unique_ptr<StreamRequest> StreamClassPort::NewStreamRequest(HW_STREAM_OBJECT* streamObject, SRB_COMMAND command)
{
    std::unique_ptr<StreamRequest> request = NewDeviceRequest(command);
    // With a stream object set, Send routes commands below SRB_GET_STREAM_INFO to the stream's own
    // entries.
    request->srb.StreamObject = streamObject;
    return request;
}

void StreamClassPort::Send(StreamRequest& request)
{
    impl_->Send(request);
}
void StreamClassPort::Cancel(StreamRequest& request)
{
    impl_->Cancel(request);
}
void StreamClassPort::SetTimeoutTick(std::chrono::milliseconds tick)
{
    impl_->SetTick(tick);
}
int StreamClassPort::ClassDispatchCount(UCHAR majorFunction) const
{
    return impl_->DispatchCount(majorFunction);
}
int StreamClassPort::StrayCompletions() const
{
    // Counted across all ports, not per port.
    return g_strayCompletions.load();
}

}  // namespace kernel

NTSTATUS StreamClassRegisterAdapter(DRIVER_OBJECT* driverObject, PVOID, HW_INITIALIZATION_DATA* hwInitializationData)
{
    if (driverObject == nullptr || hwInitializationData == nullptr ||
        hwInitializationData->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA) ||
        hwInitializationData->HwReceivePacket == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(kernel::g_portsMutex);
    // One port per driver object; a second registration fails.
    if (kernel::g_ports.count(driverObject) != 0) return STATUS_OBJECT_NAME_COLLISION;
    auto impl = std::make_unique<kernel::StreamClassPort::Impl>(driverObject, *hwInitializationData);
    kernel::g_ports[driverObject] = std::make_unique<kernel::StreamClassPort>(std::move(impl));
    // Registration overwrites only these entries of the driver object's dispatch table.
    for (UCHAR major : kernel::kClassMajorFunctions) driverObject->MajorFunction[major] = kernel::ClassDispatch;
    return STATUS_SUCCESS;
}

void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE, PVOID, HW_STREAM_REQUEST_BLOCK* srb)
{
    // The notification type is ignored: every call is taken as a completion of an adapter request.
    kernel::CompleteAnywhere(srb, false);
}

void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE, HW_STREAM_OBJECT*,
                                   HW_STREAM_REQUEST_BLOCK* srb)
{
    // The notification type is ignored: every call is taken as a completion of a stream request.
    kernel::CompleteAnywhere(srb, true);
}

void StreamClassQueryMasterClockSync(HANDLE masterClockHandle, HW_TIME_CONTEXT* timeContext)
{
    LONGLONG now = kernel::detail::Now100ns();
    auto* clock = static_cast<kernel::MasterClock*>(masterClockHandle);
    timeContext->SystemTime = static_cast<ULONGLONG>(now);
    // A null handle reports Time 0. A clock created at 1,000,000 and queried at 1,500,000 reports
    // Time 500,000, which is 50 ms.
    timeContext->Time = clock != nullptr ? static_cast<ULONGLONG>(now - clock->start) : 0;
}
