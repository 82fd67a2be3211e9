// Bounded request round trips through the stream-class port.
#include "driver_host/request_runner.h"

namespace driverhost {

NTSTATUS RunRequest(kernel::StreamClassPort& port, kernel::StreamRequest& request, std::chrono::milliseconds limit,
                    const std::atomic<bool>* cancel)
{
    port.Send(request);
    if (cancel == nullptr) {
        if (request.Wait(limit)) return request.srb.Status;
    } else {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // With a cancel flag, the wait runs in 10 ms slices until the flag is set or the limit
        // passes.
        while (!cancel->load() && std::chrono::steady_clock::now() < deadline) {
            if (request.Wait(kCancelPoll)) return request.srb.Status;
        }
        // Completion may land after the last slice, so it is checked before cancelling a request
        // that has already finished.
        if (request.Completed()) return request.srb.Status;
    }
    // After the cancel the driver gets kCancelLimit to hand the request back; otherwise the result
    // is STATUS_IO_TIMEOUT and the request stays incomplete, which Abandoned reports.
    port.Cancel(request);
    if (request.Wait(kCancelLimit)) return request.srb.Status;
    return STATUS_IO_TIMEOUT;
}

bool Abandoned(const kernel::StreamRequest& request)
{
    return !request.Completed();
}

}  // namespace driverhost
