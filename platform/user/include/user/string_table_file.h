// The file format of message-text resource files (such as "rzvqm505.dll"), loaded as data.
//
// A UTF-8 text file, at most kMaxStringTableFileBytes long:
//   line 1:        ZVQM-STRINGS 1
//   other lines:   <number> <text>     number 0..65535 in decimal, one space, the text
//                  # ...               a comment; empty lines are skipped as well
// The text runs to the end of the line (a trailing carriage return is dropped) and is at most
// kMaxStringTableText bytes; "\n", "\t" and "\\" stand for a line break, a tab and a backslash.
// A later line with the same number replaces the earlier one. Any line that breaks these rules
// (or a control character in a text) makes the whole file invalid.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "user/module_types.h"

inline constexpr std::size_t kMaxStringTableFileBytes = 1 << 20;
inline constexpr std::size_t kMaxStringTableText = 4095;
inline constexpr std::string_view kStringTableMagic = "ZVQM-STRINGS 1";

using StringTable = std::map<UINT, std::string>;

// Parses the whole file; false (and `table` empty) when it is not a valid string table.
bool ParseStringTableFile(std::string_view bytes, StringTable& table);
