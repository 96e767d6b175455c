// Sockets on Windows (internal/net.hpp): the resolver's error texts and TCP
// keep-alive.
#include "feed.hpp"
#include "net.hpp"

// After Winsock's header (net.hpp), whose types it uses.
#include <mstcpip.h>

namespace qw {
namespace {

// The number of keep-alive probes (ws2ipdef.h of the Windows SDK, Windows 10
// 1703 and later); MinGW-w64's headers do not name it yet.
constexpr int KEEPALIVE_PROBES_OPTION = 16;

}  // namespace

std::string resolver_reason(int code) { return gai_strerrorA(code); }

// SIO_KEEPALIVE_VALS sets the idle time and the interval (and turns
// keep-alive on); the number of probes is the system's (ten) unless it takes
// the number too (Windows 10 1703 and later), which makes the timings those
// of the other systems. Wine takes the first alone.
Status enable_keepalive(boost::asio::ip::tcp::socket& socket) {
    const SOCKET handle = socket.native_handle();
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(KEEPALIVE_IDLE).count());
    settings.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(KEEPALIVE_INTERVAL).count());
    DWORD returned = 0;
    const int set =
        WSAIoctl(handle, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
    if (set != 0) return Error{"cannot enable TCP keep-alive"};
    const DWORD probes = KEEPALIVE_PROBES;
    setsockopt(handle, IPPROTO_TCP, KEEPALIVE_PROBES_OPTION, reinterpret_cast<const char*>(&probes), sizeof probes);
    return {};
}

}  // namespace qw
