// The camera through the API library.
#include "camera_session.h"

#include <cstdio>

#include "camera_library.h"
#include "driver/still_device_contract.h"
#include "user/host_directory.h"
#include "user/host_probe.h"

namespace toycam {
namespace {

// Message sink for the library; only the text is printed, and the other arguments are ignored.
void PrintMessage(void*, const char*, const char* text, uint32_t)
{
    std::fprintf(stderr, "toycam: camera: %s\n", text);
}

}  // namespace

// Installed before Init, so messages from every later library call of the session are printed; the
// destructor removes the sink again.
CameraSession::CameraSession()
{
    Camera().SetMessageSink(PrintMessage, nullptr);
}

CameraSession::~CameraSession()
{
    // Close is called on every session end, whether or not Start succeeded.
    Camera().Close();
    Camera().SetMessageSink(nullptr, nullptr);
}

bool CameraSession::StartBare()
{
    if (Camera().Init() == 1) return true;
    // The library only says that it could not open the camera; the driver host can tell why.
    std::string unclear;
    // Asks where the driver host is; when no directory is found, `unclear` says why.
    const std::string dir = devproto::HostDirectory({}, {}, unclear);
    const std::string why =
        dir.empty() ? unclear : devproto::HostStateWords(devproto::ProbeHost(dir, still_device::kName), dir);
    // When neither step yields any text, the failure is silent and the caller only sees false.
    if (!why.empty()) CameraError(why);
    return false;
}

bool CameraSession::Start(int resolution, int mode)
{
    // Start is StartBare followed by Open and DualMode; each failure says why before returning
    // false.
    if (!StartBare()) return false;
    if (Camera().Open(resolution) != 1) {
        CameraError("the camera refused to set up its picture stream");
        return false;
    }
    int32_t first = 0, second = 0;
    if (Camera().DualMode(mode, &first, &second) != 1) {
        CameraError(mode == 0 ? "the camera did not switch to PC-camera mode"
                              : "the camera did not switch to still-camera mode");
        return false;
    }
    return true;
}

int CameraError(const std::string& what)
{
    std::fprintf(stderr, "toycam: %s\n", what.c_str());
    return kExitCameraError;
}

}  // namespace toycam
