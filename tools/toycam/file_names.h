// Names of downloaded files from the user's pattern.
#pragma once

#include <string>

namespace toycam {

// Placeholders: %n the picture's number (1-based, three digits), %i its index (0-based),
// %C the extension ("png", "bmp"), %% a percent sign.
inline constexpr const char* kDefaultPattern = "picture-%n.%C";

// True when the pattern gives plain file names (no folder part, no other placeholder).
bool ValidPattern(const std::string& pattern, std::string& why);
std::string PictureFileName(const std::string& pattern, int index, const std::string& extension);
// A clip's files: "<name without extension>-frame-NNN.png" (1-based) and "<...>.y4m".
std::string ClipFrameFileName(const std::string& clipName, int frame);
std::string ClipVideoFileName(const std::string& clipName);

}  // namespace toycam
