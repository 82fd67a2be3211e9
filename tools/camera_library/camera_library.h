// The camera API library toycam and camweb work through, loaded at run time so that either build
// can be chosen: libzvqm5053 (the current one) or libzvqm5052 (the earlier one, fewer exports).
#pragma once

#include <string>

#include "zvqm5053.h"

namespace toycam {

// The exports toycam calls. Those the earlier build lacks are null there.
struct CameraLibrary {
    int build = 0;  // 5053 or 5052
    decltype(&ToyCam_Init) Init = nullptr;
    decltype(&ToyCam_Open) Open = nullptr;
    decltype(&ToyCam_Close) Close = nullptr;
    decltype(&ToyCam_MaxRes) MaxRes = nullptr;
    decltype(&ToyCam_DualMode) DualMode = nullptr;
    decltype(&ToyCam_PC_ReadImage) PC_ReadImage = nullptr;
    decltype(&ToyCam_DSC_GetPicNum) DSC_GetPicNum = nullptr;
    decltype(&ToyCam_DSC_GetPicInfo) DSC_GetPicInfo = nullptr;
    decltype(&ToyCam_DSC_ReadImage) DSC_ReadImage = nullptr;
    decltype(&ToyCam_DSC_EraseAll) DSC_EraseAll = nullptr;
    decltype(&ToyCam_DSC_QVGAtoVGA) DSC_QVGAtoVGA = nullptr;
    decltype(&ToyCam_DSC_VGAtoSXGA) DSC_VGAtoSXGA = nullptr;
    decltype(&ToyCam_DSC_VGAtoSVGA) DSC_VGAtoSVGA = nullptr;
    decltype(&ToyCam_GetProperty) GetProperty = nullptr;
    decltype(&ToyCam_SetProperty) SetProperty = nullptr;
    decltype(&ToyCam_GetColorDefault) GetColorDefault = nullptr;
    decltype(&ToyCam_GetFWVersion) GetFWVersion = nullptr;
    decltype(&ToyCam_PC_GetResModeInfo) PC_GetResModeInfo = nullptr;
    decltype(&ToyCam_PC_GetResModeNum) PC_GetResModeNum = nullptr;
    decltype(&zvqm_set_message_sink) SetMessageSink = nullptr;

    // The earlier build's QVGAtoVGA leaves the picture as it is: it enlarges nothing.
    bool EnlargesQvga() const { return DSC_QVGAtoVGA != nullptr && build != 5052; }
};

// Loads libzvqm<build>.so.1 (5053 or 5052) once for the program; false with the reason.
bool LoadCameraLibrary(int build, std::string& why);
// The loaded library; only after LoadCameraLibrary succeeded.
const CameraLibrary& Camera();

}  // namespace toycam
