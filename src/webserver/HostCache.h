// Names of HTTP clients: forward-confirmed host names, looked up once per address and cached.
#pragma once

// Contract: ResolveHostName may be called from any thread. A client is named by its host name
// only when the reverse lookup of its address gives a name and the forward lookup of that name
// gives back the same address first; otherwise by its dotted address. Every result (failures
// included) is cached, so each address costs at most one pair of lookups while it stays cached;
// the lookups run outside the cache's lock. The cache is bounded (it starts over when full).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "webserver/BoundedMap.h"

namespace web {

// The name service, behind an interface so that tests can fake it. Must be thread-safe.
class IHostResolver {
  public:
    virtual ~IHostResolver() = default;
    // The name registered for an IPv4 address (network byte order); empty when there is none.
    virtual std::optional<std::string> ReverseLookup(std::uint32_t addressNetworkOrder) = 0;
    // The first IPv4 address (network byte order) of a name; empty when there is none.
    virtual std::optional<std::uint32_t> ForwardFirstIPv4(const std::string& name) = 0;
};

// The system's name service (getnameinfo / getaddrinfo; both block, both are thread-safe).
class SystemHostResolver final : public IHostResolver {
  public:
    std::optional<std::string> ReverseLookup(std::uint32_t addressNetworkOrder) override;
    std::optional<std::uint32_t> ForwardFirstIPv4(const std::string& name) override;
};

class HostCache {
  public:
    static constexpr std::size_t kDefaultCapacity = 4096;

    // `resolver` must outlive the cache.
    explicit HostCache(IHostResolver& resolver, std::size_t capacity = kDefaultCapacity);

    // The client's name: the confirmed host name or the dotted address.
    std::string ResolveHostName(std::uint32_t addressNetworkOrder);
    std::size_t Size() const { return names_.Size(); }

  private:
    IHostResolver& resolver_;
    BoundedMap<std::uint32_t, std::string> names_;
};

}  // namespace web
