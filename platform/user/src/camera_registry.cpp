// What of the host's registry store its clients may use.
#include "user/camera_registry.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace devproto {
namespace {

// The registry's REG_DWORD type number, the only type IsDword accepts.
constexpr std::uint32_t kRegDword = 4;

// Folds only ASCII 'A'-'Z'; other bytes must match exactly, and so must the lengths, so "Connect"
// matches "CONNECT" but not "Connect ".
bool SameName(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// True only for "MACHINE\" followed by exactly `key`, both compared without case; the size check
// refuses a bare "MACHINE\" (with "machine\x" and key "X" it holds).
bool IsStored(std::string_view storedKey, const char* key)
{
    constexpr std::string_view kRoot = "MACHINE\\";
    return storedKey.size() > kRoot.size() && SameName(storedKey.substr(0, kRoot.size()), kRoot) &&
           SameName(storedKey.substr(kRoot.size()), key);
}

// "V001", "E001"-"E006", "C001"-"C023", "D001"-"D006": what the library reads from the colour key.
bool IsColourValue(std::string_view name)
{
    // The second character must be '0' and the last two digits, so "C1", "C100" and "C1x0" are
    // refused here.
    if (name.size() != 4 || name[1] != '0' || name[2] < '0' || name[2] > '9' || name[3] < '0' || name[3] > '9')
        return false;
    // "C023" gives 23 (allowed), "C024" gives 24 and "E000" gives 0 (both refused).
    const int number = (name[2] - '0') * 10 + (name[3] - '0');
    switch (name[0]) {
    case 'V': return number == 1;
    case 'E':
    case 'D': return number >= 1 && number <= 6;
    case 'C': return number >= 1 && number <= 23;
    default: return false;
    }
}

// A 4-byte value of that type equal to `value`, read in host byte order; memcpy avoids an
// unaligned read.
bool IsDword(std::uint32_t type, std::span<const std::uint8_t> data, std::uint32_t value)
{
    std::uint32_t stored = 0;
    if (type != kRegDword || data.size() != sizeof stored) return false;
    std::memcpy(&stored, data.data(), sizeof stored);
    return stored == value;
}

}  // namespace

bool CameraRegistryAllows(RegistryAccess access, std::string_view storedKey, std::string_view name, std::uint32_t type,
                          std::span<const std::uint8_t> data)
{
    const bool cameraKey = IsStored(storedKey, still_device::kClientKey);
    const bool colourKey = IsStored(storedKey, still_device::kClientColourKey);
    switch (access) {
    case RegistryAccess::CreateKey:
    // Either client key may be created or tested; the value name plays no part.
    case RegistryAccess::KeyExists: return cameraKey || colourKey;
    case RegistryAccess::Read:
        // The camera key exposes only its connect value; the colour key only the names
        // IsColourValue accepts.
        return (cameraKey && SameName(name, still_device::kConnectValueName)) || (colourKey && IsColourValue(name));
    case RegistryAccess::Write:
        // Writes go only to the camera key, and only as two exact name and DWORD pairs; any other
        // data under those names is refused.
        return cameraKey && ((SameName(name, still_device::kOpenRequestValueName) &&
                              IsDword(type, data, still_device::kOpenRequest)) ||
                             (SameName(name, still_device::kConnectValueName) &&
                              IsDword(type, data, still_device::kConnectAcknowledged)));
    }
    // Reached only for an access value outside the enumerators.
    return false;
}

}  // namespace devproto
