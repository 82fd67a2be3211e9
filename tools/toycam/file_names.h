// Names of downloaded files from the user's pattern.
#pragma once

#include <string>

namespace toycam {

// Placeholders: %n the picture's number (1-based, three digits), %i its index (0-based), either
// with printf-style padding (%03n, %5i); %t its type ("picture" or "clip"), %w and %h its width
// and height as written; %C the extension ("png", "bmp"); %% a percent sign.
inline constexpr const char* kDefaultPattern = "picture-%n.%C";

// What a name may say about one stored item.
struct NameFields {
    int index = 0;  // 0-based
    bool clip = false;
    int width = 0;
    int height = 0;
};

// True when the pattern gives plain file names (no folder part, no unknown placeholder) that
// differ from picture to picture.
bool ValidPattern(const std::string& pattern, std::string& why);
std::string PictureFileName(const std::string& pattern, const NameFields& item, const std::string& extension);
// A clip's files: "<name without extension>-frame-NNN.png" (1-based) and "<...>.y4m".
std::string ClipFrameFileName(const std::string& clipName, int frame);
std::string ClipVideoFileName(const std::string& clipName);

}  // namespace toycam
