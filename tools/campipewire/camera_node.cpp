// The pw_stream behind the camera node, its params and its buffers.
#include "camera_node.h"

#include <spa/buffer/meta.h>
#include <spa/param/props.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernel/log.h"

namespace campipewire {
namespace {

using kernel::Log;
using Level = kernel::LogLevel;

// One buffer holds all the params built for connect, so it must fit every size's formats and every
// control at once.
constexpr std::size_t kParamBytes = 16384;  // every EnumFormat, PropInfo and Props object at once

}  // namespace

std::unique_ptr<CameraNode> CameraNode::Create(pw_core* core, const NodeIdentity& identity, const CameraInfo& info,
                                               NodeRequests& requests, LatestFrame& frames, std::string& error)
{
    // Built with new because the constructor is private to Create.
    std::unique_ptr<CameraNode> node(new CameraNode(requests, frames, info));
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_TYPE, "Video",
                          PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, identity.name.c_str(),
                          PW_KEY_NODE_DESCRIPTION, identity.description.c_str(), nullptr);
    // On failure the node is destroyed with a null stream_, which its destructor takes as nothing
    // to tear down.
    node->stream_ = pw_stream_new(core, identity.name.c_str(), props);
    if (node->stream_ == nullptr) {
        error = std::string("PipeWire refused the stream: ") + std::strerror(errno);
        return nullptr;
    }
    // One static events table serves every node; each node passes itself as the callback data.
    static const pw_stream_events kEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &CameraNode::OnStateChanged;
        events.param_changed = &CameraNode::OnParamChanged;
        events.process = &CameraNode::OnProcess;
        return events;
    }();
    // Callbacks may fire once connected, so the listener is added before connect.
    pw_stream_add_listener(node->stream_, &node->listener_, &kEvents, node.get());

    std::vector<std::uint8_t> buffer(kParamBytes);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<uint32_t>(buffer.size()));
    std::vector<const spa_pod*> params = BuildEnumFormats(builder, node->info_.sizes);
    const std::vector<const spa_pod*> propInfo = BuildPropInfo(builder, node->info_.controls);
    params.insert(params.end(), propInfo.begin(), propInfo.end());
    params.push_back(BuildProps(builder, node->info_.controls));
    // A null entry marks a param the builder could not fit; the node is then not connected at all.
    if (std::find(params.begin(), params.end(), nullptr) != params.end()) {
        error = "the node's params do not fit their buffer";
        return nullptr;
    }
    // DRIVER makes this node drive the graph's cycles, which FrameArrived starts; MAP_BUFFERS
    // gives Process CPU-addressable buffer memory.
    const int result =
        pw_stream_connect(node->stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                          params.data(), static_cast<uint32_t>(params.size()));
    // Returning null destroys the node, whose destructor removes the listener and destroys the
    // stream.
    if (result < 0) {
        error = std::string("the node did not connect to PipeWire: ") + spa_strerror(result);
        return nullptr;
    }
    return node;
}

CameraNode::~CameraNode()
{
    // Null only when Create failed before the stream existed; then there is no listener to remove
    // and the camera was never started.
    if (stream_ == nullptr) return;
    spa_hook_remove(&listener_);
    pw_stream_destroy(stream_);
    // The listener is removed before the stream is destroyed so no callback reaches this node; a
    // camera still running is then stopped here since no later callback can stop it.
    if (watching_) requests_.StopCamera();
}

void CameraNode::OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* node = static_cast<CameraNode*>(data);
    if (state == PW_STREAM_STATE_ERROR) Log(Level::Error, "the PipeWire stream failed: %s", error ? error : "");
    // Paused, error and unconnected all count as not streaming, which stops the camera through
    // UpdateWatching.
    node->streaming_ = state == PW_STREAM_STATE_STREAMING;
    node->UpdateWatching();
}

void CameraNode::OnParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto* node = static_cast<CameraNode*>(data);
    // A null Format param means the format was cleared; FormatChanged handles that case too.
    if (id == SPA_PARAM_Format) {
        node->FormatChanged(param);
    } else if (id == SPA_PARAM_Props && param != nullptr) {
        // Changes go to the camera thread; the published Props change only when ControlsApplied
        // comes back with the applied values.
        std::vector<ControlChange> changes = ReadPropsChange(param, node->info_.controls);
        if (!changes.empty()) node->requests_.ChangeControls(changes);
    }
}

