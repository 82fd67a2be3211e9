// Still-camera command packets.
#include "still_command.h"

#include "device_access.h"

namespace zvqm {

bool SendStillCommand(BYTE code, unsigned pictureNumber, bool checkEcho, CommandReply& reply)
{
    // The picture number goes low byte first: 0x0102 gives bytes 0x02, 0x01, and bits above 16 are
    // dropped.
    BYTE packet[still_device::kCommandPacketBytes] = {
        code, static_cast<BYTE>(pictureNumber & 0xFF), static_cast<BYTE>((pictureNumber >> 8) & 0xFF), 0, 0, 0};
    reply.fill(0);
    DWORD returned = 0;
    Control(still_ioctl::kComBufferWrite, packet, sizeof packet, reply.data(), static_cast<DWORD>(reply.size()),
            &returned);
    // The reply is zero-filled first; a reply of any length other than 6 bytes counts as failure,
    // whatever it holds.
    if (returned != reply.size()) return false;
    return !checkEcho || reply[0] == camera_command::Echo(code);
}

}  // namespace zvqm
