// The library's own message texts and their display.
#include "messages.h"

#include "build_variant.h"
#include "library_state.h"
#include "user/message_box.h"

namespace zvqm {

// Built on the first call, which the LibraryState constructor makes, and kept until the process
// ends, so the reference it registers stays valid until the destructor unregisters it.
const StringTable& OwnStringTable()
{
    static const StringTable table{
        {kMsgIoError, "I/O error! Device may be disconnected, please close AP !"},
        {kMsgOpenFailed, "Failed to open camera !"},
        {kMsgNoSuchPicture, "DSC has no such picture"},
        {kMsgClipTooLarge, "AVI size too large"},
        {kMsgInsufficientResources, "Insufficient Resources, please refer to item 1 of \"ReadMe.htm\""},
    };
    return table;
}

void ShowIoErrorMessage()
{
    // Zeroed so the message box still gets a terminated string when LookUp returns 0.
    char text[256] = {};
    g_lib.text.LookUp(kMsgIoError, text, sizeof text);
    MessageBoxA(nullptr, text, kIoErrorCaption, MB_OK | MB_ICONINFORMATION);
}

void ShowApplicationMessage(UINT number)
{
    char text[260] = {};
    g_lib.text.LookUp(number, text, sizeof text);
    AfxMessageBox(text, MB_OK);
}

}  // namespace zvqm