void CameraNode::OnProcess(void* data)
{
    static_cast<CameraNode*>(data)->Process();
}

const OfferedSize* CameraNode::SizeOf(int width, int height) const
{
    for (const OfferedSize& size : info_.sizes) {
        if (size.width == width && size.height == height) return &size;
    }
    return nullptr;
}

void CameraNode::FormatChanged(const spa_pod* param)
{
    // Cleared first so a null or refused format leaves the node without one, and the camera stops.
    format_.reset();
    if (param != nullptr) {
        const std::optional<ChosenFormat> chosen = ReadFormat(param);
        // A format whose size the camera does not list is refused with EINVAL instead of being
        // kept.
        if (chosen && SizeOf(chosen->width, chosen->height) != nullptr) {
            format_ = chosen;
        } else {
            pw_stream_set_error(stream_, -EINVAL, "the camera offers no such format");
        }
    }
    if (format_) {
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // The header meta asked for here is what Process fills with the sequence number and
        // timestamp.
        const spa_pod* params[] = {BuildBuffers(builder, format_->format, format_->width, format_->height),
                                   BuildHeaderMeta(builder)};
        pw_stream_update_params(stream_, params, 2);
        Log(Level::Info, "a consumer chose %s %dx%d", FormatName(format_->format), format_->width, format_->height);
    }
    UpdateWatching();
}

// The camera runs while a consumer streams with a format; pause, a cleared format or the last
// consumer leaving (which pauses the stream) stop it.
void CameraNode::UpdateWatching()
{
    // E.g. streaming with no format yet, or a format while paused, both keep the camera stopped; a
    // repeated call with no change does nothing.
    const bool watch = streaming_ && format_.has_value();
    if (watch == watching_) return;
    watching_ = watch;
    if (!watch) {
        requests_.StopCamera();
        return;
    }
    // Never null: format_ is only set after SizeOf found its size.
    const OfferedSize* size = SizeOf(format_->width, format_->height);
    requests_.StartCamera({size->width, size->height, IntervalOfRate(*size, format_->rate)});
}

void CameraNode::FrameArrived()
{
    // Frames that arrive while the camera is not meant to run start no cycle.
    if (watching_) pw_stream_trigger_process(stream_);
}

void CameraNode::Process()
{
    // With no format or no frame to take, the cycle sends no buffer.
    if (!format_ || !frames_.Take(frame_)) return;
    // A frame of another size, e.g. one from before a format change, is dropped rather than
    // written into a buffer sized for the new format.
    if (frame_.width != format_->width || frame_.height != format_->height) return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (buffer == nullptr) return;  // every buffer is with a consumer: this frame is skipped
    spa_data& data = buffer->buffer->datas[0];
    const std::size_t bytes = FrameBytes(format_->format, frame_.width, frame_.height);
    // An unmapped or too small buffer goes back with size 0, so the consumer gets no partial
    // picture.
    if (data.data == nullptr || data.maxsize < bytes) {
        data.chunk->size = 0;
        pw_stream_queue_buffer(stream_, buffer);
        return;
    }
    ConvertFrame(format_->format, frame_.bgr, frame_.width, frame_.height,
                 {static_cast<std::uint8_t*>(data.data), bytes});
    data.chunk->offset = 0;
    data.chunk->size = static_cast<uint32_t>(bytes);
    data.chunk->stride = Stride(format_->format, frame_.width);
    data.chunk->flags = 0;
    auto* header = static_cast<spa_meta_header*>(
        spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header != nullptr) {
        header->flags = 0;
        header->offset = 0;
        header->seq = static_cast<uint64_t>(frame_.pictureNumber);
        // E.g. 333333 units (33.3 ms) become 33333300 ns.
        header->pts = frame_.presentationTime * 100;  // 100-ns units to nanoseconds
        header->dts_offset = 0;
    }
    pw_stream_queue_buffer(stream_, buffer);
    // Counts only buffers that were filled and queued.
    ++delivered_;
}

void CameraNode::ControlsApplied(const std::vector<Control>& controls)
{
    // Stored so later Props builds and change lookups use the applied values.
    info_.controls = controls;
    std::uint8_t buffer[2048];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* props = BuildProps(builder, info_.controls);
    // If Props does not fit the 2048-byte buffer, the earlier Props stays published.
    if (props != nullptr) pw_stream_update_params(stream_, &props, 1);
}

}  // namespace campipewire
