// Forward-confirmed client names with a fake name service, and the bounded cache beneath them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <map>
#include <mutex>
#include <thread>

#include "webserver/HostCache.h"

using namespace web;

namespace {

std::uint32_t Ip(const char* dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

class FakeResolver : public IHostResolver {
  public:
    std::map<std::uint32_t, std::string> reverse;
    std::map<std::string, std::uint32_t> forward;
    std::atomic<int> reverseCalls{0}, forwardCalls{0};
    std::barrier<>* meet = nullptr;  // when set, every reverse lookup waits for the others

    std::optional<std::string> ReverseLookup(std::uint32_t address) override {
        ++reverseCalls;
        if (meet) meet->arrive_and_wait();
        std::lock_guard lock(mutex_);
        const auto it = reverse.find(address);
        if (it == reverse.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::uint32_t> ForwardFirstIPv4(const std::string& name) override {
        ++forwardCalls;
        std::lock_guard lock(mutex_);
        const auto it = forward.find(name);
        if (it == forward.end()) return std::nullopt;
        return it->second;
    }

  private:
    std::mutex mutex_;
};

}  // namespace

TEST(HostCache, ConfirmationTable) {
    FakeResolver dns;
    dns.reverse[Ip("192.0.2.10")] = "pc1.example";
    dns.forward["pc1.example"] = Ip("192.0.2.10");
    dns.reverse[Ip("192.0.2.11")] = "liar.example";      // claims a name...
    dns.forward["liar.example"] = Ip("198.51.100.7");    // ...that points elsewhere
    dns.reverse[Ip("192.0.2.12")] = "dangling.example";  // no forward entry
    HostCache cache(dns);
    struct Row {
        const char* address;
        const char* name;
    } rows[] = {
        {"192.0.2.10", "pc1.example"},
        {"192.0.2.11", "192.0.2.11"},
        {"192.0.2.12", "192.0.2.12"},
        {"192.0.2.13", "192.0.2.13"},  // no reverse entry
    };
    for (const Row& r : rows) EXPECT_EQ(cache.ResolveHostName(Ip(r.address)), r.name) << r.address;
    EXPECT_EQ(dns.reverseCalls, 4);
    EXPECT_EQ(dns.forwardCalls, 3);
    // Every result, failures included, is cached: no second lookup during the run.
    for (const Row& r : rows) EXPECT_EQ(cache.ResolveHostName(Ip(r.address)), r.name) << r.address;
    EXPECT_EQ(dns.reverseCalls, 4);
    EXPECT_EQ(dns.forwardCalls, 3);
    EXPECT_EQ(cache.Size(), 4u);
}

TEST(HostCache, TwoThreadsResolvingTheSameNewAddressBothAnswer) {
    FakeResolver dns;
    dns.reverse[Ip("192.0.2.10")] = "pc1.example";
    dns.forward["pc1.example"] = Ip("192.0.2.10");
    std::barrier<> meet(2);
    dns.meet = &meet;  // both are inside the lookup at the same time
    HostCache cache(dns);
    std::string a, b;
    std::thread t1([&] { a = cache.ResolveHostName(Ip("192.0.2.10")); });
    std::thread t2([&] { b = cache.ResolveHostName(Ip("192.0.2.10")); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, "pc1.example");
    EXPECT_EQ(b, "pc1.example");
    EXPECT_EQ(dns.reverseCalls, 2);
    EXPECT_EQ(cache.Size(), 1u);
}

TEST(HostCache, AFullCacheStartsOverInsteadOfGrowing) {
    FakeResolver dns;
    HostCache cache(dns, 3);
    for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) cache.ResolveHostName(Ip(a));
    EXPECT_EQ(cache.Size(), 3u);
    EXPECT_EQ(cache.ResolveHostName(Ip("10.0.0.4")), "10.0.0.4");
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.ResolveHostName(Ip("10.0.0.1")), "10.0.0.1");  // looked up afresh
    EXPECT_EQ(dns.reverseCalls, 5);

    BoundedMap<int, std::string> map(0);  // no bound
    EXPECT_EQ(map.InsertIfAbsent(1, "first"), "first");
    EXPECT_EQ(map.InsertIfAbsent(1, "second"), "first");  // the first insertion wins
    EXPECT_EQ(map.Find(1), "first");
    EXPECT_FALSE(map.Find(2));
}

TEST(HostCache, SystemResolverNamesLoopback) {
    SystemHostResolver dns;
    HostCache cache(dns);
    const std::string name = cache.ResolveHostName(Ip("127.0.0.1"));
    // /etc/hosts usually confirms "localhost"; without a confirmed name it is the dotted form.
    EXPECT_FALSE(name.empty());
    if (name != "127.0.0.1") {
        EXPECT_EQ(dns.ForwardFirstIPv4(name), Ip("127.0.0.1"));
    }
}
