// The UDP voice receiver: takes the exchange's voice datagrams on its own thread and appends their
// audio to the channel rings.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "recording/ArrivalClock.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

class TVoiceRings;

// Layout of a voice datagram: 24 reserved bytes, the channel (16-bit signed, little-endian) at
// offset 24, 2 reserved bytes, then A-law audio from offset 28.
constexpr int kVoiceHeaderBytes = 28;
constexpr int kVoiceChannelOffset = 24;
constexpr int kVoiceMaxDatagram = 2048;  // this size and above are refused
constexpr int kVoiceIgnoredSize = 48;

// What the rules make of one datagram, in the order they are applied.
enum class VoiceVerdict {
    Foreign,      // not from the exchange's address: counted per address and reported
    TooLong,      // 2,048 bytes or more: refused with "UDP->警告:UDP数据超长!"
    Ignored48,    // exactly 48 bytes
    TooShort,     // under 28 bytes: no complete header
    NotAccepted,  // the recording link is not up (AcceptVoice is off)
    BadChannel,   // channel outside 0..maxChannel (the recording channels, Channels.h)
    Audio,        // append data[28..size) to the channel's ring
};

// The datagram rules as a pure function. `channel` is set when the header could be read.
VoiceVerdict ClassifyVoiceDatagram(bool fromPbx, const uint8_t* data, int size, bool acceptVoice,
                                   int maxChannel, int* channel);

// The "Len:[%d]-> " line of the hexadecimal dump: the size, then every byte in upper-case hex
// without leading zero, each followed by a blank.
QString VoiceHexLine(const uint8_t* data, int size);

// Parses the exchange's address from the settings as an IPv4 address (dotted decimal, leading
// zeros allowed and read as decimal; an IPv4-mapped IPv6 form is accepted too). Returns the
// address in network byte order, or nothing when the text is not such an address.
std::optional<uint32_t> ParsePbxAddress(const QString& text);

// Receives the hexadecimal dump lines while the hex log switch is on. Called on the receiver
// thread: implementations hand the lines on to their own thread.
class IVoiceHexSink {
  public:
    virtual ~IVoiceHexSink() = default;
    virtual void HexLine(const QString& line) = 0;
};

struct UdpVoiceConfig {
    uint16_t port = 5010;                      // 0 = any free port (tests)
    uint32_t bindAddress = 0;                  // network order; 0 = every local address
    int receiveBufferBytes = 4 * 1024 * 1024;  // asked of the kernel (capped by rmem_max)
    int stopPollMs = 100;                      // how soon the thread notices Stop
};

struct [[nodiscard]] UdpStartResult {
    bool ok = false;
    QString error;        // why the port could not be opened
    uint16_t port = 0;    // the port bound
    int bufferBytes = 0;  // the socket's receive buffer as the kernel reports it
};

// Producer of every channel ring. Threads:
//  - Start/Stop and the setters: the main thread.
//  - the receiver thread (between Start and Stop) reads the socket and runs HandleDatagram; it
//    never waits for the main thread. Tests may call HandleDatagram directly without Start.
// Shared with other threads through atomics (the accept flag set by the recording link, the
// exchange's address, the hex switch, the recording flags of the WAV writer, the counters) and
// three small mutexes (the hex sink, the queued test audio, the foreign senders), never waited on
// by the main thread for longer than one datagram's dump.
// Every arrival time is on the ordering clock (ArrivalClock.h): the kernel's wall-clock stamps are
// converted as the datagrams are read.
class TUdpVoiceReceiver {
  public:
    // `acceptVoice` and `recordingFlags` (one per ring, may be null) must outlive the receiver.
    // `clockSource` (tests) replaces the system's clocks.
    TUdpVoiceReceiver(TVoiceRings& rings, const std::atomic<bool>& acceptVoice,
                      platform::ILogSink& log, const std::atomic<bool>* recordingFlags = nullptr,
                      std::unique_ptr<IClockSource> clockSource = nullptr);
    ~TUdpVoiceReceiver();  // stops and joins
    TUdpVoiceReceiver(const TUdpVoiceReceiver&) = delete;
    TUdpVoiceReceiver& operator=(const TUdpVoiceReceiver&) = delete;

    // Opens the port and starts the receiver thread. A second call while running returns the
    // first result. A failure (port taken, ...) is returned, never thrown.
    UdpStartResult Start(const UdpVoiceConfig& config = {});
    void Stop();
    bool Active() const { return thread_.joinable(); }

    // The exchange's address (the settings' HostIP). Returns false, and accepts nothing from then
    // on, when the text is not an address.
    bool SetPbxAddress(const QString& hostIp);
    // The address text last set (for the notices about other senders). Any thread.
    QString PbxAddressText() const;

    // Datagrams from an address other than the exchange's, per sender (the first kMaxForeign
    // senders; the rest are counted under address 0). Any thread.
    struct ForeignSender {
        uint32_t address = 0;  // network byte order
        uint64_t datagrams = 0;
    };
    static constexpr size_t kMaxForeign = 64;
    std::vector<ForeignSender> ForeignSenders() const;

