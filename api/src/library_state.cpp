// The process-wide state record: created when the library is loaded, destroyed at unload.
#include "library_state.h"

#include "device_access.h"
#include "messages.h"
#include "user/modules.h"
#include "user/thread_timer.h"

namespace zvqm {

LibraryState g_lib;

LibraryState::LibraryState()
{
    InitializeCriticalSection(&lock);
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const char*>(this), &ownModule);
    SetModuleStringTable(ownModule, &OwnStringTable());
}

LibraryState::~LibraryState()
{
    // An application that unloads us without ToyCam_Close: the watch must not run on into
    // unmapped code, and the device must not stay open.
    if (watchTimerId != 0) KillTimer(nullptr, watchTimerId);
    watchTimerId = 0;
    device.Retire();
    SetModuleStringTable(ownModule, nullptr);
    DeleteCriticalSection(&lock);
}

}  // namespace zvqm
