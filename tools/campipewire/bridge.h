// The bridge between the camera thread and the PipeWire loop: it publishes the camera node when
// the camera is found, removes it when the camera goes, and carries frames, start and stop
// requests and control changes between the two sides.
#pragma once

#include <pipewire/pipewire.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "camera_node.h"
#include "camera_worker.h"
#include "latest_frame.h"

namespace campipewire {

// The node name of a camera: stable for the driver host's camera, never per run.
std::string NodeName(const std::string& cameraName);

// Thread contract: constructed, destroyed and driven on the PipeWire loop thread; the
// CameraEvents functions come from the camera thread and only post to `mail_` (under
// `mailMutex_`) and wake the loop.
class Bridge final : public CameraEvents, public NodeRequests {
public:
    Bridge(pw_loop* loop, pw_core* core, NodeIdentity identity, std::string runtimeDir, WorkerTiming timing = {});
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Loop thread: whether the node is published, and frames it delivered.
    bool published() const { return node_ != nullptr; }
    std::uint64_t delivered() const { return delivered_ + (node_ ? node_->delivered() : 0); }

    // CameraEvents (camera thread).
    void CameraArrived(const CameraInfo& info) override;
    void CameraGone() override;
    void FrameReady() override;
    void ControlsApplied(const std::vector<Control>& controls) override;

    // NodeRequests (loop thread).
    void StartCamera(const StreamChoice& choice) override;
    void StopCamera() override;
    void ChangeControls(const std::vector<ControlChange>& changes) override;

private:
    struct Gone {};
    using Mail = std::variant<CameraInfo, Gone, std::vector<Control>>;
    static void OnMail(void* data, uint64_t count);
    static void OnFrame(void* data, uint64_t count);
    void Post(Mail mail);
    void Deliver();
    void RemoveNode();

    pw_loop* loop_;
    pw_core* core_;
    const NodeIdentity identity_;
    LatestFrame frames_;
    spa_source* mailEvent_ = nullptr;
    spa_source* frameEvent_ = nullptr;
    std::mutex mailMutex_;
    std::deque<Mail> mail_;  // guarded by mailMutex_
    std::unique_ptr<CameraNode> node_;
    std::uint64_t delivered_ = 0;           // by nodes already removed
    std::unique_ptr<CameraWorker> worker_;  // started last, stopped first
};

}  // namespace campipewire
