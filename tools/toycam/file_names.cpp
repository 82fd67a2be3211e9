// Names of downloaded files.
#include "file_names.h"

#include <cstdio>

namespace toycam {
namespace {

std::string Stem(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Expand(const std::string& pattern, int index, const std::string& extension)
{
    std::string name;
    char number[16];
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            name += pattern[i];
            continue;
        }
        switch (pattern[++i]) {
        case 'n': std::snprintf(number, sizeof number, "%03d", index + 1), name += number; break;
        case 'i': name += std::to_string(index); break;
        case 'C': name += extension; break;
        case '%': name += '%'; break;
        default: name += '%', name += pattern[i]; break;
        }
    }
    return name;
}

}  // namespace

bool ValidPattern(const std::string& pattern, std::string& why)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '/') {
            why = "the name pattern may not contain '/' (use --folder)";
            return false;
        }
        if (pattern[i] == '%') {
            if (i + 1 == pattern.size() || std::string("niC%").find(pattern[i + 1]) == std::string::npos) {
                why = "unknown placeholder in the name pattern (use %n, %i, %C or %%)";
                return false;
            }
            ++i;
        }
    }
    if (pattern.find("%n") == std::string::npos && pattern.find("%i") == std::string::npos) {
        why = "the name pattern needs %n or %i, so that every picture gets a name of its own";
        return false;
    }
    const std::string sample = Expand(pattern, 0, "png");
    if (sample.empty() || sample == "." || sample == ".." || sample[0] == '.') {
        why = "the name pattern gives hidden or empty file names";
        return false;
    }
    return true;
}

std::string PictureFileName(const std::string& pattern, int index, const std::string& extension)
{
    return Expand(pattern, index, extension);
}

std::string ClipFrameFileName(const std::string& clipName, int frame)
{
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-frame-%03d.png", frame + 1);
    return Stem(clipName) + suffix;
}

std::string ClipVideoFileName(const std::string& clipName)
{
    return Stem(clipName) + ".y4m";
}

}  // namespace toycam
