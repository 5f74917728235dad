// The voice benchmark's handover mode: short calls on every channel for a bounded time, each call
// ended by its stop and the channel's next start (in one write on even 20 ms ticks, on odd ones
// in two writes 2 ms apart), the new call's first datagram sent at once after them, and the next
// handover of the same 20 ms right after that, so that the kernel merges link segments the server
// has not read yet. Every datagram carries its call and its number, so each voice file is checked
// by content: datagrams dropped (in no file) and datagrams misfiled (in the file of the channel's
// call before or after), against the server's own counts of the handovers whose boundary was
// uncertain. The exchange's side runs on this machine too: the ticks it sent late (held up itself,
// it then sends the ticks due meanwhile back to back) are counted, and the misfiled handovers
// around them told apart from those the server alone misfiled.
//
//   voice_bench handover [--minutes 8] [--channels 120] [--dir DIR]
#include "VoiceHandover.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchChild.h"
#include "fakepbx/FakePbx.h"
#include "fakepbx/VoiceSender.h"
#include "pbx/LoginMsg.h"
#include "pbx/PbxWire.h"
#include "support/WaitUntil.h"

namespace {

constexpr int kAudio = 160;  // 20 ms of A-law
constexpr int kTickMs = 20;

fakepbx::FakeCall HandoverCall(int ch, uint32_t call) {
    fakepbx::FakeCall c;
    c.channel = ch;
    c.telNo1 = QByteArray::number(call);
    c.telNo2 = "6120";
    c.At(QDateTime::currentDateTime());
    return c;
}

// A datagram's audio: its call and its number in the call, then A-law silence.
std::vector<uint8_t> Audio(uint32_t call, uint32_t index) {
    std::vector<uint8_t> a(kAudio, 0xD5);
    std::memcpy(a.data(), &call, 4);
    std::memcpy(a.data() + 4, &index, 4);
    return a;
}

bool SendAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done,
                                 static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// The exchange's side of the link: listens, takes the server's login and accepts it; afterwards
// drains whatever the server sends (keep-alives) on a thread of its own.
struct PlainExchange {
    int listenFd = -1;
    int fd = -1;
    uint16_t port = 0;
    std::thread drain;

