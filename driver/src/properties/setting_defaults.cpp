// Driver-wide setting defaults read from the "\COLOR" key once per device start, and the colour default table.
#include "driver/setting_defaults.h"

#include "driver/still_device_contract.h"
#include "kernel/pool.h"
#include "registry/rtl_registry.h"

// Each global holds its compiled default until ReadKeyParameter_Default overwrites it from the
// key, and the property ranges in property_sets.cpp point at several of them.
LONG CompressionQuality = 50;
LONG Saturation = 1600;
LONG Hue = 0;
LONG Sharpness = 200;
LONG Gamma = 650;
LONG Flicker = 60;
LONG Brightness = 120;
LONG Contrast = 1000;
LONG Exposure = 50;
LONG Mirror = 0;
LONG Flip = 0;
LONG NightMode = 0;
// When a stream loads night mode 1, loadSw copies this pair over Brightness and Contrast.
LONG SecondBrightness = 120;
LONG SecondContrast = 1000;
LONG ExpandImageMode = 0;
LONG WhiteBalance = 50;
// This pair records the key's brightness and contrast after a successful read has been
// range-checked.
LONG FirstBrightness = 120;
LONG FirstContrast = 1000;
// Nonzero once the key has been read; only ReleaseColorObject_Default clears it, so the next
// device start reads the key again.
ULONG g_bReadKeyDefault = 0;
// Holds the colour default table from InitializeColorObject_Default; the table is freed and
// rebuilt on each call and freed in ReleaseColorObject_Default.
LONG* ColorDefaultObject = nullptr;

namespace {

// "V001" to "E008" are required, "U001" to "U013" optional, then the terminating entry.
constexpr int kQueryEntries = 17;

// Quality values that take the first of the two sharpness values.
bool UsesFirstSharpness(LONG quality)
{
    // For example, quality 3 takes "C020", while quality 2 or 50 takes "C021".
    return quality == 0 || quality == 1 || quality == 3;
}

}  // namespace

void ReadKeyParameter_Default()
{
    // The flag is set before the allocation, so when the allocation fails the call returns with
    // nothing read, no colour table built, and the flag still set.
    if (g_bReadKeyDefault) return;
    g_bReadKeyDefault = 1;
    auto* table = static_cast<RTL_QUERY_REGISTRY_TABLE*>(
        ExAllocatePool(NonPagedPool, sizeof(RTL_QUERY_REGISTRY_TABLE) * kQueryEntries));
    if (table == nullptr) return;
    // Both sharpness values land in locals; only once "V001" has been read can the right one go
    // into Sharpness.
    LONG firstSharpness = 0;
    LONG secondSharpness = 0;
    struct Entry {
        const char* name;
        LONG* destination;
        bool required;
    };
    // One entry fewer than the table: the last table slot stays zeroed and ends the query.
    const Entry entries[kQueryEntries - 1] = {
        {"V001", &CompressionQuality, true},
        {"C015", &Saturation, true},
        {"C016", &Hue, true},
        {"C020", &firstSharpness, true},
        {"C021", &secondSharpness, true},
        {"C022", &Gamma, true},
        {"E008", &Flicker, true},
        {"U001", &Brightness, false},
        {"U002", &Contrast, false},
        {"U003", &Exposure, false},
        {"U005", &Mirror, false},
        {"U006", &Flip, false},
        {"U010", &NightMode, false},
        {"U011", &SecondBrightness, false},
        {"U012", &SecondContrast, false},
        {"U013", &ExpandImageMode, false},
    };
    for (int i = 0; i < kQueryEntries; ++i) table[i] = RTL_QUERY_REGISTRY_TABLE{};
    for (int i = 0; i < kQueryEntries - 1; ++i) {
        // DIRECT writes each value straight into its destination. REQUIRED fails the whole query
        // when a "V", "C" or "E" value is missing, while a missing "U" value leaves its global
        // untouched.
        table[i].Flags = RTL_QUERY_REGISTRY_DIRECT | (entries[i].required ? RTL_QUERY_REGISTRY_REQUIRED : 0);
        table[i].Name = entries[i].name;
        table[i].EntryContext = entries[i].destination;
        table[i].DefaultType = REG_NONE;
    }
    // The failure path resets only the six globals backed by required values; the optional ones
    // keep whatever they held.
    if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, still_device::kDriverColourKey, table))) {
        Hue = 0;
        Saturation = 1600;
        Sharpness = 200;
        Gamma = 650;
        CompressionQuality = 50;
        Flicker = 60;
    } else {
        // The choice is made after the query, because "V001" must already be in
        // CompressionQuality.
        Sharpness = UsesFirstSharpness(CompressionQuality) ? firstSharpness : secondSharpness;
        // "E008" is the exposure time unit, twice the mains frequency.
        Flicker = Flicker / 2;
        // The range check runs after halving, so a stored 100 becomes 50 and passes, while 110
        // becomes 55, is not a multiple of 10 from 50, and is reset to 60.
        KeepSettingDefaultsInRange();
        FirstBrightness = Brightness;
        FirstContrast = Contrast;
    }
    // Built on both the success and failure paths, from the globals as they now stand.
    InitializeColorObject_Default();
    ExFreePool(table);
}

// Lays out a byte count, then nine minimum, maximum, current triples: brightness, contrast, hue,
// saturation, sharpness, gamma, white balance, flicker and exposure.
void InitializeColorObject_Default()
{
    ExFreePool(ColorDefaultObject);
    ColorDefaultObject = static_cast<LONG*>(ExAllocatePool(NonPagedPool, still_device::kColorDefaultBytes));
    // When the allocation fails, ColorDefaultObject stays null and no table exists.
    if (ColorDefaultObject == nullptr) return;
    const LONG values[1 + 3 * still_device::kColorDefaultSettings] = {
        static_cast<LONG>(still_device::kColorDefaultBytes),
        0,
        240,
        Brightness,
        1000,
        1500,
        Contrast,
        0,
        360,
        Hue,
        0,
        1999,
        Saturation,
        0,
        999,
        Sharpness,
        500,
        1000,
        Gamma,
        0,
        100,
        WhiteBalance,
        50,
        60,
        Flicker,
        0,
        100,
        Exposure,
    };
    // Ties the initializer's size to the allocation, so the copy below fills exactly the allocated
    // bytes.
    static_assert(sizeof(values) == still_device::kColorDefaultBytes);
    for (int i = 0; i < 1 + 3 * still_device::kColorDefaultSettings; ++i) ColorDefaultObject[i] = values[i];
}

void ReleaseColorObject_Default()
{
    // Clearing both the pointer and the flag lets the next ReadKeyParameter_Default read the key
    // and build a fresh table.
    ExFreePool(ColorDefaultObject);
    ColorDefaultObject = nullptr;
    g_bReadKeyDefault = 0;
}
