// Ports below the system's ephemeral range, reserved among test processes by file locks.
#include "support/FreePort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <string>

namespace testsupport {

namespace {

constexpr int kLowest = 20000;  // clear of the ports the program and its demo use by default

// The first port the system hands out by itself (ip_local_port_range).
int EphemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > kLowest ? low : 32768;
}

bool Bindable(int type, uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);  // the servers listen on every interface
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Takes the reservation of `port` among test processes: the descriptor of the locked file (kept
// open until the process ends, which frees the lock), or -1 when another process holds it.
int Reserve(uint16_t port) {
    const std::string dir = "/tmp/pbxrec-test-ports";
    ::mkdir(dir.c_str(), 0777);
    const std::string file = dir + "/" + std::to_string(port);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

uint16_t FreePort(int type) {
    static std::mutex mu;
    static std::mt19937 random(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
    std::lock_guard lock(mu);
    const int span = EphemeralLow() - kLowest;
    const int first = static_cast<int>(random() % static_cast<unsigned>(span));
    for (int i = 0; i < span; ++i) {
        const auto port = static_cast<uint16_t>(kLowest + (first + i) % span);
        const int held = Reserve(port);
        if (held < 0) continue;
        if (Bindable(type, port)) return port;
        ::close(held);
    }
    return 0;
}

}  // namespace testsupport