    bool Listen() {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listenFd, 1) != 0 ||
            ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        return true;
    }
    bool AcceptLogin(int timeoutMs) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return false;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char login[pbx::kLoginMsgSize];
        size_t got = 0;
        while (got < sizeof login) {
            const ssize_t n = ::recv(fd, login + got, sizeof login - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        if (!SendAll(fd, pbx::BuildLoginReply(pbx::kLoginAccepted))) return false;
        drain = std::thread([f = fd] {
            char buf[4096];
            while (::recv(f, buf, sizeof buf, 0) > 0) {
            }
        });
        return true;
    }
    ~PlainExchange() {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (drain.joinable()) drain.join();
        if (fd >= 0) ::close(fd);
        if (listenFd >= 0) ::close(listenFd);
    }
};

struct Sent {
    std::vector<uint32_t> datagrams;  // per call: datagrams sent
    std::vector<int> channel;         // per call
    std::vector<uint32_t> next;       // per call: the channel's next call (UINT32_MAX: none)
    std::vector<int64_t> startTick;   // per call: the tick of its start (-1: the first calls)
    std::vector<double> lateMs;       // per tick: how late this side sent it (its own CPU)
    uint64_t handovers = 0;
};

// The exchange's traffic, on this thread at real-time pace: returns what was sent.
Sent Play(PlainExchange& link, fakepbx::VoiceSender& voice, int channels, int minutes) {
    std::mt19937 rng(47);
    std::uniform_int_distribution<int> callTicks(50, 100);  // calls of 1 to 2 s
    Sent s;
    std::vector<uint32_t> call(static_cast<size_t>(channels));
    std::vector<int64_t> endTick(static_cast<size_t>(channels));
    const auto newCall = [&](int ch) {
        const auto id = static_cast<uint32_t>(s.datagrams.size());
        s.datagrams.push_back(0);
        s.channel.push_back(ch);
        s.next.push_back(UINT32_MAX);
        s.startTick.push_back(-1);
        return id;
    };
    QByteArray starts;
    for (int ch = 0; ch < channels; ++ch) {
        call[static_cast<size_t>(ch)] = newCall(ch);
        // The first calls end spread over their first seconds.
        endTick[static_cast<size_t>(ch)] = callTicks(rng) / 2 + callTicks(rng) * ch / channels;
        starts += fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Start,
                                                  HandoverCall(ch, call[static_cast<size_t>(ch)]));
    }
    SendAll(link.fd, starts);
    const int64_t ticks = static_cast<int64_t>(minutes) * 60 * 1000 / kTickMs;
    auto due = std::chrono::steady_clock::now();
    s.lateMs.reserve(static_cast<size_t>(ticks));
    for (int64_t t = 0; t < ticks; ++t) {
        due += std::chrono::milliseconds(kTickMs);
        std::this_thread::sleep_until(due);
        s.lateMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due)
                .count());
        const auto datagram = [&](int ch) {
            const uint32_t k = call[static_cast<size_t>(ch)];
            const std::vector<uint8_t> audio = Audio(k, s.datagrams[k]++);
            return fakepbx::VoiceDatagram(ch, audio.data(), audio.size());
        };
        // The handovers of this tick, made first and then sent back to back, each followed at once
        // by the new call's first datagram; then the other channels' audio.
        struct Handover {
            QByteArray stop;
            std::vector<QByteArray> writes;
            std::vector<uint8_t> first;
        };
        std::vector<Handover> handovers;
        std::vector<bool> handedOver(static_cast<size_t>(channels), false);
        for (int ch = 0; ch < channels; ++ch) {
            const auto c = static_cast<size_t>(ch);
            if (endTick[c] != t) continue;
            const uint32_t next = newCall(ch);
            s.next[call[c]] = next;
            s.startTick[next] = t;
            const QByteArray stop = fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Stop,
                                                                    HandoverCall(ch, call[c]));
            const QByteArray start =
                fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Start, HandoverCall(ch, next));
            Handover h;
            h.stop = stop;
            h.writes =
                t % 2 == 0 ? std::vector<QByteArray>{stop + start} : std::vector<QByteArray>{start};
            call[c] = next;
            ++s.handovers;
            h.first = datagram(ch);
            handovers.push_back(std::move(h));
            handedOver[c] = true;
            endTick[c] = t + callTicks(rng);
        }
        if (t % 2 == 1 && !handovers.empty()) {
            // Two writes 2 ms apart: the stops first.
            for (const Handover& h : handovers) SendAll(link.fd, h.stop);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (const Handover& h : handovers) {
            for (const QByteArray& w : h.writes) SendAll(link.fd, w);
            voice.SendRaw(h.first.data(), h.first.size());
        }
        for (int ch = 0; ch < channels; ++ch) {
            if (handedOver[static_cast<size_t>(ch)]) continue;
            const std::vector<uint8_t> d = datagram(ch);
            voice.SendRaw(d.data(), d.size());
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
    QByteArray stops;
    for (int ch = 0; ch < channels; ++ch)
        stops += fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Stop,
                                                 HandoverCall(ch, call[static_cast<size_t>(ch)]));
    SendAll(link.fd, stops);
    return s;
}

struct Found {
    uint64_t datagrams = 0;  // distinct datagrams found in some file
    uint64_t misfiled = 0;   // in the file of another call
    uint64_t intoOld = 0;    // of them: a new call's datagrams in the call before
    uint64_t twice = 0;      // found more than once
    uint64_t torn = 0;       // bytes of files not a whole number of datagrams
    uint64_t alien = 0;      // blocks that are no datagram sent
    std::map<std::pair<uint32_t, uint32_t>, int> acrossHandover;  // (call, next): misfiled
    std::vector<std::pair<uint32_t, uint32_t>> missing;           // (call, index): the first few
};