    // The hex log switch (the window's LogFlag button, the main window's "debugUDP").
    void SetHexLog(bool on) { hexLog_.store(on, std::memory_order_relaxed); }
    void ToggleHexLog() { hexLog_.store(!HexLog(), std::memory_order_relaxed); }  // main thread
    bool HexLog() const { return hexLog_.load(std::memory_order_relaxed); }
    // Once this returns, the previous sink is no longer called (a window may then be destroyed).
    void SetHexSink(IVoiceHexSink* sink) {
        std::lock_guard lk(hexMutex_);
        hexSink_ = sink;
    }

    // Receiver thread (or a test): applies the rules to one datagram from `senderAddr` (network
    // byte order) whose kernel receive stamp is `wallNs` (the wall clock, ns since the epoch; 0:
    // now) and appends its audio with that arrival on the ordering clock.
    void HandleDatagram(uint32_t senderAddr, const uint8_t* data, int size, int64_t wallNs = 0);
    // Appends audio to channel `ch`'s ring, arrived at `arrivalNs` (ordering clock; 0: now).
    // Audio that does not fit beside the unread audio is dropped whole (counted as lost when the
    // channel is recording, as dropped idle otherwise).
    void push2WavBuffer(int ch, const uint8_t* data, int n, int64_t arrivalNs = 0);

    // Main thread: appends test audio to channel `ch`'s ring (the window's hidden test button).
    // While the receiver runs, its thread does the append (it is the ring's only producer),
    // within stopPollMs.
    void QueueTestAudio(int ch, QByteArray audio);

    struct Counters {
        uint64_t datagrams = 0;   // from the exchange's address
        uint64_t audioBytes = 0;  // appended to rings
        uint64_t lostBytes = 0;   // dropped because a recording channel's ring was full
        uint64_t idleBytes = 0;   // dropped on a channel not recording (ring full, link down)
        uint64_t tooLong = 0;     // over-long datagrams refused
    };
    // Totals over every channel.
    Counters Stats() const;
    // One channel's counters (tooLong is not kept per channel). Any thread.
    Counters ChannelStats(int ch) const;

    // Any thread: waits until every datagram that reached the machine before `arrivalNs` is in
    // the rings (at once when the receiver thread is not running). False after `timeoutMs`.
    bool WaitPushedUpTo(int64_t arrivalNs, int timeoutMs = 500) const;

    // The current time on the ordering clock of the arrival times (monotonic ns).
    static int64_t NowNs() { return OrderingNowNs(); }
    TArrivalClock& ArrivalClock() { return clock_; }

  private:
    void ThreadBody(int fd);
    // The rules and the append for one datagram that arrived at `arrivalNs` (ordering clock).
    void HandleArrived(uint32_t senderAddr, const uint8_t* data, int size, int64_t arrivalNs);
    void CountForeign(uint32_t senderAddr);

    // constant after construction:
    TVoiceRings& rings_;
    const std::atomic<bool>& acceptVoice_;
    platform::ILogSink& log_;
    const std::atomic<bool>* recordingFlags_;

    TArrivalClock clock_;
    std::atomic<uint32_t> pbxAddr_{0};
    std::atomic<bool> pbxValid_{false};
    std::atomic<bool> hexLog_{false};
    std::mutex hexMutex_;               // taken per datagram only while the hex log is on
    IVoiceHexSink* hexSink_ = nullptr;  // guarded by hexMutex_
    // Written by the producer (the receiver thread) only, read by anyone: per channel.
    struct ChannelCounters {
        std::atomic<uint64_t> datagrams{0};
        std::atomic<uint64_t> audioBytes{0};
        std::atomic<uint64_t> lostBytes{0};
        std::atomic<uint64_t> idleBytes{0};
    };
    std::unique_ptr<ChannelCounters[]> counters_;
    std::atomic<uint64_t> otherDatagrams_{0};  // from the exchange but with no valid channel
    std::atomic<uint64_t> tooLong_{0};
    uint64_t overruns_ = 0;  // receiver thread only: for a quiet log

    mutable std::mutex foreignMutex_;
    std::vector<ForeignSender> foreign_;  // guarded by foreignMutex_
    QString pbxText_;                     // guarded by foreignMutex_

    std::mutex testMutex_;
    std::vector<std::pair<int, QByteArray>> testAudio_;  // guarded by testMutex_
    std::atomic<bool> testQueued_{false};
    void PushTestAudio();  // receiver thread

    // Written by the receiver thread: every datagram that arrived before this time is handled;
    // odd while the thread waits on an empty queue.
    std::atomic<int64_t> caughtUpNs_{0};
    std::atomic<uint64_t> idleState_{0};
    std::atomic<int> runningFd_{-1};  // the socket while the thread runs, else -1

    // main thread only:
    std::thread thread_;
    int fd_ = -1;
    UdpStartResult started_;
    std::atomic<bool> stop_{false};
    int stopPollMs_ = 100;
};

}  // namespace recording
