// Why a client cannot reach the camera through the driver host, found out after the fact and said
// in words a person understands: no host, a busy host, a host that does not serve this user, or a
// camera another program holds.
#pragma once

#include <string>

namespace devproto {

enum class HostState {
    Serving,      // the host serves this user (the device, when asked about, could be opened)
    Missing,      // no host serves the directory
    Busy,         // the host serves as many connections as it allows (of this user, or in all)
    NotAllowed,   // the host does not serve this user
    DeviceInUse,  // another program holds the device (or streams live video, so it is not offered)
    Silent,       // the host does not answer
};

// Asks the host whose directory (devproto::HostDirectory) is runtimeDir through its capture socket; with `device` (a device name such as
// "ZVTandemoPAS202") also opens that device once and closes it again at once.
HostState ProbeHost(const std::string& runtimeDir, const char* device = nullptr);

// A sentence for the person at the camera; empty for Serving.
std::string HostStateWords(HostState state, const std::string& runtimeDir);

}  // namespace devproto