// Reads every voice file and places each datagram in it by its content.
Found Check(const QString& voiceRoot, const Sent& s) {
    Found f;
    std::vector<std::vector<bool>> seen(s.datagrams.size());
    for (size_t k = 0; k < seen.size(); ++k) seen[k].assign(s.datagrams[k], false);
    for (const QFileInfo& day : QDir(voiceRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& fi : QDir(day.filePath()).entryInfoList(QDir::Files)) {
            QFile file(fi.filePath());
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QByteArray data = file.readAll().mid(44);
            f.torn += static_cast<uint64_t>(data.size() % kAudio);
            std::map<uint32_t, int> calls;  // the file's call is the one most of it belongs to
            std::vector<std::pair<uint32_t, uint32_t>> blocks;
            for (qsizetype at = 0; at + kAudio <= data.size(); at += kAudio) {
                uint32_t call = 0, index = 0;
                std::memcpy(&call, data.constData() + at, 4);
                std::memcpy(&index, data.constData() + at + 4, 4);
                if (call >= s.datagrams.size() || index >= s.datagrams[call]) {
                    ++f.alien;
                    continue;
                }
                blocks.emplace_back(call, index);
                ++calls[call];
            }
            uint32_t own = 0;
            int most = -1;
            for (const auto& [call, n] : calls)
                if (n > most) {
                    most = n;
                    own = call;
                }
            for (const auto& [call, index] : blocks) {
                std::vector<bool>::reference hit = seen[call][index];
                if (hit) {
                    ++f.twice;
                    continue;
                }
                hit = true;
                ++f.datagrams;
                if (call == own) continue;
                ++f.misfiled;
                const bool earlier = s.next[call] == own;
                f.intoOld += !earlier;
                ++f.acrossHandover[earlier ? std::make_pair(call, own) : std::make_pair(own, call)];
            }
        }
    for (uint32_t k = 0; k < seen.size() && f.missing.size() < 5; ++k)
        for (uint32_t i = 0; i < seen[k].size() && f.missing.size() < 5; ++i)
            if (!seen[k][i]) f.missing.emplace_back(k, i);
    return f;
}

uint64_t Field(const std::string& line, const char* key) {
    const size_t at = line.find(std::string(" ") + key + "=");
    return at == std::string::npos
               ? 0
               : std::strtoull(line.c_str() + at + std::strlen(key) + 2, nullptr, 10);
}

}  // namespace

