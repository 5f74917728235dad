// Every byte in its own call: the link's messages and the voice datagrams are ordered by when they
// reached the machine, on a clock that does not step. Driven through the seams that give the
// stamps (a fake pair of clocks, a fake segment stream of the link), so that a late reader and a
// stepped wall clock are exact scenarios, not lucky timings.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "VoiceIntake.h"
#include "fakepbx/FakePbx.h"
#include "platform/Clock.h"
#include "recording/ArrivalClock.h"
#include "recording/LinkSocket.h"
#include "recording/ProcessRecordMsg.h"

using fakepbx::FakeCall;
using fakepbx::FakePbx;
using pbx::RecordSubType;

namespace {

constexpr int64_t kMs = 1000000;

// The machine's two clocks, set by hand. Each source learns a step of the wall clock once, as
// each system source does from its own timer descriptor.
struct FakeTime {
    int64_t wallNs = 1700000000000 * kMs;
    int64_t monoNs = 5000 * kMs;
    int steps = 0;
    void Advance(int64_t ms) {
        wallNs += ms * kMs;
        monoNs += ms * kMs;
    }
    void StepWall(int64_t ms) {
        wallNs += ms * kMs;
        ++steps;
    }
};

class FakeClockSource final : public IClockSource {
  public:
    explicit FakeClockSource(const FakeTime& t) : t_(t), seen_(t.steps) {}
    int64_t WallNs() override { return t_.wallNs; }
    int64_t MonotonicNs() override { return t_.monoNs; }
    bool WallClockWasSet() override {
        const bool set = t_.steps != seen_;
        seen_ = t_.steps;
        return set;
    }

  private:
    const FakeTime& t_;
    int seen_;
};

// The link's socket as the kernel keeps it: segments with their receive stamps, read in any
// sizes; a read is stamped with the last segment it took bytes from. With `merge`, a segment that
// arrives while the last one is still (wholly or partly) unread is merged into it, and the merged
// buffer takes the new segment's stamp, as the kernel does. `onRead` (when set) runs after each
// read that took bytes, with the count of such reads: what arrives between two reads of one run.
struct FakeSegments {
    struct Segment {
        QByteArray bytes;
        int64_t wallNs;
    };
    std::deque<Segment> queue;
    bool merge = false;
    std::function<void(int)> onRead;
    int reads = 0;
    void Arrive(const QByteArray& bytes, int64_t wallNs) {
        if (merge && !queue.empty()) {
            queue.back().bytes += bytes;
            queue.back().wallNs = wallNs;
            return;
        }
        queue.push_back({bytes, wallNs});
    }
    ssize_t Read(char* buf, size_t max, int64_t* wallNs) {
        const ssize_t n = Take(buf, max, wallNs);
        if (n > 0 && onRead) onRead(++reads);
        return n;
    }
    ssize_t Take(char* buf, size_t max, int64_t* wallNs) {
        if (queue.empty()) {
            errno = EAGAIN;
            return -1;
        }
        size_t n = 0;
        while (n < max && !queue.empty()) {
            Segment& s = queue.front();
            const size_t take = std::min(max - n, static_cast<size_t>(s.bytes.size()));
            std::memcpy(buf + n, s.bytes.constData(), take);
            n += take;
            *wallNs = s.wallNs;
            s.bytes.remove(0, static_cast<qsizetype>(take));
            if (s.bytes.isEmpty()) queue.pop_front();
        }
        return static_cast<ssize_t>(n);
    }
};

FakeCall Call(int ch, const QByteArray& tel1) {
    FakeCall c;
    c.channel = ch;
    c.ioFlag = 1;
    c.telNo1 = tel1;
    c.telNo2 = "6120";
    c.At(QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15)));
    return c;
}

// The machine's clocks, made before the voice path that reads them.
struct ArrivalTime {
    FakeTime time;
};

// The recording chain from the two sockets' stamps to the files: the link's reader, the
// processing, the UDP receiver, the rings and the WAV writer (its cycles run by the test).
struct ArrivalChain : ArrivalTime, VoiceIntake {
    static constexpr int kCh = 3;

    ArrivalChain()
        : VoiceIntake(64000, std::make_unique<FakeClockSource>(time)),
          linkClock(log, std::make_unique<FakeClockSource>(time)) {
        TRecordCtrlParams p;
        p.voiceFileRoot = dir.path() + "/voiceFile";
        proc = std::make_unique<TProcessRecordMsg>(p, pcClock, log, writer, sink);
    }

