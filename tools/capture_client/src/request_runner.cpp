// Bounded request round trips through the stream-class port.
#include "capture_client/request_runner.h"

namespace capture {

NTSTATUS RunRequest(kernel::StreamClassPort& port, kernel::StreamRequest& request, std::chrono::milliseconds limit)
{
    port.Send(request);
    if (request.Wait(limit)) return request.srb.Status;
    port.Cancel(request);
    if (request.Wait(kCancelLimit)) return request.srb.Status;
    return STATUS_IO_TIMEOUT;
}

bool Abandoned(const kernel::StreamRequest& request)
{
    return !request.Completed();
}

}  // namespace capture
