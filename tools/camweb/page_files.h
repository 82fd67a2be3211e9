// The page's files (HTML, script, style), built into the program so nothing is fetched elsewhere.
#pragma once

#include <string_view>

namespace camweb {

struct PageFile {
    std::string_view path;  // "/", "/camweb.js", ...
    std::string_view contentType;
    std::string_view body;
};

// The file served at `path`, or null.
const PageFile* FindPageFile(std::string_view path);

}  // namespace camweb