    // A segment of the link reaches the machine now (the reader does not read it yet).
    void Segment(const QByteArray& bytes) { segments.Arrive(bytes, time.wallNs); }
    // The link's reader reads what has arrived and the processing takes it; then, as the link's
    // reader thread does, the writer learns how far the link has been read.
    void ReadLink() {
        std::vector<TLinkItem> items;
        int64_t emptyAtNs = 0;
        const auto r = reader.ReadAvailable(
            [this](char* buf, size_t max, int64_t* wallNs) {
                return segments.Read(buf, max, wallNs);
            },
            linkClock, &items, &emptyAtNs);
        for (const TLinkItem& item : items)
            if (!item.message.isEmpty())
                proc->ProcessMessage(item.message, item.arrivalNs, item.earliestNs);
        if (r == TLinkMessageReader::Result::WouldBlock) writer.SetReadHorizon(emptyAtNs);
    }
    // 20 ms later, the call's start reaches the machine and is read at once; returns its file.
    QString StartCall(const FakeCall& call) {
        time.Advance(20);
        Segment(FakePbx::RecordControl(RecordSubType::Start, call));
        ReadLink();
        return Path();
    }
    // One datagram of the channel's audio reaches the machine now and is read at once; returns
    // its audio.
    QByteArray Datagram(int ch, uint8_t seq, int64_t stampWallNs = 0) {
        const QByteArray audio(160, static_cast<char>(seq));
        Send(ch, audio, stampWallNs != 0 ? stampWallNs : time.wallNs);
        return audio;
    }
    // Datagrams `from` to `to` - 1 of the channel, 20 ms apart; returns their audio.
    QByteArray Stream(uint8_t from, uint8_t to) {
        QByteArray audio;
        for (uint8_t i = from; i < to; ++i) {
            time.Advance(20);
            audio += Datagram(kCh, i);
        }
        return audio;
    }
    QByteArray FileAudio(const QString& path) const {
        const std::vector<uint8_t> b = files.Bytes(path);
        if (b.size() < 44) return {};
        return QByteArray(reinterpret_cast<const char*>(b.data()) + 44,
                          static_cast<qsizetype>(b.size() - 44));
    }
    QString Path() const { return proc->Channel(kCh).FFullVoiceFileName; }

    QTemporaryDir dir;
    TArrivalClock linkClock;
    TLinkMessageReader reader;
    FakeSegments segments;
    FakeClock pcClock{QDateTime(QDate(2024, 1, 5), QTime(9, 31, 0))};
    FakeRecordSink sink;
    std::unique_ptr<TProcessRecordMsg> proc;
};

QByteArray Msg(RecordSubType t, const FakeCall& c) { return FakePbx::RecordControl(t, c); }

}  // namespace

// The link's reader is late: the stop of one call and the start of the next on the same channel
// arrive in one segment, the new call's audio follows, then a later segment; only then does the
// reader read. The stop and the start keep the time of their own segment, so the new call's first
// audio goes into its own file, none into the old one.
TEST(ArrivalOrder, AReaderLateAcrossAStopAndTheNextStartPutsEveryByteInItsOwnFile) {
    ArrivalChain c;
    const FakeCall a = Call(ArrivalChain::kCh, "8001");
    const FakeCall b = Call(ArrivalChain::kCh, "8002");
    c.Datagram(ArrivalChain::kCh, 1);  // before the first call: in no file
    c.time.Advance(20);
    c.Segment(Msg(RecordSubType::Start, a));
    c.ReadLink();
    const QString pathA = c.Path();
    QByteArray audioA;
    audioA += c.Stream(10, 20);
    c.writer.RunCycle();

    // The reader stops reading here.
    c.time.Advance(5);
    c.Segment(Msg(RecordSubType::Stop, a) + Msg(RecordSubType::Start, b));
    QByteArray audioB;
    audioB += c.Stream(20, 27);  // 140 ms of the new call
    c.time.Advance(10);
    c.Segment(FakePbx::RecordControl(RecordSubType::Occupied, Call(9, "7000")));
    c.time.Advance(5);
    c.ReadLink();  // late by 155 ms
    const QString pathB = c.Path();
    ASSERT_NE(pathA, pathB);

    audioB += c.Stream(27, 30);
    c.writer.RunCycle();
    c.time.Advance(3);
    c.Segment(Msg(RecordSubType::Stop, b));
    c.time.Advance(20);
    c.Datagram(ArrivalChain::kCh, 99);  // after the stop: in no file
    c.ReadLink();
    c.writer.RunCycle();  // the writer finishes the last call's file; its row follows

    EXPECT_EQ(c.FileAudio(pathA).toHex(), audioA.toHex());
    EXPECT_EQ(c.FileAudio(pathB).toHex(), audioB.toHex());
    ASSERT_EQ(c.sink.records.size(), 2u);
}

