// Sockets on POSIX systems (internal/net.hpp): the resolver's error texts and
// TCP keep-alive.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>

#include "feed.hpp"
#include "net.hpp"

namespace qw {

// EAI_SYSTEM only says that the cause is in errno, so this must run before another call can
// overwrite errno.
std::string resolver_reason(int code) {
    if (code == EAI_SYSTEM) return std::strerror(errno);
    return gai_strerror(code);
}

Status enable_keepalive(boost::asio::ip::tcp::socket& socket) {
    const int fd = socket.native_handle();
    const int on = 1;
    // TCP_KEEPIDLE and TCP_KEEPINTVL take whole seconds, and count() drops the unit, so both
    // constants must be durations in seconds.
    const int idle = static_cast<int>(KEEPALIVE_IDLE.count());
    const int interval = static_cast<int>(KEEPALIVE_INTERVAL.count());
    const int probes = KEEPALIVE_PROBES;
    // The first refusal skips the remaining calls, and options set before it stay set on the
    // socket.
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
        return Error{"cannot enable TCP keep-alive"};
    }
    return {};
}

}  // namespace qw
