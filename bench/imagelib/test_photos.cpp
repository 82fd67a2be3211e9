// The photograph list of the benchmarks and the image-quality program.
#include "test_photos.h"

#include <cstdlib>

namespace imagelib::bench {

// The environment variable wins whenever it is set; otherwise the path compiled into the build is
// used.
std::string PhotoRoot()
{
    if (const char* root = std::getenv("CAMDEV_IMAGE_CACHE")) return root;
    return CAMDEV_IMAGE_CACHE_DEFAULT;
}

const std::vector<PhotoSource>& QualityPhotos()
{
    // The list is built once, on the first call, and every later call returns that same list.
    static const std::vector<PhotoSource> photos = [] {
        std::vector<PhotoSource> list;
        const std::string skimage = "/usr/lib/python3/dist-packages/skimage/data/";
        for (const char* name : {"astronaut", "chelsea", "coffee", "motorcycle_left"})
            list.push_back({name, skimage + name + ".png", 1});
        for (const char* name : {"Autumn", "BytheWater", "ColdRipple", "ColorfulCups", "DarkestHour", "EveningGlow",
                                 "FallenLeaf", "Grey", "Kite", "OneStandsOut", "Path", "summer_1am"})
            list.push_back({name, std::string("/usr/share/wallpapers/") + name + "/contents/images/2560x1600.jpg", 4});
        return list;
    }();
    return photos;
}

RgbImage LoadVgaFrame()
{
    // Half scale of a 2560 x 1600 photograph: 1280 x 800, of which the centre is taken.
    const RgbImage photo =
        LoadPhoto(PhotoRoot() + "/usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg", 2);
    // If the photo is missing or comes out smaller than 640 x 480, the result is an empty image
    // rather than a partial crop.
    return photo.width < 640 || photo.height < 480 ? RgbImage{} : CropCentre(photo, 640, 480);
}

}  // namespace imagelib::bench
