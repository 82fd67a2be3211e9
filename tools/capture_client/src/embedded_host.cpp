// The simulated camera and the driver hosted over it in this process.
#include "capture_client/embedded_host.h"

#include <algorithm>

#include "capture_client/thread_cpu.h"

namespace capture {
namespace {

// The threads that exist now and did not in `before`.
std::vector<pid_t> NewThreads(const std::vector<pid_t>& before)
{
    // Compares against the earlier snapshot by kernel thread id; the cost grows with the product
    // of the two thread counts.
    std::vector<pid_t> started;
    for (pid_t id : ThreadIds()) {
        if (std::find(before.begin(), before.end(), id) == before.end()) started.push_back(id);
    }
    return started;
}

}  // namespace

std::shared_ptr<kernel::SimUsbBackend> MakeSimulatedCamera(const HostOptions& options)
{
    auto backend = std::make_shared<kernel::SimUsbBackend>(options.camera);
    // Each configured fault probability is set on the camera after it is built, before the driver
    // can reach it.
    for (const FaultRate& rate : options.faults) backend->camera().setFaultRate(rate.fault, rate.probability);
    return backend;
}

std::unique_ptr<EmbeddedHost> EmbeddedHost::Start(const HostOptions& options, std::string& error)
{
    std::unique_ptr<EmbeddedHost> host(new EmbeddedHost);
    // The snapshots taken around each step attribute new threads to the camera or to the path that
    // reaches it, so their CPU time can be measured apart from the driver's.
    const std::vector<pid_t> before = ThreadIds();
    host->backend_ = MakeSimulatedCamera(options);
    host->cameraThreads_ = NewThreads(before);
    std::shared_ptr<kernel::UsbDeviceBackend> device = host->backend_;
    if (options.reachCamera) {
        const std::vector<pid_t> withCamera = ThreadIds();
        // reachCamera may put another path in front of the simulated camera. On failure it sets
        // `error` and Start returns null.
        device = options.reachCamera(*host->backend_, error);
        if (!device) return nullptr;
        host->pathThreads_ = NewThreads(withCamera);
    }
    // The driver host runs over whichever device was chosen, the simulated camera directly or the
    // path in front of it.
    host->driver_ = driverhost::DriverHost::Start({options.registryPath}, std::move(device), error);
    if (!host->driver_) return nullptr;
    host->link_ = std::make_unique<EmbeddedLink>(*host->driver_);
    return host;
}

EmbeddedHost::~EmbeddedHost() = default;

}  // namespace capture
