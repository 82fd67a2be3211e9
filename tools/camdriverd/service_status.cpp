// sd_notify messages of the driver host.
#include "service_status.h"

#include <systemd/sd-daemon.h>

#include <atomic>
#include <mutex>

namespace camdriverd {
namespace {

std::mutex g_mutex;
std::string g_camera;  // guarded by g_mutex
std::atomic<int> g_streams{0};

void SendStatus(const char* state)
{
    std::string camera;
    {
        std::lock_guard lock(g_mutex);
        camera = g_camera;
    }
    const int streams = g_streams.load();
    const std::string message = std::string(state) + "STATUS=camera " + camera + "; " +
                                (streams == 0 ? std::string("no stream") : std::to_string(streams) + " streaming");
    // Unset NOTIFY_SOCKET (not under systemd) makes this do nothing; a failure is not the host's to mend.
    sd_notify(0, message.c_str());
}

}  // namespace

void ServiceStatus::Ready(const std::string& camera)
{
    {
        std::lock_guard lock(g_mutex);
        g_camera = camera;
    }
    SendStatus("READY=1\n");
}

void ServiceStatus::StreamStarted()
{
    ++g_streams;
    SendStatus("");
}

void ServiceStatus::StreamStopped()
{
    --g_streams;
    SendStatus("");
}

void ServiceStatus::Stopping()
{
    sd_notify(0, "STOPPING=1\nSTATUS=stopping");
}

}  // namespace camdriverd
