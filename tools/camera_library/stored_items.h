// What the camera says about one stored item.
#pragma once

#include <string>

namespace toycam {

struct StoredItemInfo {
    int index = 0;  // 0-based, as the library counts
    int bytes = 0;  // decoded image size
    bool clip = false;
    int width = 0;
    int height = 0;
};

// Selects item `index` in the library and describes it; false when the camera does not answer.
bool DescribeItem(int index, StoredItemInfo& info);
std::string SizeText(const StoredItemInfo& info);

}  // namespace toycam
