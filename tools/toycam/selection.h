// Which stored items `toycam get` fetches: "all", or numbers and spans as `toycam list` shows
// them, separated by commas ("1-3,7", "5-").
#pragma once

#include <string>
#include <vector>

namespace toycam {

struct Span {
    int first = 1;  // 1-based
    int last = 0;   // 1-based, inclusive; 0: to the last stored item
};

// Reads the text alone (before the camera is asked); false with `why` for a malformed, empty or
// backward span.
bool ParseSelection(const std::string& text, std::vector<Span>& spans, std::string& why);

// The 0-based indices the spans select on a camera holding `count` items, ascending and each
// once; false with `why` naming a number the camera does not hold.
bool ResolveSelection(const std::vector<Span>& spans, int count, std::vector<int>& indices, std::string& why);

}  // namespace toycam
