// Names of downloaded files.
#include "file_names.h"

#include <cstdio>

namespace toycam {
namespace {

// Widest padding a number placeholder takes (%0NNn): wider names help nobody.
constexpr int kWidestPadding = 20;

std::string Stem(const std::string& name)
{
    // Only the last dot is cut, so "clip-004.png" becomes "clip-004". A name without a dot, or
    // whose only dot is its first character such as ".png", is kept whole, so the stem is never
    // empty.
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Padded(int value, bool zeros, int width)
{
    char text[48];
    // For example, value 7 with width 3 gives "007" with zeros and "  7" without. Width 0 gives
    // the plain number.
    std::snprintf(text, sizeof text, zeros ? "%0*d" : "%*d", width, value);
    return text;
}

// One placeholder at pattern[at] (just after '%'): its letter, padding and length. False when
// it is not one toycam knows.
struct Placeholder {
    char letter = 0;
    bool zeros = false;
    int width = 0;  // 0: no padding given
    std::size_t length = 0;
};

bool ReadPlaceholder(const std::string& pattern, std::size_t at, Placeholder& out)
{
    std::size_t i = at;
    out = {};
    // A leading '0' is the zero-padding flag. The digits after it are the width.
    if (i < pattern.size() && pattern[i] == '0') out.zeros = true, ++i;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
        out.width = out.width * 10 + (pattern[i] - '0');
        // A width above kWidestPadding makes the whole placeholder unknown, so "%021n" is refused
        // by ValidPattern.
        if (out.width > kWidestPadding) return false;
        ++i;
    }
    if (i == pattern.size()) return false;
    out.letter = pattern[i];
    out.length = i + 1 - at;
    const bool padded = out.zeros || out.width > 0;
    // "%0n" is refused because a zero flag needs a width.
    if (out.zeros && out.width == 0) return false;
    if (out.letter == 'n' || out.letter == 'i') return true;
    // Padding is accepted only on %n and %i, so "%5t" is refused. %% is accepted and gives a
    // percent sign.
    return !padded && std::string("twhC%").find(out.letter) != std::string::npos;
}

std::string Expand(const std::string& pattern, const NameFields& item, const std::string& extension)
{
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        Placeholder p;
        // Text that is not a known placeholder is copied one character at a time. Only
        // ValidPattern turns it into an error.
        if (pattern[i] != '%' || !ReadPlaceholder(pattern, i + 1, p)) {
            name += pattern[i];
            continue;
        }
        i += p.length;
        switch (p.letter) {
        case 'n':
            // A bare %n pads to three digits with zeros, so index 0 gives "001". "%5n" gives "
            // 1".
            name += p.width > 0 ? Padded(item.index + 1, p.zeros, p.width) : Padded(item.index + 1, true, 3);
            break;
        // A bare %i is the unpadded 0-based index, so index 0 gives "0".
        case 'i': name += Padded(item.index, p.zeros, p.width); break;
        case 't': name += item.clip ? "clip" : "picture"; break;
        case 'w': name += std::to_string(item.width); break;
        case 'h': name += std::to_string(item.height); break;
        case 'C': name += extension; break;
        default: name += '%'; break;
        }
    }
    return name;
}

}  // namespace

bool ValidPattern(const std::string& pattern, std::string& why)
{
    bool numbered = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Any slash is refused, so every name stays inside --folder.
        if (pattern[i] == '/') {
            why = "the name pattern may not contain '/' (use --folder)";
            return false;
        }
        if (pattern[i] != '%') continue;
        Placeholder p;
        if (!ReadPlaceholder(pattern, i + 1, p)) {
            const std::size_t end = pattern.find_first_not_of("0123456789", i + 1);
            // The message quotes from '%' through the first non-digit. For example, "x%03q.png"
            // quotes "%03q".
            why = "unknown placeholder \"" + pattern.substr(i, end == std::string::npos ? end : end - i + 1) +
                  "\" in the name pattern (use %n, %i, %03n, %t, %w, %h, %C or %%)";
            return false;
        }
        numbered = numbered || p.letter == 'n' || p.letter == 'i';
        i += p.length;
    }
    if (!numbered) {
        why = "the name pattern needs %n or %i, so that every picture gets a name of its own";
        return false;
    }
    // A sample name is built from index 0, all-zero fields and "png". The default pattern gives
    // "picture-001.png", while ".%n" gives ".001" and is refused as hidden.
    const std::string sample = Expand(pattern, {}, "png");
    if (sample.empty() || sample == "." || sample == ".." || sample[0] == '.') {
        why = "the name pattern gives hidden or empty file names";
        return false;
    }
    return true;
}

std::string PictureFileName(const std::string& pattern, const NameFields& item, const std::string& extension)
{
    return Expand(pattern, item, extension);
}

std::string ClipFrameFileName(const std::string& clipName, int frame)
{
    char suffix[32];
    // The frame number goes in 0-based and comes out 1-based. Frame 0 of "clip-004.png" becomes
    // "clip-004-frame-001.png".
    std::snprintf(suffix, sizeof suffix, "-frame-%03d.png", frame + 1);
    return Stem(clipName) + suffix;
}

std::string ClipVideoFileName(const std::string& clipName)
{
    return Stem(clipName) + ".y4m";
}

}  // namespace toycam
