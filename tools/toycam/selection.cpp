// Selections of stored items.
#include "selection.h"

#include <algorithm>

namespace toycam {
namespace {

// The camera counts its items in 16 bits.
constexpr int kHighestNumber = 65535;

bool ParseNumber(const std::string& text, int& value)
{
    // At most five digits keeps the value at 99999 or below, so it cannot overflow before the
    // range check. "0", "65536", signs and spaces are all rejected.
    if (text.empty() || text.size() > 5) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= kHighestNumber;
}

}  // namespace

bool ParseSelection(const std::string& text, std::vector<Span>& spans, std::string& why)
{
    spans.clear();
    if (text == "all") {
        // "all" becomes the open span from 1 to the last item, the same as "1-".
        spans.push_back({1, 0});
        return true;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // With no comma left, substr with npos takes the rest of the text.
        const std::string piece = text.substr(start, comma == std::string::npos ? comma : comma - start);
        const std::size_t dash = piece.find('-');
        Span span;
        bool ok = false;
        if (dash == std::string::npos) {
            ok = ParseNumber(piece, span.first);
            span.last = span.first;
        } else {
            // "5-" leaves last at 0, an open end. "-3" fails on its empty first part, and "1-2-3"
            // fails because "2-3" is not a number.
            ok = ParseNumber(piece.substr(0, dash), span.first) &&
                 (dash + 1 == piece.size() || ParseNumber(piece.substr(dash + 1), span.last));
        }
        if (!ok) {
            why = piece.empty() ? "the selection \"" + text + "\" has an empty part"
                                : "\"" + piece + "\" is not a picture number (1, 2, ...) or span (1-3, 5-)";
            return false;
        }
        // An open span (last 0) never runs backwards.
        if (span.last != 0 && span.last < span.first) {
            why = "the span " + piece + " runs backwards (write " + std::to_string(span.last) + "-" +
                  std::to_string(span.first) + ")";
            return false;
        }
        spans.push_back(span);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool ResolveSelection(const std::vector<Span>& spans, int count, std::vector<int>& indices, std::string& why)
{
    indices.clear();
    // On a camera holding nothing, "all" selects nothing instead of failing on picture 1.
    const bool all = spans.size() == 1 && spans[0].first == 1 && spans[0].last == 0;
    for (const Span& span : spans) {
        const int last = span.last == 0 ? count : span.last;
        // With count 4, "3-6" fails naming 6 and "6-" fails naming 6. With count 4 and "all",
        // first 1 and last 4 both pass.
        const int beyond = span.first > count && !all ? span.first : last > count ? last : 0;
        if (beyond != 0) {
            why = "there is no picture " + std::to_string(beyond) + ": the camera holds " + std::to_string(count);
            return false;
        }
        for (int number = span.first; number <= last; ++number) indices.push_back(number - 1);
    }
    // Overlapping spans such as "1-3,2" give indices 0,1,2, each once.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return true;
}

}  // namespace toycam