// The writer's cycles go on while the link's reader is late: a cycle writes no audio that
// arrived after what the reader has read (the read horizon), so the audio of the next call, which
// came after a stop not read yet, never reaches the old call's file; once the reader has read the
// stop and the start, every byte is in its own file. With the link down no stop can come: the
// audio is written without waiting for a read.
TEST(ArrivalOrder, CyclesWhileTheReaderIsLateWriteNothingPastWhatItHasRead) {
    ArrivalChain c;
    const FakeCall a = Call(ArrivalChain::kCh, "8001");
    const FakeCall b = Call(ArrivalChain::kCh, "8002");
    const QString pathA = c.StartCall(a);
    const QByteArray audioA1 = c.Stream(10, 20);
    c.writer.RunCycle();
    EXPECT_EQ(c.FileAudio(pathA).size(), 0);  // arrived after the last read: held
    c.time.Advance(1);
    c.ReadLink();  // nothing new: the horizon moves on
    c.writer.RunCycle();
    EXPECT_EQ(c.FileAudio(pathA).toHex(), audioA1.toHex());

    // The reader stops reading here; the writer goes on.
    const QByteArray audioA2 = c.Stream(20, 25);
    c.time.Advance(5);
    c.Segment(Msg(RecordSubType::Stop, a) + Msg(RecordSubType::Start, b));
    QByteArray audioB = c.Stream(25, 35);
    for (int i = 0; i < 3; ++i) c.writer.RunCycle();
    EXPECT_EQ(c.FileAudio(pathA).toHex(), audioA1.toHex());

    c.time.Advance(5);
    c.ReadLink();  // late by 205 ms
    const QString pathB = c.Path();
    ASSERT_NE(pathA, pathB);
    c.writer.RunCycle();
    EXPECT_EQ(c.FileAudio(pathA).toHex(), (audioA1 + audioA2).toHex());
    EXPECT_EQ(c.FileAudio(pathB).toHex(), audioB.toHex());
    ASSERT_EQ(c.sink.records.size(), 1u);

    // The link goes down (its reader ends): the call keeps recording, nothing is held.
    c.writer.SetReadHorizon(TWaveWriteThread::kNoHorizon);
    audioB += c.Stream(35, 45);
    c.writer.RunCycle();
    EXPECT_EQ(c.FileAudio(pathB).toHex(), audioB.toHex());
    EXPECT_EQ(c.writer.Stats().lostAtStop, 0u);
    EXPECT_EQ(c.writer.Stats().discardedBytes, 0u);
}

