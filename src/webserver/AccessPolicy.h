// The one place that decides whether a client may fetch from the HTTP voice-file server.
#pragma once

#include <cstdint>
#include <string_view>

namespace web {

// Asked once per request, after the request has been read and before its path is mapped; a
// refusal answers 403. Called from every connection thread at once: implementations must be
// thread-safe and quick (no network waits).
class IHttpAccessPolicy {
  public:
    virtual ~IHttpAccessPolicy() = default;
    // clientAddress: IPv4 in network byte order; path: the decoded request path.
    virtual bool MayFetch(std::uint32_t clientAddress, std::string_view path) const = 0;
};

// Today's rule: every peer may fetch. The client query service will replace it with one that
// knows which addresses have logged in.
class AllowEveryPeer final : public IHttpAccessPolicy {
  public:
    bool MayFetch(std::uint32_t, std::string_view) const override { return true; }
};

}  // namespace web
