// Who may use a device socket: the driver host's own user, root, or a member of the socket's group.
#pragma once

#include <sys/types.h>

#include <string>

namespace camdriverd {

struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The connected peer's credentials; false when the system does not tell.
bool PeerOf(int fd, Peer& peer);
// True when the peer may use a socket of group `socketGroup`: its uid is this process's
// effective uid or root, or its primary or a supplementary group is the socket's.
bool PeerAllowed(int fd, const Peer& peer, gid_t socketGroup);

}  // namespace camdriverd
