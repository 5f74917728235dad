// The recording link's TCP connection: a reader thread takes the exchange's bytes the moment they
// arrive, each chunk with the kernel's receive time, and notices a close or reset at once; the
// main thread connects, writes and processes.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QSocketNotifier;

namespace recording {

// Threads:
//  - ConnectToHost, Abort, Write, TakeChunk and the signals: the main thread (the owner's).
//  - the reader thread (while connected) only reads the socket, queues chunks and posts the
//    notifications; the queue and `peek_` are its only shared state (guarded by mu_ / set before
//    the thread starts).
// A chunk is never lost: the queue is unbounded (the exchange's control traffic is small), so the
// reader never stops reading and every chunk's time is when it arrived, not when it was read late.
class TLinkSocket : public QObject {
    Q_OBJECT
  public:
    enum class State { Unconnected, Connecting, Connected };

    struct Chunk {
        QByteArray bytes;
        int64_t arrivalNs = 0;  // kernel receive time (ns since the epoch) of the chunk's end
    };
    // Called on the reader thread with each chunk before the main thread sees it (the early look
    // at stop messages, TRecordLink). Set before connecting; must not block.
    using Peek = std::function<void(const QByteArray& bytes, int64_t arrivalNs)>;

    explicit TLinkSocket(QObject* parent = nullptr);
    ~TLinkSocket() override;  // Abort()

    void SetPeek(Peek peek) { peek_ = std::move(peek); }

    // Starts a connection to an IPv4 address or a host name (looked up at once); the outcome
    // comes as Connected() or Failed().
    void ConnectToHost(const QString& host, quint16 port);
    // Closes at once, whatever the state; no signal follows and queued chunks are dropped.
    void Abort();
    // Sends the bytes now; false (nothing or part sent) when not connected or the socket refuses.
    bool Write(const QByteArray& bytes);

    State state() const { return state_; }
    bool IsConnected() const { return state_ == State::Connected; }

    // Main thread: the oldest queued chunk (false when none).
    bool TakeChunk(Chunk* out);
    bool HasChunks() const;

  signals:
    void Connected();
    void Failed(const QString& error);  // the connection could not be made
    void ReadyRead();                   // chunks are queued
    // The exchange closed the link (orderly or reset) or it failed: noticed at once.
    void Closed(const QString& why);

  private:
    void OnConnectWritable();
    // Runs `step` from the event loop unless another connection attempt or an abort came first.
    void LaterIfCurrent(uint64_t generation, std::function<void()> step);
    void StartReader();
    void ReaderBody(int fd, int wakeFd, uint64_t generation);
    void PostClosed(uint64_t generation, const QString& why);

    // main thread only:
    State state_ = State::Unconnected;
    int fd_ = -1;
    int wakeFd_ = -1;  // eventfd that ends the reader's wait
    QSocketNotifier* connectNotifier_ = nullptr;
    std::thread reader_;
    Peek peek_;

    mutable std::mutex mu_;
    std::deque<Chunk> chunks_;             // guarded by mu_
    bool readyPosted_ = false;             // guarded by mu_
    std::atomic<uint64_t> generation_{0};  // counts connections; stale posts are dropped
};

}  // namespace recording
