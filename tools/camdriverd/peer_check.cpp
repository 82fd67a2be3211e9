// Peer credentials (SO_PEERCRED) and supplementary groups (SO_PEERGROUPS) of a connection.
#include "peer_check.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace camdriverd {

bool PeerOf(int fd, Peer& peer)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return false;
    peer = {credentials.pid, credentials.uid, credentials.gid};
    return true;
}

bool PeerAllowed(int fd, const Peer& peer, gid_t socketGroup)
{
    if (peer.uid == geteuid() || peer.uid == 0 || peer.gid == socketGroup) return true;
    // The supplementary groups the peer had when it connected; none known means none allowed.
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            return std::find(groups.begin(), groups.end(), socketGroup) != groups.end();
        }
        if (errno != ERANGE) return false;
        groups.resize(size / sizeof(gid_t) + 1);
    }
    return false;
}

}  // namespace camdriverd
