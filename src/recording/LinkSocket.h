// The recording link's TCP connection: a reader thread takes the exchange's messages the moment
// they arrive, each with the arrival time of its own bytes, and notices a close or reset at once;
// the main thread connects, writes and processes.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pbx/MsgReassembler.h"

class QSocketNotifier;

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

class TArrivalClock;

// One item of the link's stream: a whole message with its arrival, or a framing notice.
struct TLinkItem {
    QByteArray message;     // empty for a notice
    int64_t arrivalNs = 0;  // ordering time at which the message's last byte reached the machine
    // The earliest it can really have come: the link's read horizon before the read that
    // delivered it (0: unknown). The kernel stamps bytes merged with a later segment (the reader
    // had not read them yet) with that segment's time, so arrivalNs may be later than the truth.
    int64_t earliestNs = 0;
    QString logLine;  // a framing notice (dropped bytes, a message cut across segments)
};

// Cuts the link's byte stream into messages by reading it message by message: each read asks for
// no more than the bytes that complete the next message (its header, then its rest). The kernel
// stamps a read with the receive time of the last segment it took bytes from, so a message gets
// the time of the segment that completed it, never that of a later segment read with it.
// One reader per connection; used by one thread.
class TLinkMessageReader {
  public:
    // Reads up to `max` bytes without waiting: the count (0 at the end of the stream; -1 with
    // errno when nothing can be read now or the read failed) and the kernel's wall-clock receive
    // time of the bytes (0: none).
    using ReadFn = std::function<ssize_t(char* buf, size_t max, int64_t* wallNs)>;
    enum class Result { WouldBlock, Closed, Failed };

    // Reads until nothing more can be read now; every message completed is appended to `out`
    // with its arrival on `clock`'s ordering time. On Failed, errno tells why. On WouldBlock,
    // `emptyAtNs` (when given) gets the ordering time taken just before the read that found
    // nothing: every byte that reached the machine before it has been read.
    Result ReadAvailable(const ReadFn& read, TArrivalClock& clock, std::vector<TLinkItem>* out,
                         int64_t* emptyAtNs = nullptr);
    // The ordering time before which no byte of the stream can have arrived (the connection was
    // begun then); later moved on by every read that finds nothing.
    void SetHorizon(int64_t ns) { horizonNs_ = ns; }

  private:
    pbx::TMsgReassembler reassembler_;
    int64_t horizonNs_ = 0;  // every byte that arrived before it has been read (0: unknown)
};

// Threads:
//  - ConnectToHost, Abort, Write, Take and the signals: the main thread (the owner's).
//  - the reader thread (while connected) only reads the socket, queues messages and posts the
//    notifications; the queue, `peek_` and `horizon_` are its only shared state (guarded by mu_ /
//    set before the thread starts).
//  - the resolver thread looks up host names (never the main thread); joined at destruction.
// A message is never lost: the queue is unbounded (the exchange's control traffic is small), so
// the reader never stops reading and every message's time is when it arrived, not when it was
// processed.
class TLinkSocket : public QObject {
    Q_OBJECT
  public:
    enum class State { Unconnected, Connecting, Connected };

    // Called on the reader thread with each message before the main thread sees it (the early look
    // at stop messages, TRecordLink). Set before connecting; must not block.
    using Peek = std::function<void(const QByteArray& message, int64_t arrivalNs)>;

    // `clock` turns the kernel's stamps into ordering time; must outlive the socket.
    explicit TLinkSocket(TArrivalClock& clock, QObject* parent = nullptr);
    ~TLinkSocket() override;  // Abort(), then the resolver ends

    void SetPeek(Peek peek) { peek_ = std::move(peek); }

    // Called on the reader thread with the link's read horizon (TWaveWriteThread::SetReadHorizon):
    // while connected, after each read that found the socket empty (at least every
    // kHorizonPollMs, the link idle or not), the ordering time before which every byte has been
    // read and peeked; at the connection, the time the connection was begun (no byte came
    // before); and -1 when the reader ends (the link is closed: no limit). Set before connecting;
    // must not block.
    using Horizon = std::function<void(int64_t ns)>;
    void SetHorizon(Horizon horizon) { horizon_ = std::move(horizon); }
    static constexpr int kHorizonPollMs = 100;

    // Starts a connection to an IPv4 address or a host name (looked up on the resolver thread);
    // the outcome comes as Connected() or Failed().
    void ConnectToHost(const QString& host, quint16 port);
    // Closes at once, whatever the state; no signal follows and queued messages are dropped.
    void Abort();
    // Sends the bytes now; false (nothing or part sent) when not connected or the socket refuses.
    bool Write(const QByteArray& bytes);

    State state() const { return state_; }
    bool IsConnected() const { return state_ == State::Connected; }

    // Main thread: the oldest queued item (false when none).
    bool Take(TLinkItem* out);
    bool HasItems() const;

  signals:
    void Connected();
    void Failed(const QString& error);  // the connection could not be made
    void ReadyRead();                   // messages are queued
    // The exchange closed the link (orderly or reset) or it failed: noticed at once.
    void Closed(const QString& why);

  private:
    void StartConnect(uint32_t address, quint16 port, uint64_t generation);
    void OnConnectWritable();
    // Runs `step` from the event loop unless another connection attempt or an abort came first.
    void LaterIfCurrent(uint64_t generation, std::function<void()> step);
    void StartReader();
    void ReaderBody(int fd, int wakeFd, uint64_t generation);
    void PostClosed(uint64_t generation, const QString& why);
    void ResolverBody();

    TArrivalClock& clock_;

    // main thread only:
    State state_ = State::Unconnected;
    int fd_ = -1;
    int wakeFd_ = -1;  // eventfd that ends the reader's wait
    QSocketNotifier* connectNotifier_ = nullptr;
    std::thread reader_;
    Peek peek_;
    Horizon horizon_;
    int64_t connectBegunNs_ = 0;  // ordering time at which the current connection was begun

    mutable std::mutex mu_;
    std::deque<TLinkItem> items_;          // guarded by mu_
    bool readyPosted_ = false;             // guarded by mu_
    std::atomic<uint64_t> generation_{0};  // counts connections; stale posts are dropped

    // The resolver: one pending look-up at a time (a newer one replaces it).
    struct Lookup {
        QString host;
        quint16 port = 0;
        uint64_t generation = 0;
    };
    std::mutex resolveMu_;
    std::condition_variable resolveCv_;
    std::unique_ptr<Lookup> pendingLookup_;  // guarded by resolveMu_
    bool resolverStop_ = false;              // guarded by resolveMu_
    std::thread resolver_;                   // started at the first host name
};

}  // namespace recording
