// The soft controller's socket layer where Winsock and POSIX differ: the
// socket type and its constants, poll, blocking mode, close, the receive
// and send time-outs and what a timed-out call leaves behind. The server
// (server.cpp) is written once against these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace dz::controller {

#ifdef _WIN32
using socket_t = SOCKET;
using address_length_t = int;
using poll_entry = WSAPOLLFD;
constexpr socket_t kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
constexpr int kShutWrite = SD_SEND;
constexpr int kShutBoth = SD_BOTH;
#else
using socket_t = int;
using address_length_t = socklen_t;
using poll_entry = pollfd;
constexpr socket_t kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;
#endif

int poll_sockets(poll_entry* entries, size_t n, int ms);
void set_blocking(socket_t s, bool blocking);
void close_socket(socket_t s);
// Whether the last socket call of this thread failed because its time-out
// passed (or, non-blocking, because nothing was there).
bool timed_out() noexcept;
// SO_RCVTIMEO or SO_SNDTIMEO, in milliseconds (0: none).
void set_timeout(socket_t s, int option, uint32_t ms);
// Bytes received and not yet read; 0 when that cannot be told.
size_t bytes_waiting(socket_t s);
void set_recv_timeout(socket_t s, int ms);
// "127.0.0.1:54321": the address and port of a connection's peer.
std::string peer_text(socket_t s);

}  // namespace dz::controller