int RunHandover(const char* self, int minutes, int channels, const std::string& root) {
    std::printf(
        "handover: %d channels of 1 to 2 s calls for %d min; each stop and the next start in one "
        "write (even 20 ms ticks) or two 2 ms apart (odd ones), the new call's first datagram at "
        "once after them\n",
        channels, minutes);
    PlainExchange link;
    if (!link.Listen()) return 1;
    voicebench::Child server = voicebench::Spawn(self, "burst-server", channels, root, link.port);
    std::fclose(server.in);
    char line[128];
    unsigned port = 0;
    while (std::fgets(line, sizeof line, server.out))
        if (std::sscanf(line, "PORT %u", &port) == 1) break;
    if (port == 0 || !link.AcceptLogin(60000)) return 1;
    voicebench::LineReader out(server.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the login reply is taken
    fakepbx::VoiceSender voice;
    if (!voice.Open("127.0.0.1")) return 1;
    voice.AddTarget(static_cast<uint16_t>(port));

    const Sent s = Play(link, voice, channels, minutes);
    testsupport::WaitUntil([&] { return !out.Find("BURSTREPORT").empty(); },
                           std::chrono::seconds(600));
    int status = 0;
    ::waitpid(server.pid, &status, 0);
    const std::string rep = out.Find("BURSTREPORT");

    uint64_t sent = 0;
    for (uint32_t n : s.datagrams) sent += n;
    const Found f = Check(QString::fromStdString(root) + QStringLiteral("/Database/voiceFile"), s);
    int worst = 0;
    for (const auto& [pair, n] : f.acrossHandover) worst = std::max(worst, n);
    // A handover whose datagrams this side sent late (it was held up itself and sent the ticks due
    // meanwhile back to back) tells nothing of the server's reader: counted apart.
    const auto sentLate = [&](uint32_t next, int n) {
        const int64_t tick = s.startTick[next];
        for (int64_t t = std::max<int64_t>(tick, 0);
             t <= tick + n && t < static_cast<int64_t>(s.lateMs.size()); ++t)
            if (s.lateMs[static_cast<size_t>(t)] >= kTickMs) return true;
        return false;
    };
    size_t onTime = 0;
    int worstOnTime = 0;
    for (const auto& [pair, n] : f.acrossHandover)
        if (!sentLate(pair.second, n)) {
            ++onTime;
            worstOnTime = std::max(worstOnTime, n);
        }
    size_t lateTicks = 0;
    double worstLate = 0;
    for (double ms : s.lateMs) {
        lateTicks += ms >= kTickMs;
        worstLate = std::max(worstLate, ms);
    }
    const uint64_t dropped = sent - f.datagrams;
    const uint64_t uncertain = Field(rep, "uncertain");
    std::printf("%-34s %llu\n", "handovers", static_cast<unsigned long long>(s.handovers));
    std::printf("%-34s %llu\n", "datagrams sent", static_cast<unsigned long long>(sent));
    std::printf("%-34s %llu (%llu bytes)\n", "dropped (in no file)",
                static_cast<unsigned long long>(dropped),
                static_cast<unsigned long long>(dropped * kAudio));
    for (const auto& [call, index] : f.missing) {
        const int64_t tick = s.startTick[call];
        std::printf(
            "  dropped: channel %d, datagram %u of %u of its call (started at tick %lld)%s\n",
            s.channel[call], index, s.datagrams[call], static_cast<long long>(tick),
            tick >= 0 && sentLate(call, static_cast<int>(index)) ? ", this side late then" : "");
    }
    std::printf(
        "%-34s %llu (%llu bytes) over %zu handovers, at most %d in one; %llu of a new call in the "
        "call before\n",
        "misfiled (in the other call's file)", static_cast<unsigned long long>(f.misfiled),
        static_cast<unsigned long long>(f.misfiled * kAudio), f.acrossHandover.size(), worst,
        static_cast<unsigned long long>(f.intoOld));
    std::printf("%-34s %zu handovers, at most %d in one\n", "  the exchange side on time", onTime,
                worstOnTime);
    std::printf("%-34s %zu of %zu ticks sent >= %d ms late, worst %.1f ms\n", "exchange side late",
                lateTicks, s.lateMs.size(), kTickMs, worstLate);
    std::printf("%-34s %llu handovers, %llu datagrams put into the new call\n",
                "server: uncertain boundaries", static_cast<unsigned long long>(uncertain),
                static_cast<unsigned long long>(Field(rep, "placed")));
    std::printf("%-34s %llu of %zu calls\n", "rows",
                static_cast<unsigned long long>(Field(rep, "rows")), s.datagrams.size());
    if (f.twice || f.torn || f.alien)
        std::printf("  (%llu datagrams found twice, %llu torn bytes, %llu unknown blocks)\n",
                    static_cast<unsigned long long>(f.twice),
                    static_cast<unsigned long long>(f.torn),
                    static_cast<unsigned long long>(f.alien));
    std::fflush(stdout);
    const bool ok = dropped == 0 && worst <= 1 && f.acrossHandover.size() <= uncertain &&
                    f.twice == 0 && f.torn == 0 && f.alien == 0 &&
                    Field(rep, "rows") == s.datagrams.size();
    return ok ? 0 : 2;
}
