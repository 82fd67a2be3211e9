// The camera as a PipeWire node: one output pw_stream of media class Video/Source and role
// Camera, driven by the arrival of camera frames. It offers the camera's sizes as I420, YUY2 and
// BGR, asks the camera to run while a consumer streams, fills each buffer from the newest frame
// and publishes the picture controls as PropInfo and Props.
#pragma once

#include <pipewire/pipewire.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera_info.h"
#include "latest_frame.h"
#include "node_params.h"

namespace campipewire {

// What the node asks of the camera. Called on the PipeWire loop thread.
class NodeRequests {
public:
    virtual ~NodeRequests() = default;
    virtual void StartCamera(const StreamChoice& choice) = 0;
    virtual void StopCamera() = 0;
    virtual void ChangeControls(const std::vector<ControlChange>& changes) = 0;
};

struct NodeIdentity {
    std::string name;         // node.name: stable for the camera
    std::string description;  // node.description: what apps show
};

// Thread-bound: created, used and destroyed on the PipeWire loop thread; its stream callbacks
// run there too (no realtime processing).
class CameraNode {
public:
    // Publishes the node; null with `error` set when PipeWire refuses the stream.
    static std::unique_ptr<CameraNode> Create(pw_core* core, const NodeIdentity& identity, const CameraInfo& info,
                                              NodeRequests& requests, LatestFrame& frames, std::string& error);
    // Removes the node.
    ~CameraNode();
    CameraNode(const CameraNode&) = delete;
    CameraNode& operator=(const CameraNode&) = delete;

    // A frame is in the slot: one graph cycle delivers it.
    void FrameArrived();
    // Republishes the whole Props object with these values.
    void ControlsApplied(const std::vector<Control>& controls);
    // Frames handed to consumers so far.
    std::uint64_t delivered() const { return delivered_; }

private:
    CameraNode(NodeRequests& requests, LatestFrame& frames, CameraInfo info)
        : requests_(requests), frames_(frames), info_(std::move(info))
    {}
    static void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void OnParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void OnProcess(void* data);
    void FormatChanged(const spa_pod* param);
    void Process();
    void UpdateWatching();
    const OfferedSize* SizeOf(int width, int height) const;

    NodeRequests& requests_;
    LatestFrame& frames_;
    CameraInfo info_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::optional<ChosenFormat> format_;
    bool streaming_ = false;
    bool watching_ = false;
    Frame frame_;
    std::uint64_t delivered_ = 0;
};

}  // namespace campipewire
