// Parser of message-text resource files.
#include "user/string_table_file.h"

#include <charconv>

namespace {

bool ParseText(std::string_view raw, std::string& text)
{
    if (raw.size() > kMaxStringTableText) return false;
    text.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '\\') {
            if (++i == raw.size()) return false;
            switch (raw[i]) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case '\\': text += '\\'; break;
            default: return false;
            }
        } else if (c < 0x20 && c != '\t') {
            return false;
        } else if (c == 0x7F) {
            return false;
        } else {
            text += static_cast<char>(c);
        }
    }
    return true;
}

// A line is a decimal number, one space, then text: "12 Ready\n" stores "Ready" plus a newline
// under 12. A repeated number overwrites the earlier text. from_chars takes no sign, so "-3 x" is
// rejected.
bool ParseLine(std::string_view line, StringTable& table)
{
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return true;
    unsigned number = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    if (error != std::errc() || end == line.data() || number > 0xFFFF) return false;
    // "7 " stores an empty text under 7, while "7" alone is rejected.
    if (end == line.data() + line.size() || *end != ' ') return false;
    std::string text;
    if (!ParseText(line.substr(static_cast<std::size_t>(end - line.data()) + 1), text)) return false;
    table[number] = std::move(text);
    return true;
}

}  // namespace

// The first line must equal kStringTableMagic once a trailing CR is removed. Empty input returns
// false because `first` stays true. Any bad line clears the table, so the caller never keeps a
// partial result. A final newline adds no empty line.
bool ParseStringTableFile(std::string_view bytes, StringTable& table)
{
    table.clear();
    if (bytes.size() > kMaxStringTableFileBytes) return false;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < bytes.size()) {
        std::size_t lineEnd = bytes.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = bytes.size();
        std::string_view line = bytes.substr(lineStart, lineEnd - lineStart);
        if (first) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line != kStringTableMagic) return false;
            first = false;
        } else if (!ParseLine(line, table)) {
            table.clear();
            return false;
        }
        lineStart = lineEnd + 1;
    }
    return !first;
}
