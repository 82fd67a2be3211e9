// The look-at demosaic: colours come from the right filter sites, linear light gets the display curve.
#include "simple_demosaic.h"

#include <gtest/gtest.h>

namespace {

TEST(SimpleDemosaic, EachColourComesFromItsFilterSites)
{
    camera::Mosaic m(8, 6);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            const camera::BayerColour c = camera::bayerColour(x, y);
            m.at(x, y) = c == camera::BayerColour::Red ? 255 : c == camera::BayerColour::Green ? 0 : 1;
        }
    const auto rgb = camsnap::demosaic(m);
    ASSERT_EQ(rgb.size(), 8u * 6 * 3);
    for (std::size_t p = 0; p < rgb.size(); p += 3) {
        EXPECT_EQ(rgb[p], 255) << "red everywhere";
        EXPECT_EQ(rgb[p + 1], 0);
        EXPECT_EQ(rgb[p + 2], 13) << "linear 1/255 is sRGB 13";
    }
}

}  // namespace
