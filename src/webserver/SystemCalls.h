// The system calls a request makes on its way through the server, made straight instead of
// through the C library's wrappers. In a threaded process each of those wrappers marks its call
// as a cancellation point (two atomic operations around every call, some 1 % of a kept-alive
// request's time), and no thread of this server is ever cancelled. Same arguments, results and
// errno as the wrappers.
// Sanitizer builds keep the wrappers: the sanitizers watch buffers and descriptors through them;
// so do 32-bit builds (whose file offsets go to the system in two halves), and a call the
// system only has in another form (poll and epoll_wait on some processors) keeps its wrapper.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__LP64__)
#define PBXREC_WRAPPED_SYSTEM_CALLS 1
#else
#define PBXREC_WRAPPED_SYSTEM_CALLS 0
#endif

namespace web::sys {

inline ssize_t Recv(int fd, void* buffer, std::size_t size, int flags) {
#if PBXREC_WRAPPED_SYSTEM_CALLS
    return ::recv(fd, buffer, size, flags);
#else
    return ::syscall(SYS_recvfrom, fd, buffer, size, flags, nullptr, nullptr);
#endif
}

inline ssize_t SendMsg(int fd, const msghdr* message, int flags) {
#if PBXREC_WRAPPED_SYSTEM_CALLS
    return ::sendmsg(fd, message, flags);
#else
    return ::syscall(SYS_sendmsg, fd, message, flags);
#endif
}

inline int Accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
#if PBXREC_WRAPPED_SYSTEM_CALLS
    return ::accept4(fd, address, length, flags);
#else
    return static_cast<int>(::syscall(SYS_accept4, fd, address, length, flags));
#endif
}

inline ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) {
#if PBXREC_WRAPPED_SYSTEM_CALLS
    return ::pread(fd, buffer, size, offset);
#else
    return ::syscall(SYS_pread64, fd, buffer, size, offset);
#endif
}

inline ssize_t Pwrite(int fd, const void* data, std::size_t length, off_t offset) {
#if PBXREC_WRAPPED_SYSTEM_CALLS
    return ::pwrite(fd, data, length, offset);
#else
    return ::syscall(SYS_pwrite64, fd, data, length, offset);
#endif
}

inline int Close(int fd) {
#if PBXREC_WRAPPED_SYSTEM_CALLS
    return ::close(fd);
#else
    return static_cast<int>(::syscall(SYS_close, fd));
#endif
}

inline int EpollWait(int epollFd, epoll_event* events, int most, int timeoutMs) {
#if PBXREC_WRAPPED_SYSTEM_CALLS || !defined(SYS_epoll_wait)
    return ::epoll_wait(epollFd, events, most, timeoutMs);
#else
    return static_cast<int>(::syscall(SYS_epoll_wait, epollFd, events, most, timeoutMs));
#endif
}

inline int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
#if PBXREC_WRAPPED_SYSTEM_CALLS || !defined(SYS_poll)
    return ::poll(fds, count, timeoutMs);
#else
    return static_cast<int>(::syscall(SYS_poll, fds, count, timeoutMs));
#endif
}

}  // namespace web::sys

#undef PBXREC_WRAPPED_SYSTEM_CALLS
