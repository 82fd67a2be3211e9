// Mail from the camera thread reaches the loop through two loop events: one for frames (the hot
// path, nothing to copy) and one for everything else, delivered in order.
#include "bridge.h"

#include "kernel/log.h"

namespace campipewire {
namespace {

using kernel::Log;
using Level = kernel::LogLevel;

}  // namespace

// Every character outside letters, digits, '.', '_' and '-' becomes '_': camera "usb 1-1" gives
// "zv_camera.usb_1-1".
std::string NodeName(const std::string& cameraName)
{
    std::string name = "zv_camera." + cameraName;
    // Node names go into target-object and command lines: keep them to safe characters.
    for (char& c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        if (!safe) c = '_';
    }
    return name;
}

Bridge::Bridge(pw_loop* loop, pw_core* core, NodeIdentity identity, std::string runtimeDir, WorkerTiming timing)
    : loop_(loop), core_(core), identity_(std::move(identity))
{
    // Both events exist before the worker starts, because the camera thread may signal them as
    // soon as it runs.
    mailEvent_ = pw_loop_add_event(loop_, &Bridge::OnMail, this);
    frameEvent_ = pw_loop_add_event(loop_, &Bridge::OnFrame, this);
    worker_ = std::make_unique<CameraWorker>(std::move(runtimeDir), *this, frames_, timing);
}

Bridge::~Bridge()
{
    // The node goes first while the worker still exists, since its destructor may call StopCamera
    // on it; the worker stops before the events are destroyed so no camera thread signals a freed
    // source.
    RemoveNode();
    worker_.reset();
    pw_loop_destroy_source(loop_, frameEvent_);
    pw_loop_destroy_source(loop_, mailEvent_);
}

void Bridge::CameraArrived(const CameraInfo& info)
{
    Post(info);
}

void Bridge::CameraGone()
{
    Post(Gone{});
}

void Bridge::ControlsApplied(const std::vector<Control>& controls)
{
    Post(controls);
}

void Bridge::FrameReady()
{
    // Nothing is queued: the frame waits in frames_, and several signals before the loop runs fold
    // into one OnFrame call.
    pw_loop_signal_event(loop_, frameEvent_);
}

void Bridge::Post(Mail mail)
{
    {
        std::lock_guard lock(mailMutex_);
        mail_.push_back(std::move(mail));
    }
    // Signalled after the lock is released, so the loop thread never waits on the camera thread's
    // lock.
    pw_loop_signal_event(loop_, mailEvent_);
}

void Bridge::OnMail(void* data, uint64_t)
{
    static_cast<Bridge*>(data)->Deliver();
}

void Bridge::OnFrame(void* data, uint64_t)
{
    auto* bridge = static_cast<Bridge*>(data);
    // A frame that comes while no node is published is ignored.
    if (bridge->node_) bridge->node_->FrameArrived();
}

void Bridge::Deliver()
{
    // Runs until the queue is empty because one wakeup may stand for several posts; the lock is
    // dropped before each mail is handled so the camera thread can keep posting.
    while (true) {
        Mail mail;
        {
            std::lock_guard lock(mailMutex_);
            if (mail_.empty()) return;
            mail = std::move(mail_.front());
            mail_.pop_front();
        }
        if (const auto* info = std::get_if<CameraInfo>(&mail)) {
            // A new arrival replaces any published node, so the camera is republished with the new
            // sizes and controls.
            RemoveNode();
            std::string error;
            node_ = CameraNode::Create(core_, identity_, *info, *this, frames_, error);
            if (node_) {
                Log(Level::Info, "node %s published", identity_.name.c_str());
            } else {
                Log(Level::Error, "%s", error.c_str());
            }
        } else if (std::holds_alternative<Gone>(mail)) {
            RemoveNode();
        } else if (node_) {
            node_->ControlsApplied(std::get<std::vector<Control>>(mail));
        }
    }
}

void Bridge::RemoveNode()
{
    if (!node_) return;
    // The removed node's count is kept so delivered() keeps growing across republishes.
    delivered_ += node_->delivered();
    node_.reset();
    Log(Level::Info, "node %s removed", identity_.name.c_str());
}

void Bridge::StartCamera(const StreamChoice& choice)
{
    worker_->Watch(choice);
}

void Bridge::StopCamera()
{
    worker_->Unwatch();
}

void Bridge::ChangeControls(const std::vector<ControlChange>& changes)
{
    worker_->ChangeControls(changes);
}

}  // namespace campipewire
