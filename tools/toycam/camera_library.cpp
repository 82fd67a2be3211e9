// Loading the camera API library with the platform's loader.
#include "camera_library.h"

#include <dlfcn.h>

namespace toycam {
namespace {

// The one table Camera() returns; it is replaced only when LoadCameraLibrary finds every required
// export.
CameraLibrary g_library;

// dlsym gives null for a name the library lacks, so such a member is left null.
template <typename Function>
void Find(void* handle, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

// Only builds 5053 and 5052 are tried; 5052 loads "libzvqm5052.so.1".
bool LoadCameraLibrary(int build, std::string& why)
{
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
    CameraLibrary library;
    library.build = build;
    Find(handle, "ToyCam_Init", library.Init);
    Find(handle, "ToyCam_Open", library.Open);
    Find(handle, "ToyCam_Close", library.Close);
    Find(handle, "ToyCam_MaxRes", library.MaxRes);
    Find(handle, "ToyCam_DualMode", library.DualMode);
    Find(handle, "ToyCam_PC_ReadImage", library.PC_ReadImage);
    Find(handle, "ToyCam_DSC_GetPicNum", library.DSC_GetPicNum);
    Find(handle, "ToyCam_DSC_GetPicInfo", library.DSC_GetPicInfo);
    Find(handle, "ToyCam_DSC_ReadImage", library.DSC_ReadImage);
    Find(handle, "ToyCam_DSC_EraseAll", library.DSC_EraseAll);
    Find(handle, "ToyCam_DSC_QVGAtoVGA", library.DSC_QVGAtoVGA);
    Find(handle, "ToyCam_DSC_VGAtoSXGA", library.DSC_VGAtoSXGA);
    Find(handle, "ToyCam_DSC_VGAtoSVGA", library.DSC_VGAtoSVGA);
    Find(handle, "ToyCam_GetProperty", library.GetProperty);
    Find(handle, "ToyCam_SetProperty", library.SetProperty);
    Find(handle, "ToyCam_GetColorDefault", library.GetColorDefault);
    Find(handle, "ToyCam_GetFWVersion", library.GetFWVersion);
    Find(handle, "ToyCam_PC_GetResModeInfo", library.PC_GetResModeInfo);
    Find(handle, "ToyCam_PC_GetResModeNum", library.PC_GetResModeNum);
    // The message sink is looked up under its own prefix, unlike the ToyCam_ exports.
    Find(handle, "zvqm_set_message_sink", library.SetMessageSink);
    // Every build has these; a library without them is not one of ours.
    for (const void* needed :
         {reinterpret_cast<const void*>(library.Init), reinterpret_cast<const void*>(library.Open),
          reinterpret_cast<const void*>(library.Close), reinterpret_cast<const void*>(library.MaxRes),
          reinterpret_cast<const void*>(library.DualMode), reinterpret_cast<const void*>(library.PC_ReadImage),
          reinterpret_cast<const void*>(library.DSC_GetPicNum), reinterpret_cast<const void*>(library.DSC_GetPicInfo),
          reinterpret_cast<const void*>(library.DSC_ReadImage), reinterpret_cast<const void*>(library.DSC_EraseAll),
          reinterpret_cast<const void*>(library.DSC_QVGAtoVGA), reinterpret_cast<const void*>(library.DSC_VGAtoSXGA),
          reinterpret_cast<const void*>(library.GetProperty), reinterpret_cast<const void*>(library.SetProperty),
          reinterpret_cast<const void*>(library.GetColorDefault), reinterpret_cast<const void*>(library.GetFWVersion),
          reinterpret_cast<const void*>(library.SetMessageSink)}) {
        // PC_GetResModeInfo, PC_GetResModeNum and DSC_VGAtoSVGA are not required here, so their
        // callers test them for null.
        if (needed == nullptr) {
            why = file + " lacks exports every build of the camera library has";
            // On a missing export the handle is closed and g_library keeps whatever it held
            // before.
            dlclose(handle);
            return false;
        }
    }
    // The table is copied in only once every required export is present, so Camera() never sees a
    // partly filled one.
    g_library = library;
    return true;
}

const CameraLibrary& Camera()
{
    return g_library;
}

}  // namespace toycam
