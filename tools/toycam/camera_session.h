// The camera through the API library for one toycam command: initialised, opened and switched
// to a mode; closed again at the end. The library's messages are printed as toycam's.
#pragma once

#include <string>

namespace toycam {

// Exit codes a script can rely on.
inline constexpr int kExitDone = 0;
inline constexpr int kExitCameraError = 1;
inline constexpr int kExitUsage = 2;

class CameraSession {
public:
    CameraSession();
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // Init, Open(resolution) and DualMode(mode); false (after saying why) when any fails.
    bool Start(int resolution, int mode);
    // Init only (properties and colour defaults need no stream).
    bool StartBare();
};

// Prints "toycam: <what>" on standard error; returns kExitCameraError.
int CameraError(const std::string& what);

}  // namespace toycam
