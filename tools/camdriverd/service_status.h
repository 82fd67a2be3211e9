// What the driver host tells its service manager through systemd's notify protocol (the unit is
// Type=notify): READY=1 once its sockets serve, STATUS= lines with the camera and its stream,
// STOPPING=1 when it begins to stop. Nothing is sent when NOTIFY_SOCKET is not set.
#pragma once

#include <string>

namespace camdriverd {

// Thread-safe: the counts are atomic, each message is one datagram.
class ServiceStatus {
public:
    // The sockets accept connections: READY=1, with the camera ("5a56:5053 usb 1-1") in STATUS=.
    static void Ready(const std::string& camera);
    // A client's stream started or stopped running.
    static void StreamStarted();
    static void StreamStopped();
    // Shutdown begins: STOPPING=1.
    static void Stopping();
};

}  // namespace camdriverd
