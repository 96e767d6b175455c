// The system's socket and resolver interface (BSD sockets, or Winsock 2 with
// ws2tcpip.h), included here alone; what differs between the two is in one
// source per system (net_posix.cpp, net_windows.cpp): the resolver's error
// texts and TCP keep-alive (enable_keepalive, feed.hpp). On Windows, Asio
// starts Winsock before the program's own code runs (a static object in its
// headers), which every source of the module includes through feed.hpp.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <string>

namespace qw {

// The reason getaddrinfo gave for failing with `code`.
std::string resolver_reason(int code);

}  // namespace qw
