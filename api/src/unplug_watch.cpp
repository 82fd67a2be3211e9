// The unplug watch.
#include "unplug_watch.h"

#include "library_state.h"
#include "messages.h"
#include "user/registry_calls.h"

namespace zvqm {

// Timer callback that checks whether the driver has set the connect value to the gone marker and,
// if so, marks the library disconnected and retires the device.
void UnplugWatch(HWND, UINT, UINT_PTR, DWORD)
{
    // A tick that finds another still inside returns at once; the counter is lowered again on
    // every path that raised it.
    if (g_lib.watchBusy.load() > 0) return;
    ++g_lib.watchBusy;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, still_device::kClientKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        BYTE data[4] = {};
        DWORD size = sizeof data;
        DWORD type = 0;
        // Only the first byte of the value is compared with the gone marker; a failed open, a
        // failed read or any other value leaves the state alone.
        if (RegQueryValueExA(key, still_device::kConnectValueName, nullptr, &type, data, &size) == ERROR_SUCCESS &&
            data[0] == still_device::kConnectGone) {
            const DWORD zero = still_device::kConnectAcknowledged;
            // The acknowledgement is written before retiring, so later ticks no longer match the
            // gone marker and the device is retired only once.
            RegSetValueExA(key, still_device::kConnectValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                           sizeof zero);
            g_lib.connected = 0;
            if (g_lib.device.Retire()) ShowIoErrorMessage();
        }
        RegCloseKey(key);
    }
    --g_lib.watchBusy;
}

}  // namespace zvqm
