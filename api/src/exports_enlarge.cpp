// Exports that enlarge a stored picture inside the caller's buffer.
#include <cstring>

#include "build_variant.h"
#include "imagelib/picture_enlarger.h"
#include "library_state.h"
#include "zvqm5053.h"

using namespace zvqm;

extern "C" int32_t ToyCam_DSC_QVGAtoVGA(uint8_t* buffer)
{
    LibraryLock lock;
    if (kEnlargeQvga && buffer != nullptr) imagelib::EnlargeQvgaToVga(buffer);
    return 1;
}

extern "C" int32_t ToyCam_DSC_VGAtoSXGA(uint8_t* buffer)
{
    LibraryLock lock;
    if (buffer != nullptr) imagelib::EnlargeVgaToSxga(buffer);
    return 1;
}

// The 800 x 600 picture is built in the picture work buffer, which exists from the first mode
// switch on; before that nothing is touched and the result is 0.
extern "C" int32_t ToyCam_DSC_VGAtoSVGA(uint8_t* buffer)
{
    LibraryLock lock;
    static_assert(imagelib::kSvgaBytes <= kWorkBytes);
    if (g_lib.pictures.ready == 0 || buffer == nullptr) return 0;
    imagelib::LinearEnlarge(buffer, 640, 480, g_lib.pictures.work, 800, 600);
    std::memcpy(buffer, g_lib.pictures.work, imagelib::kSvgaBytes);
    return 1;
}

extern "C" int32_t ToyCam_DSC_CIFtoVGA(uint8_t*)
{
    return 0;
}

extern "C" int32_t ToyCam_DSC_SXGAtoUXGA(uint8_t*)
{
    return 0;
}
