// Names of HTTP clients: forward-confirmed host names, looked up once per address and cached.
#include "webserver/HostCache.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "webserver/Text.h"

namespace web {

// Wraps the network-order address in an IPv4 socket address for getnameinfo. NI_NAMEREQD makes an
// address without a registered name fail, instead of returning its numeric form.
std::optional<std::string> SystemHostResolver::ReverseLookup(std::uint32_t addressNetworkOrder) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = addressNetworkOrder;
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host,
                      nullptr, 0, NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(host);
}

std::optional<std::uint32_t> SystemHostResolver::ForwardFirstIPv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // An empty name is refused before any lookup. A successful call that yields no list also
    // counts as no address.
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return std::nullopt;
    std::optional<std::uint32_t> first;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        // Takes the first IPv4 entry long enough to hold a sockaddr_in, copying it into a properly
        // typed object rather than reading through the generic pointer.
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in addr;
            std::memcpy(&addr, ai->ai_addr, sizeof addr);
            first = addr.sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(list);
    return first;
}

HostCache::HostCache(IHostResolver& resolver, std::size_t capacity)
    : resolver_(resolver), names_(capacity) {}

std::string HostCache::ResolveHostName(std::uint32_t address) {
    // A hit costs no lookups. This includes a dotted address cached after an earlier failed
    // confirmation.
    if (std::optional<std::string> cached = names_.Find(address)) return *cached;
    std::string result;
    if (std::optional<std::string> name = resolver_.ReverseLookup(address);
        name && !name->empty()) {
        const std::optional<std::uint32_t> back = resolver_.ForwardFirstIPv4(*name);
        // If the name's first forward address differs from the client's, the name stays
        // unconfirmed and the dotted address is used instead.
        if (back && *back == address) result = *name;
    }
    if (result.empty()) result = IPv4ToDotted(address);
    // When two threads resolve the same address at once, only the first insertion is kept.
    names_.InsertIfAbsent(address, result);
    return result;  // a racing thread keeps its own result, as the first insertion stays cached
}

}  // namespace web
