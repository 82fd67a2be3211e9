// Loading the camera API library with the platform's loader.
#include "camera_library.h"

#include <dlfcn.h>

namespace toycam {
namespace {

// The one loaded library, set only after every required export was found; until then its pointers
// stay null and its build is 0.
CameraLibrary g_library;

// Every build has the exports marked `required`; a missing one is named in `missing`.
template <typename Function>
void Find(void* handle, const char* name, Function& function, std::string& missing, bool required = true)
{
    // dlsym gives null for an absent symbol, so an optional export the build lacks simply stays
    // null.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    // Missing names are joined with ", ", e.g. two gone give "ToyCam_Open, ToyCam_Close", and all
    // of them are reported at once.
    if (required && function == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
}

}  // namespace

bool LoadCameraLibrary(int build, std::string& why)
{
    // Only the two known builds are accepted; any other number fails before anything is loaded.
    if (build != 5053 && build != 5052) {
        why = "there is no camera library " + std::to_string(build) + " (5053 or 5052)";
        return false;
    }
    const std::string file = "libzvqm" + std::to_string(build) + ".so.1";
    // Kept for the whole program: the library's unplug watch runs until it is closed.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        why = "cannot load " + file + ": " + (error != nullptr ? error : "unknown error");
        return false;
    }
    // Filled locally and copied into g_library only on success, so a failed load leaves an earlier
    // loaded library in place.
    CameraLibrary library;
    library.build = build;
    std::string missing;
    Find(handle, "ToyCam_Init", library.Init, missing);
    Find(handle, "ToyCam_Open", library.Open, missing);
    Find(handle, "ToyCam_Close", library.Close, missing);
    Find(handle, "ToyCam_MaxRes", library.MaxRes, missing);
    Find(handle, "ToyCam_DualMode", library.DualMode, missing);
    Find(handle, "ToyCam_PC_ReadImage", library.PC_ReadImage, missing);
    Find(handle, "ToyCam_DSC_GetPicNum", library.DSC_GetPicNum, missing);
    Find(handle, "ToyCam_DSC_GetPicInfo", library.DSC_GetPicInfo, missing);
    Find(handle, "ToyCam_DSC_ReadImage", library.DSC_ReadImage, missing);
    Find(handle, "ToyCam_DSC_EraseAll", library.DSC_EraseAll, missing);
    Find(handle, "ToyCam_DSC_QVGAtoVGA", library.DSC_QVGAtoVGA, missing);
    Find(handle, "ToyCam_DSC_VGAtoSXGA", library.DSC_VGAtoSXGA, missing);
    // One of the three optional exports, with the two resolution-mode ones below; a null here does
    // not refuse the library.
    Find(handle, "ToyCam_DSC_VGAtoSVGA", library.DSC_VGAtoSVGA, missing, false);
    Find(handle, "ToyCam_GetProperty", library.GetProperty, missing);
    Find(handle, "ToyCam_SetProperty", library.SetProperty, missing);
    Find(handle, "ToyCam_GetColorDefault", library.GetColorDefault, missing);
    Find(handle, "ToyCam_GetFWVersion", library.GetFWVersion, missing);
    Find(handle, "ToyCam_PC_GetResModeInfo", library.PC_GetResModeInfo, missing, false);
    Find(handle, "ToyCam_PC_GetResModeNum", library.PC_GetResModeNum, missing, false);
    Find(handle, "zvqm_set_message_sink", library.SetMessageSink, missing);
    if (!missing.empty()) {
        why = file + " is not a camera library: it lacks " + missing;
        // The handle is closed because none of its pointers are kept.
        dlclose(handle);
        return false;
    }
    g_library = library;
    return true;
}

// Before a successful load this is the empty library, whose function pointers are all null.
const CameraLibrary& Camera()
{
    return g_library;
}

}  // namespace toycam