// A quick handover on one channel (the stop of a call, the start of the next at once, the new
// call's first datagram right after), while the kernel merges link segments that the reader has
// not read yet and stamps the merged bytes with the last segment's time. Whatever the merging,
// no datagram is dropped between the calls and at most one lands in the other call's file (one
// whose side cannot be known: that handover is counted as uncertain); when the exchange's next
// segment comes after the reader has read, none does. A datagram that arrived after the stop and
// before the start's stamp, but after the reader last found the link empty, goes to the new call
// and is counted.
TEST(ArrivalOrder, AQuickHandoverDropsNothingAndMisfilesAtMostOneDatagram) {
    // What reaches the machine (1 ms after the step before; Gap: 2 ms) and when the reader reads.
    enum Ev {
        Stop,        // the old call's stop alone
        Start,       // the new call's start alone
        StopStart,   // both in one write
        First,       // the new call's first datagram
        Other,       // another channel's message
        Read,        // the reader reads what has arrived
        ReadAcross,  // the reader reads; the first datagram and the other message arrive once it
                     // has read the stop, before it reads the start
        Gap,
    };
    struct Case {
        int maxAcross;
        uint64_t placed;     // datagrams the handover rule put into the new call
        uint64_t uncertain;  // handovers counted as uncertain
        std::vector<Ev> handover;
        const char* what;
    };
    const Case cases[] = {
        {1, 0, 1, {StopStart, First, Other, Read}, "one write, merged before the read"},
        {0, 1, 1, {StopStart, ReadAcross}, "one write, merged between the two reads"},
        {0, 1, 1, {Stop, Read, Gap, Start, First, Other, Read}, "two writes, stop read at once"},
        {1, 0, 1, {Stop, Gap, Start, First, Other, Read}, "two writes, all merged before the read"},
        {0, 0, 0, {StopStart, First, Read, Other, Read}, "one write, next segment after the read"},
        {0, 0, 0, {Stop, Read, Gap, Start, First, Read, Other, Read}, "two writes, read at once"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ArrivalChain c;
        c.segments.merge = true;
        const FakeCall a = Call(ArrivalChain::kCh, "8001");
        const FakeCall b = Call(ArrivalChain::kCh, "8002");
        const QString pathA = c.StartCall(a);
        const QByteArray audioA = c.Stream(10, 20);
        c.writer.RunCycle();
        c.time.Advance(1);
        c.ReadLink();  // the link is idle
        c.time.Advance(5);

        QByteArray first;
        const auto arrive = [&](Ev e) {
            c.time.Advance(e == Gap ? 2 : 1);
            switch (e) {
                case Stop:
                    return c.Segment(Msg(RecordSubType::Stop, a));
                case Start:
                    return c.Segment(Msg(RecordSubType::Start, b));
                case StopStart:
                    return c.Segment(Msg(RecordSubType::Stop, a) + Msg(RecordSubType::Start, b));
                case First:
                    first = c.Datagram(ArrivalChain::kCh, 100);
                    return;
                case Other:
                    return c.Segment(Msg(RecordSubType::Occupied, Call(9, "7000")));
                case Read:
                    return c.ReadLink();
                case ReadAcross:
                    break;
                case Gap:
                    return;
            }
        };
        for (const Ev e : k.handover) {
            if (e != ReadAcross) {
                arrive(e);
                continue;
            }
            c.segments.reads = 0;
            c.segments.onRead = [&](int reads) {
                if (reads != 2) return;  // the stop's header and body are read
                arrive(First);
                arrive(Other);
            };
            arrive(Read);
            c.segments.onRead = nullptr;
        }
        const QString pathB = c.Path();
        ASSERT_NE(pathA, pathB);
        const QByteArray audioB = first + c.Stream(101, 120);
        c.writer.RunCycle();
        c.time.Advance(5);
        c.Segment(Msg(RecordSubType::Stop, b));
        c.time.Advance(1);
        c.ReadLink();
        c.writer.RunCycle();

        const QByteArray fileA = c.FileAudio(pathA);
        const QByteArray fileB = c.FileAudio(pathB);
        // Nothing dropped, nothing twice, in the order it came.
        EXPECT_EQ((fileA + fileB).toHex(), (audioA + audioB).toHex());
        EXPECT_EQ(c.writer.Stats().discardedBytes, 0u);
        const int across = std::abs(static_cast<int>(fileA.size() - audioA.size())) / 160;
        EXPECT_LE(across, k.maxAcross);
        const TWaveWriteThread::Counters n = c.writer.Stats();
        EXPECT_LE(static_cast<uint64_t>(across), n.uncertainHandovers);
        EXPECT_EQ(n.handoverDatagrams, k.placed);
        EXPECT_EQ(n.uncertainHandovers, k.uncertain);
        ASSERT_EQ(c.sink.records.size(), 2u);
    }
}

// The wall clock is stepped back 2 s right after a start has arrived, forward 2 s right after
// the stop of that call and the start of the next, and back again after the last stop, while the
// audio flows and each message is read only after the step; a datagram stamped just before a step
// is read just after it. Every byte goes into its own call, none is dropped, and each step is
// logged with its size.
TEST(ArrivalOrder, StepsOfTheWallClockNeitherDropNorMisfileAudio) {
    ArrivalChain c;
    const FakeCall a = Call(ArrivalChain::kCh, "8001");
    const FakeCall b = Call(ArrivalChain::kCh, "8002");
    c.Datagram(ArrivalChain::kCh, 1);  // before the start: in no file
    c.time.Advance(20);
    c.Segment(Msg(RecordSubType::Start, a));
    QByteArray audioA;
    c.time.Advance(20);
    audioA += c.Datagram(ArrivalChain::kCh, 10);
    c.time.Advance(20);
    const int64_t stampedBeforeStep = c.time.wallNs;
    c.time.StepWall(-2000);  // the clock is set back 2 s
    c.time.Advance(1);
    audioA += c.Datagram(ArrivalChain::kCh, 11, stampedBeforeStep);  // read after the step
    audioA += c.Stream(12, 20);
    c.ReadLink();  // the start, read after the step and the audio
    const QString pathA = c.Path();
    audioA += c.Stream(20, 30);

    c.time.Advance(10);
    c.Segment(Msg(RecordSubType::Stop, a) + Msg(RecordSubType::Start, b));
    QByteArray audioB;
    audioB += c.Stream(30, 35);
    c.time.StepWall(2000);  // and forward 2 s
    audioB += c.Stream(35, 40);
    c.ReadLink();  // the stop and the start, read after the step
    const QString pathB = c.Path();
    ASSERT_NE(pathA, pathB);
    audioB += c.Stream(40, 60);
    c.writer.RunCycle();
    c.time.Advance(5);
    c.Segment(Msg(RecordSubType::Stop, b));
    c.time.StepWall(-2000);
    c.Stream(60, 65);  // after the stop: in no file
    c.ReadLink();
    c.writer.RunCycle();  // the writer finishes the call: up to the stop, not beyond

    EXPECT_EQ(c.FileAudio(pathA).toHex(), audioA.toHex());
    EXPECT_EQ(c.FileAudio(pathB).toHex(), audioB.toHex());
    EXPECT_EQ(c.writer.Stats().lostAtStop, 0u);
    EXPECT_EQ(c.receiver.Stats().lostBytes, 0u);
    EXPECT_TRUE(c.log.HasStartingWith(QStringLiteral("系统时钟跳变 -2000.000 毫秒")));
    EXPECT_TRUE(c.log.HasStartingWith(QStringLiteral("系统时钟跳变 +2000.000 毫秒")));
}

// The conversion itself: stamps taken before and after steps both ways, read before or after the
// step is learnt, each get the monotonic time at which they were taken.
TEST(ArrivalClock, StampsAroundStepsKeepTheirMonotonicTime) {
    FakeTime t;
    CaptureLog log;
    TArrivalClock clock(log, std::make_unique<FakeClockSource>(t));
    struct Stamp {
        int64_t wall;
        int64_t mono;
    };
    const auto take = [&] { return Stamp{t.wallNs, t.monoNs}; };

    const Stamp s0 = take();
    t.Advance(10);
    EXPECT_EQ(clock.FromWall(s0.wall, clock.Look()), s0.mono);

    for (const int64_t stepMs : {-2000, 2000, -300, 700}) {
        SCOPED_TRACE(stepMs);
        t.Advance(10);
        clock.Look();
        t.Advance(5);
        const Stamp before = take();  // taken before the step, read after it
        t.Advance(1);
        t.StepWall(stepMs);
        t.Advance(1);
        const Stamp after = take();  // taken after the step, before it is learnt
        t.Advance(1);
        const int64_t read = clock.Look();
        EXPECT_EQ(clock.FromWall(before.wall, read), before.mono);
        EXPECT_EQ(clock.FromWall(after.wall, read), after.mono);
        t.Advance(20);
        const Stamp later = take();
        EXPECT_EQ(clock.FromWall(later.wall, clock.Look()), later.mono);
    }
    EXPECT_EQ(clock.Steps(), 4);
    // A stamp can never lie after its read.
    EXPECT_LE(clock.FromWall(t.wallNs + 5000 * kMs, t.monoNs), t.monoNs);
}

// A reader preempted between its reads of the two clocks (milliseconds on a busy machine): the
// offset, and so every stamp it converts, must not move by the pause. Looks preempted on one try,
// on every try, and a step learnt by such a look.
TEST(ArrivalClock, AReaderPreemptedBetweenTheTwoClocksKeepsItsStampsInPlace) {
    // The clocks as a thread sees them that loses the processor after some of its monotonic reads.
    class PreemptedSource final : public IClockSource {
      public:
        PreemptedSource(FakeTime& t, int& pauses) : t_(t), pauses_(pauses), seen_(t.steps) {}
        int64_t WallNs() override { return t_.wallNs; }
        int64_t MonotonicNs() override {
            const int64_t now = t_.monoNs;
            if (pauses_ > 0) {
                --pauses_;
                t_.Advance(18);
            }
            return now;
        }
        bool WallClockWasSet() override {
            const bool set = t_.steps != seen_;
            seen_ = t_.steps;
            return set;
        }

      private:
        FakeTime& t_;
        int& pauses_;
        int seen_;
    };
    FakeTime t;
    int pauses = 0;
    CaptureLog log;
    TArrivalClock clock(log, std::make_unique<PreemptedSource>(t, pauses));
    for (const int pausedReads : {1, 2, 100}) {
        SCOPED_TRACE(pausedReads);
        t.Advance(10);
        const int64_t stampWall = t.wallNs;
        const int64_t stampMono = t.monoNs;
        t.Advance(3);
        pauses = pausedReads;
        const int64_t read = clock.Look();
        pauses = 0;
        EXPECT_EQ(clock.FromWall(stampWall, read), stampMono);
        t.Advance(5);
        EXPECT_EQ(clock.FromWall(t.wallNs, clock.Look()), t.monoNs);
    }
    // A step learnt by a preempted look still moves the offset, by the step.
    t.Advance(10);
    t.StepWall(-500);
    const int64_t stampWall = t.wallNs;
    const int64_t stampMono = t.monoNs;
    t.Advance(2);
    pauses = 1;
    const int64_t read = clock.Look();
    pauses = 0;
    EXPECT_EQ(clock.Steps(), 1);
    EXPECT_EQ(clock.FromWall(stampWall, read), stampMono);
}

// Reading message by message: a read never takes bytes beyond the message it completes, so
// messages packed in one segment share its time and a message cut across segments takes the time
// of the segment that completed it.
TEST(LinkMessageReader, EachMessageTakesTheTimeOfTheSegmentThatCompletedIt) {
    FakeTime t;
    CaptureLog log;
    TArrivalClock clock(log, std::make_unique<FakeClockSource>(t));
    FakeSegments segs;
    TLinkMessageReader reader;
    const QByteArray m1 = Msg(RecordSubType::Start, Call(1, "1"));
    const QByteArray m2 = Msg(RecordSubType::Start, Call(2, "2"));
    const QByteArray m3 = Msg(RecordSubType::Stop, Call(1, "1"));
    const int64_t t0 = t.monoNs;
    segs.queue.push_back({m1 + m2 + m3.left(5), t.wallNs});
    t.Advance(30);
    segs.queue.push_back({m3.mid(5, 50), t.wallNs});
    t.Advance(30);
    segs.queue.push_back({m3.mid(55) + QByteArray("\x01\x02", 2), t.wallNs});  // and garbage
    t.Advance(30);
    std::vector<TLinkItem> items;
    const auto r = reader.ReadAvailable(
        [&](char* buf, size_t max, int64_t* wall) { return segs.Read(buf, max, wall); }, clock,
        &items);
    EXPECT_EQ(r, TLinkMessageReader::Result::WouldBlock);
    std::vector<TLinkItem> messages;
    for (const TLinkItem& i : items)
        if (!i.message.isEmpty()) messages.push_back(i);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, m1);
    EXPECT_EQ(messages[0].arrivalNs, t0);
    EXPECT_EQ(messages[1].message, m2);
    EXPECT_EQ(messages[1].arrivalNs, t0);
    EXPECT_EQ(messages[2].message, m3);
    EXPECT_EQ(messages[2].arrivalNs, t0 + 60 * kMs);
    // Each message also says the earliest it can have come: when the reader last found the link
    // empty (before that, unknown), whatever the stamp of the bytes merged with it.
    EXPECT_EQ(messages[0].earliestNs, 0);
    const int64_t emptyAt = t.monoNs;
    t.Advance(10);
    segs.Arrive(m1, t.wallNs);
    t.Advance(10);
    items.clear();
    reader.ReadAvailable(
        [&](char* buf, size_t max, int64_t* wall) { return segs.Read(buf, max, wall); }, clock,
        &items);
    messages.clear();
    for (const TLinkItem& i : items)
        if (!i.message.isEmpty()) messages.push_back(i);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].earliestNs, emptyAt);
    EXPECT_EQ(messages[0].arrivalNs, emptyAt + 10 * kMs);
    // The stream's end is told apart from an empty socket.
    EXPECT_EQ(
        reader.ReadAvailable([](char*, size_t, int64_t*) { return ssize_t{0}; }, clock, &items),
        TLinkMessageReader::Result::Closed);
}
