// WAV writer: header bytes, pieces across the ring's end, every byte that arrived before a cycle
// (up to a stop), retries after failed writes, the tail at a stop, stale audio at a start, and
// files it must not touch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "MemVoiceFiles.h"
#include "recording/VoiceRing.h"
#include "recording/WaveWriteThread.h"
#include "support/WaitUntil.h"

using namespace recording;
using namespace voicefile;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const QString kPath = QStringLiteral("/voice/20261212/03_A_8001_6120_20261212_09_30_15.wav");

std::vector<uint8_t> Audio(int n, int seed) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return v;
}

uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

std::vector<uint8_t> DataOf(const std::vector<uint8_t>& f) {
    return f.size() < 44 ? std::vector<uint8_t>{} : std::vector<uint8_t>(f.begin() + 44, f.end());
}

struct Fixture {
    explicit Fixture(int32_t ringBytes = 1024000, int rings = kChannelCount,
                     WaveWriterConfig config = {5, 4096, 1})
        : rings_(rings, ringBytes), writer_(rings_, files_, log_, config) {}
    void Push(int ch, const std::vector<uint8_t>& a) {
        ASSERT_TRUE(rings_[ch].Push(a.data(), static_cast<int32_t>(a.size())));
    }
    TVoiceRings rings_;
    MemVoiceFiles files_;
    VoiceTestLog log_;
    TWaveWriteThread writer_;
};

// A writer on the real file system.
struct DiskFixture {
    DiskFixture(int rings, int32_t ringBytes, WaveWriterConfig config)
        : rings_(rings, ringBytes), writer_(rings_, files_, log_, std::move(config)) {}
    TVoiceRings rings_;
    PosixVoiceFileSystem files_;
    VoiceTestLog log_;
    TWaveWriteThread writer_;
};

TEST(WavHeader, BytesAfterOneAndTwoPieces) {
    Fixture f;
    f.writer_.BeginRecording(5, kPath);
    const auto a = Audio(8192, 3);
    f.Push(5, a);
    f.writer_.RunCycle();  // one piece per cycle
    const std::vector<uint8_t> expected1 = {
        0x52, 0x49, 0x46, 0x46, 0x24, 0x10, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
        0x20, 0x10, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x40, 0x1F,
        0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x10, 0x00, 0x00};
    auto file = f.files_.Bytes(kPath);
    ASSERT_EQ(file.size(), 44u + 4096u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 44), expected1);
    EXPECT_EQ(f.writer_.VoiceBytes(5), 4096);

    f.writer_.RunCycle();
    file = f.files_.Bytes(kPath);
    ASSERT_EQ(file.size(), 44u + 8192u);
    EXPECT_EQ(Le32(file, 4), 8228u);
    EXPECT_EQ(Le32(file, 40), 8192u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.begin() + 40),
              std::vector<uint8_t>(expected1.begin() + 8, expected1.begin() + 40));
    EXPECT_EQ(DataOf(file), a);
    EXPECT_EQ(f.writer_.VoiceBytes(5), 8192);
}

TEST(WaveWriteThread, PieceAcrossTheRingEndKeepsTheOrder) {
    Fixture f(10000, 4);
    f.writer_.BeginRecording(1, kPath);
    const auto a = Audio(11500, 1);
    const auto part = [&](int from, int n) {
        return std::vector<uint8_t>(a.begin() + from, a.begin() + from + n);
    };
    f.Push(1, part(0, 6000));
    f.writer_.RunCycle();  // bytes 0..4095, then the rest 4096..5999
    EXPECT_EQ(f.rings_[1].ReadPos(), 6000);
    f.Push(1, part(6000, 5500));  // wraps: WritePos 1500
    EXPECT_EQ(f.rings_[1].WritePos(), 1500);
    f.writer_.RunCycle();  // a piece of 6000..9999 then 0..95 of the ring, then the rest 96..1499
    EXPECT_EQ(f.rings_[1].ReadPos(), 1500);
    const auto file = f.files_.Bytes(kPath);
    EXPECT_EQ(DataOf(file), part(0, 11500));
    EXPECT_EQ(Le32(file, 40), 11500u);
}

TEST(WaveWriteThread, FailedWriteIsLoggedAndRetriedNextCycle) {
    struct Case {
        const char* name;
        int okPiecesFirst;  // pieces written before the disk fills
        bool partial;       // the failing write got half its bytes out
    };
    const Case cases[] = {{"first piece, nothing written", 0, false},
                          {"first piece, short write", 0, true},
                          {"later piece, nothing written", 2, false},
                          {"later piece, short write", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.writer_.BeginRecording(7, kPath);
        const auto a = Audio(4096 * (c.okPiecesFirst + 1), 9);
        f.Push(7, a);
        for (int i = 0; i < c.okPiecesFirst; ++i) f.writer_.RunCycle();
        const int32_t readBefore = f.rings_[7].ReadPos();

        f.files_.FailWrites(1, c.partial);
        f.writer_.RunCycle();
        EXPECT_EQ(f.rings_[7].ReadPos(), readBefore);  // the piece stays in the ring
        EXPECT_EQ(f.writer_.VoiceBytes(7), 4096 * c.okPiecesFirst);
        EXPECT_TRUE(f.log_.Lines().filter(QStringLiteral("voice write failed")).size() == 1);
        if (c.okPiecesFirst == 0) {
            EXPECT_FALSE(f.files_.Exists(kPath));  // never half made
        }
        if (c.okPiecesFirst > 0) {  // the file is still a complete WAV of the earlier pieces
            const auto file = f.files_.Bytes(kPath);
            EXPECT_EQ(file.size(), 44u + 4096u * c.okPiecesFirst);
            EXPECT_EQ(Le32(file, 40), 4096u * c.okPiecesFirst);
        }

        f.writer_.RunCycle();  // the disk has room again
        const auto file = f.files_.Bytes(kPath);
        EXPECT_EQ(DataOf(file), a);
        EXPECT_EQ(Le32(file, 4), file.size() - 8);
        EXPECT_EQ(Le32(file, 40), file.size() - 44);
        const VoiceFinish fin = f.writer_.FinishNow(7);
        EXPECT_TRUE(fin.ok);
        EXPECT_EQ(fin.voiceBytes, static_cast<int64_t>(a.size()));
    }
}

// A voice file that cannot be made (a full disk, a folder it may not write) is tried every cycle,
// but the diagnostics log gets the attempt and its failure once, not a line per try per channel.
TEST(WaveWriteThread, RetriesOfAFileThatCannotBeMadeDoNotFloodTheLog) {
    Fixture f;
    f.writer_.BeginRecording(7, kPath);
    const auto a = Audio(4096, 9);
    f.Push(7, a);
    f.files_.FailWrites(50);
    for (int i = 0; i < 50; ++i) f.writer_.RunCycle();
    EXPECT_FALSE(f.files_.Exists(kPath));
    EXPECT_EQ(f.log_.Lines().filter(QStringLiteral("AppendWaveDatas:")).size(), 1);
    EXPECT_EQ(f.log_.Lines().filter(QStringLiteral("voice write failed")).size(), 1);
    f.writer_.RunCycle();  // the disk has room again
    EXPECT_EQ(DataOf(f.files_.Bytes(kPath)), a);
}

// After a cycle only the audio that arrives during the next one is still only in memory: the
// cycle writes every byte that arrived before it, the part under one piece too, but never past a
// stop noted for the call nor past the link's read horizon (a stop may have arrived there that the
// link's reader has not read yet), and a channel behind by more than the catch-up limit keeps the
// rest. The finish cuts at its own stop, whatever the horizon.
TEST(WaveWriteThread, ACycleWritesEveryByteThatArrivedBeforeIt) {
    const struct {
        const char* name;
        int blocks;         // 100-byte blocks arrived before the cycle, block k at 1000 + 10 k ns
        int stopBefore;     // a stop arrived just before this block (-1: none)
        int maxPieces;      // the catch-up limit
        int64_t written;    // audio in the file after the cycle
        int64_t horizonNs;  // the link's read horizon (-1: not connected)
    } cases[] = {
        {"a tail under one piece", 10, -1, 8, 1000, -1},
        {"pieces and a tail", 90, -1, 8, 9000, -1},
        {"a stop in the middle of the tail", 50, 45, 8, 4500, -1},
        {"a stop before one piece", 30, 20, 8, 2000, -1},
        {"a stop at the end of a piece", 60, 41, 8, 4100, -1},
        {"behind: whole pieces up to the limit, the rest next cycle", 130, -1, 2, 8192, -1},
        {"behind by less than a piece after the limit: the tail too", 100, -1, 2, 10000, -1},
        {"read up to the middle: the rest waits for the reader", 50, -1, 8, 3000, 1295},
        {"a block stamped at the horizon waits", 50, -1, 8, 0, 1000},
        {"read past all the audio", 50, -1, 8, 5000, 1600},
        {"a stop noted before the horizon", 50, 20, 8, 2000, 1445},
        {"a stop past the horizon, not read yet", 50, 45, 8, 3000, 1295},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(1024000, 4, WaveWriterConfig{5, 4096, c.maxPieces});
        f.writer_.BeginRecording(2, kPath, 500);
        const auto a = Audio(c.blocks * 100, 3);
        for (int k = 0; k < c.blocks; ++k)
            ASSERT_TRUE(f.rings_[2].PushArrived(a.data() + k * 100, 100, 1000 + 10 * k));
        const int64_t stopNs = c.stopBefore >= 0 ? 1000 + 10 * c.stopBefore - 5 : 0;
        if (stopNs > 0) f.writer_.NoteStopArrived(2, stopNs);
        if (c.horizonNs >= 0) f.writer_.SetReadHorizon(c.horizonNs);

        f.writer_.RunCycle();
        const auto file = f.files_.Bytes(kPath);
        EXPECT_EQ(DataOf(file), std::vector<uint8_t>(a.begin(), a.begin() + c.written));
        if (c.written > 0) {
            EXPECT_EQ(Le32(file, 4), file.size() - 8);
            EXPECT_EQ(Le32(file, 40), file.size() - 44);
        } else {
            EXPECT_FALSE(f.files_.Exists(kPath));  // made with its first audio
        }
        EXPECT_EQ(f.writer_.VoiceBytes(2), c.written);
        EXPECT_EQ(f.rings_[2].Pending(), static_cast<int32_t>(a.size() - c.written));

        const int64_t callBytes = stopNs > 0 ? c.stopBefore * 100 : c.blocks * 100;
        const VoiceFinish fin = f.writer_.FinishNow(2, stopNs);
        EXPECT_TRUE(fin.ok);
        EXPECT_EQ(fin.voiceBytes, callBytes);
        EXPECT_EQ(DataOf(f.files_.Bytes(kPath)),
                  std::vector<uint8_t>(a.begin(), a.begin() + callBytes));
    }
}

// A failed append leaves its audio in the ring and ends the channel's cycle: after a failed piece
// the part under a piece is not tried (it would go into the file before the piece), and a failed
// tail is retried by the next cycle.
TEST(WaveWriteThread, FailedAppendKeepsTheRestForTheNextCycle) {
    Fixture f(1024000, 4, WaveWriterConfig{5, 4096, 8});
    f.writer_.BeginRecording(1, kPath);
    const auto a = Audio(4096 + 1000 + 700, 8);
    const auto upTo = [&](size_t n) { return std::vector<uint8_t>(a.begin(), a.begin() + n); };
    f.Push(1, upTo(5096));

    f.files_.FailWrites(1);  // the piece
    f.writer_.RunCycle();
    EXPECT_EQ(f.files_.Opens(), 1);  // the tail was not tried
    EXPECT_FALSE(f.files_.Exists(kPath));
    EXPECT_EQ(f.rings_[1].Pending(), 5096);

    f.writer_.RunCycle();
    EXPECT_EQ(DataOf(f.files_.Bytes(kPath)), upTo(5096));

    f.Push(1, std::vector<uint8_t>(a.begin() + 5096, a.end()));
    f.files_.FailWrites(1);  // the tail
    f.writer_.RunCycle();
    auto file = f.files_.Bytes(kPath);
    EXPECT_EQ(DataOf(file), upTo(5096));  // still a complete WAV of the earlier audio
    EXPECT_EQ(Le32(file, 40), 5096u);
    EXPECT_EQ(f.rings_[1].Pending(), 700);

    f.writer_.RunCycle();
    file = f.files_.Bytes(kPath);
    EXPECT_EQ(DataOf(file), a);
    EXPECT_EQ(Le32(file, 4), file.size() - 8);
    EXPECT_EQ(Le32(file, 40), file.size() - 44);
    EXPECT_EQ(f.rings_[1].Pending(), 0);
    EXPECT_EQ(f.writer_.Stats().writeFailures, 2u);
}

TEST(WaveWriteThread, FinishWritesEveryPendingByte) {
    Fixture f;
    f.writer_.BeginRecording(2, kPath);
    const auto a = Audio(4096 * 3 + 100, 5);
    f.Push(2, a);
    f.writer_.RunCycle();  // one piece in the file, two and a tail still pending
    const VoiceFinish fin = f.writer_.FinishNow(2);
    EXPECT_TRUE(fin.ok);
    EXPECT_EQ(fin.voiceBytes, static_cast<int64_t>(a.size()));
    const auto file = f.files_.Bytes(kPath);
    EXPECT_EQ(DataOf(file), a);
    EXPECT_EQ(Le32(file, 4), file.size() - 8);
    EXPECT_EQ(Le32(file, 40), a.size());
    EXPECT_FALSE(f.writer_.Recording(2));

    // A call shorter than a piece still gets its file.
    f.writer_.BeginRecording(3, kPath + "2");
    const auto b = Audio(160, 1);
    f.Push(3, b);
    EXPECT_EQ(f.writer_.FinishNow(3).voiceBytes, 160);
    EXPECT_EQ(DataOf(f.files_.Bytes(kPath + "2")), b);
}

// A write that fails while a call finishes is retried at the next cycles, and the tail ends up in
// the file; only a tail that stays unwritable past the give-up time is lost, and said so.
TEST(WaveWriteThread, FailedWriteAtAFinishIsRetriedAndTheTailIsInTheFile) {
    const struct {
        const char* name;
        int failures;    // appends that fail from the finish on
        int64_t waitMs;  // the clock's advance before the retry
        bool tailWritten;
    } cases[] = {
        {"one failed write", 1, 300, true},
        {"failing for a while", 5, 300, true},
        {"failing past the give-up time", 1000000, 60000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t nowMs = 0;
        Fixture f(1024000, 4,
                  WaveWriterConfig{5, 4096, 8, 32000, 10000, 60000, [&] { return nowMs; }});
        VoiceTestLog errorLog;
        f.writer_.SetErrorLog(&errorLog);
        f.writer_.BeginRecording(2, kPath);
        const auto a = Audio(6000, 5);
        f.Push(2, std::vector<uint8_t>(a.begin(), a.begin() + 5000));
        f.writer_.RunCycle();
        f.Push(2, std::vector<uint8_t>(a.begin() + 5000, a.end()));  // the tail
        f.files_.FailWrites(c.failures);
        std::optional<VoiceFinish> fin;
        f.writer_.FinishRecording(2, 0, [&](const VoiceFinish& r) { fin = r; });
        f.writer_.RunCycle();
        EXPECT_FALSE(fin.has_value());  // not before the tail is in the file
        EXPECT_TRUE(f.writer_.Recording(2));
        for (int i = 0; i < 6 && !fin; ++i) {
            nowMs += c.waitMs;
            f.writer_.RunCycle();
        }
        ASSERT_TRUE(fin.has_value());
        EXPECT_FALSE(f.writer_.Recording(2));
        const auto data = DataOf(f.files_.Bytes(kPath));
        if (c.tailWritten) {
            EXPECT_TRUE(fin->ok) << fin->error.toStdString();
            EXPECT_EQ(fin->voiceBytes, 6000);
            EXPECT_EQ(data, a);
        } else {
            EXPECT_FALSE(fin->ok);
            EXPECT_TRUE(fin->error.contains(QStringLiteral("write"))) << fin->error.toStdString();
            EXPECT_EQ(fin->voiceBytes, 5000);  // only what reached the file counts
            EXPECT_EQ(data, std::vector<uint8_t>(a.begin(), a.begin() + 5000));
            EXPECT_EQ(f.writer_.Stats().lostAtStop, 1000u);
            // The error log said the audio was kept while it was retried; it must also hear
            // that it was given up.
            const QStringList lost = errorLog.Lines().filter(QStringLiteral("字节语音数据丢失"));
            ASSERT_EQ(lost.size(), 1) << errorLog.Lines().join('\n').toStdString();
            EXPECT_TRUE(lost[0].contains(QStringLiteral("1000 字节"))) << lost[0].toStdString();
            EXPECT_TRUE(lost[0].contains(kPath)) << lost[0].toStdString();
        }
        if (c.tailWritten) {
            EXPECT_TRUE(errorLog.Lines().filter(QStringLiteral("字节语音数据丢失")).isEmpty());
        }
        EXPECT_EQ(fin->fileName, QFileInfo(kPath).fileName());
        EXPECT_EQ(f.rings_[2].Pending(), 0);
    }
}

// A call whose file could never be created (a disk full from its start on) is given up at the
// give-up time: its row names no file, and the error log says so and counts the audio lost, where
// it had only said that the audio was kept and retried.
TEST(WaveWriteThread, ACallWhoseFileIsNeverCreatedIsToldInTheErrorLog) {
    int64_t nowMs = 0;
    Fixture f(1024000, 4, WaveWriterConfig{5, 4096, 8, 32000, 10000, 60000, [&] { return nowMs; }});
    VoiceTestLog errorLog;
    f.writer_.SetErrorLog(&errorLog);
    f.files_.FailWrites(1000000);
    f.writer_.BeginRecording(1, kPath);
    f.Push(1, Audio(3000, 9));
    std::optional<VoiceFinish> fin;
    f.writer_.FinishRecording(1, 0, [&](const VoiceFinish& r) { fin = r; });
    for (int i = 0; i < 4 && !fin; ++i) {
        f.writer_.RunCycle();
        nowMs += 30000;
    }
    ASSERT_TRUE(fin.has_value());
    EXPECT_FALSE(fin->ok);
    EXPECT_EQ(fin->fileName, QString());
    EXPECT_FALSE(f.files_.Exists(kPath));
    const QStringList lines = errorLog.Lines();
    EXPECT_EQ(lines.filter(QStringLiteral("3000 字节语音数据丢失")).size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("无法创建")).size(), 1) << lines.join('\n').toStdString();
}

// A call without audio (no datagram, or the start and stop in one segment) gets a file of the
// header alone, so that its row names a file that exists; audio from before the start stays out.
TEST(WaveWriteThread, ACallWithoutAudioGetsAFileOfTheHeaderAlone) {
    Fixture f;
    f.Push(4, Audio(3000, 77));  // arrived before the start
    f.writer_.BeginRecording(4, kPath);
    const VoiceFinish empty = f.writer_.FinishNow(4);
    EXPECT_TRUE(empty.ok) << empty.error.toStdString();
    EXPECT_EQ(empty.voiceBytes, 0);
    EXPECT_EQ(empty.fileName, QFileInfo(kPath).fileName());
    const auto header = MakeWavHeader(0);
    EXPECT_EQ(f.files_.Bytes(kPath), std::vector<uint8_t>(header.begin(), header.end()));

    const QString next = kPath + "2";
    f.Push(4, Audio(2000, 66));  // between calls
    f.writer_.BeginRecording(4, next);
    const auto fresh = Audio(5000, 1);
    f.Push(4, fresh);
    EXPECT_EQ(f.writer_.FinishNow(4).voiceBytes, 5000);
    EXPECT_EQ(DataOf(f.files_.Bytes(next)), fresh);
}

// One file that another program holds locked stalls nothing else: the other calls' files grow
// every cycle, the held file's audio waits in its ring, the file is reported once it has been
// held for the set time, and when the lock goes every byte reaches it.
TEST(WaveWriteThread, ALockedFileHoldsUpNoOtherCall) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int64_t nowMs = 0;
    DiskFixture f(4, 200000,
                  WaveWriterConfig{5, 4096, 8, 32000, 10000, 60000, [&] { return nowMs; }});
    TVoiceRings& rings = f.rings_;
    TWaveWriteThread& writer = f.writer_;
    VoiceTestLog errorLog;
    writer.SetErrorLog(&errorLog);
    std::vector<uint8_t> sent[4];
    const auto path = [&](int ch) { return dir.filePath(QStringLiteral("day/ch%1.wav").arg(ch)); };
    const auto send = [&](int ch, int n) {
        const auto a = Audio(n, ch * 11 + static_cast<int>(sent[ch].size()));
        ASSERT_TRUE(rings[ch].Push(a.data(), n));
        sent[ch].insert(sent[ch].end(), a.begin(), a.end());
    };
    for (int ch = 1; ch <= 3; ++ch) writer.BeginRecording(ch, path(ch));
    for (int ch = 1; ch <= 3; ++ch) send(ch, 3000);
    writer.RunCycle();
    for (int ch = 1; ch <= 3; ++ch) ASSERT_EQ(writer.VoiceBytes(ch), 3000);

    // Another program (the test) holds a shared lock on channel 1's file.
    const int fd = ::open(QFile::encodeName(path(1)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    for (int cycle = 1; cycle <= 3; ++cycle) {
        for (int ch = 1; ch <= 3; ++ch) send(ch, 1600);
        nowMs += 6000;
        writer.RunCycle();
        EXPECT_EQ(writer.VoiceBytes(1), 3000);
        EXPECT_EQ(rings[1].Pending(), 1600 * cycle);  // kept in the ring
        for (int ch = 2; ch <= 3; ++ch) EXPECT_EQ(writer.VoiceBytes(ch), 3000 + 1600 * cycle);
    }
    EXPECT_EQ(writer.Stats().blockedFiles, 1u);  // held past the 10 s: reported once
    EXPECT_EQ(errorLog.Lines()
                  .filter(QStringLiteral("秒无法写入"))
                  .filter(QStringLiteral("ch1.wav"))
                  .size(),
              1);

    ::close(fd);  // the lock goes
    writer.RunCycle();
    for (int ch = 1; ch <= 3; ++ch) {
        SCOPED_TRACE(ch);
        const VoiceFinish fin = writer.FinishNow(ch);
        EXPECT_TRUE(fin.ok) << fin.error.toStdString();
        EXPECT_EQ(fin.voiceBytes, static_cast<int64_t>(sent[ch].size()));
        QFile file(path(ch));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().mid(kWavHeaderBytes),
                  QByteArray(reinterpret_cast<const char*>(sent[ch].data()),
                             static_cast<qsizetype>(sent[ch].size())));
    }
    EXPECT_EQ(errorLog.Lines().filter(QStringLiteral("恢复可写")).size(), 1);
}

// A file that cannot be created (here its day folder cannot be made: a plain file has the
// folder's name) is tried again every cycle while its call lasts, its audio kept in the ring; once
// creation works the file has every byte, the folder made by the writer.
TEST(WaveWriteThread, FileCreationFailingThenSucceedingWithinOneCall) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("20240105"));
    const QString path = folder + "/call.wav";
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    DiskFixture f(2, 100000, WaveWriterConfig{5, 4096, 8});
    TVoiceRings& rings = f.rings_;
    TWaveWriteThread& writer = f.writer_;
    writer.BeginRecording(1, path);
    const auto a = Audio(9000, 2);
    for (int part = 0; part < 3; ++part) {
        ASSERT_TRUE(rings[1].Push(a.data() + part * 2000, 2000));
        writer.RunCycle();
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(rings[1].Pending(), 2000 * (part + 1));
    }
    EXPECT_EQ(writer.Stats().writeFailures, 3u);

    ASSERT_TRUE(QFile::remove(folder));  // room for the folder again
    ASSERT_TRUE(rings[1].Push(a.data() + 6000, 3000));
    writer.RunCycle();
    const VoiceFinish fin = writer.FinishNow(1);
    EXPECT_TRUE(fin.ok) << fin.error.toStdString();
    EXPECT_EQ(fin.voiceBytes, 9000);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().mid(kWavHeaderBytes),
              QByteArray(reinterpret_cast<const char*>(a.data()), 9000));
}

// The main thread never waits for a file: while the writer thread is held inside a file
// operation, a start and a finish on other channels return at once; the finish's result comes
// once the writer goes on.
TEST(WaveWriteThread, StartAndFinishNeverWaitForTheWriter) {
    class HeldFiles final : public IVoiceFileSystem {
      public:
        explicit HeldFiles(IVoiceFileSystem& inner) : inner_(inner) {}
        std::unique_ptr<IVoiceFile> Open(const QString& path, bool createNew,
                                         IoStatus& status) override {
            std::unique_lock lk(m_);
            ++inside_;
            cv_.notify_all();
            cv_.wait(lk, [&] { return released_; });
            --inside_;
            lk.unlock();
            return inner_.Open(path, createNew, status);
        }
        void WaitInside() {
            std::unique_lock lk(m_);
            cv_.wait(lk, [&] { return inside_ > 0; });
        }
        void Release() {
            std::lock_guard lk(m_);
            released_ = true;
            cv_.notify_all();
        }

      private:
        IVoiceFileSystem& inner_;
        std::mutex m_;
        std::condition_variable cv_;
        int inside_ = 0;
        bool released_ = false;
    };
    MemVoiceFiles mem;
    HeldFiles held(mem);
    TVoiceRings rings(4, 100000);
    VoiceTestLog log;
    TWaveWriteThread writer(rings, held, log, WaveWriterConfig{2, 4096});
    writer.Start();
    writer.BeginRecording(1, QStringLiteral("/v/1.wav"));
    const auto a = Audio(1000, 1);
    ASSERT_TRUE(rings[1].Push(a.data(), 1000));
    held.WaitInside();  // the writer is inside channel 1's file operation, held there

    std::atomic<bool> finished{false};
    writer.BeginRecording(2, QStringLiteral("/v/2.wav"));
    writer.FinishRecording(2, 0, [&](const VoiceFinish&) { finished = true; });
    EXPECT_FALSE(finished.load());  // both calls returned while the writer is held

    held.Release();
    EXPECT_TRUE(PollUntil([&] { return finished.load(); }, 30s));
    EXPECT_EQ(writer.FinishNow(1).voiceBytes, 1000);
    writer.Stop();
}

// The writer drains only the channels it was told to record, and only the program's channels:
// 511 is the last one; 512 (one past the rings) is refused like any other number out of range.
TEST(WaveWriteThread, ServesOnlyStartedChannelsUpTo511AndRefuses512) {
    Fixture f;
    ASSERT_EQ(f.rings_.Count(), kChannelCount);
    f.Push(3, Audio(9000, 1));  // never started
    f.writer_.BeginRecording(511, kPath);
    f.Push(511, Audio(4096, 2));
    f.writer_.RunCycle();
    EXPECT_EQ(f.files_.Opens(), 1);
    EXPECT_EQ(f.writer_.VoiceBytes(511), 4096);
    EXPECT_EQ(f.rings_[3].Pending(), 9000);
    for (int ch : {512, -1}) {
        f.writer_.BeginRecording(ch, kPath + QStringLiteral(".other"));  // out of range: ignored
        EXPECT_EQ(f.writer_.VoiceBytes(ch), 0);
        EXPECT_FALSE(f.writer_.FinishNow(ch).ok);
    }
    f.writer_.RunCycle();
    EXPECT_EQ(f.files_.Opens(), 1);
}

// A name that was free at the start but is taken when the file is created: the earlier file is
// left alone and the call's audio goes into the next free name, which the writer tells as soon as
// the file is made (before the finish, which reports it too).
TEST(WaveWriteThread, NeverAppendsToAFileItDidNotCreate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("old.wav"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier call");
    }
    DiskFixture f(2, 20000, WaveWriterConfig{5, 4096, 1});
    TVoiceRings& rings = f.rings_;
    TWaveWriteThread& writer = f.writer_;
    // What reaches the owner's thread, in order: the file's other name as soon as it is made,
    // then the finish.
    std::vector<std::function<void()>> posted;
    writer.SetDelivery([&](std::function<void()> fn) { posted.push_back(std::move(fn)); });
    QStringList told;
    const auto tell = [&](const QString& name) { told << name; };
    writer.BeginRecording(1, path, 0, tell);
    const auto a = Audio(5000, 1);
    ASSERT_TRUE(rings[1].Push(a.data(), 2000));
    writer.RunCycle();
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_EQ(told, QStringList({"old_1.wav"}));
    ASSERT_TRUE(rings[1].Push(a.data() + 2000, 3000));
    writer.RunCycle();
    std::optional<VoiceFinish> fin;
    writer.FinishRecording(1, 0, [&](const VoiceFinish& r) { fin = r; });
    writer.RunCycle();
    ASSERT_EQ(posted.size(), 2u);  // the finish, and no second name
    posted[1]();
    ASSERT_TRUE(fin.has_value());
    EXPECT_TRUE(fin->ok) << fin->error.toStdString();
    EXPECT_EQ(fin->voiceBytes, 5000);
    EXPECT_EQ(fin->fileName, QStringLiteral("old_1.wav"));
    EXPECT_EQ(told, QStringList({"old_1.wav"}));

    // A call whose name is free is told nothing.
    writer.BeginRecording(1, dir.filePath(QStringLiteral("free.wav")), 0, tell);
    ASSERT_TRUE(rings[1].Push(a.data(), 100));
    writer.RunCycle();
    writer.FinishRecording(1, 0, {});
    writer.RunCycle();
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("free.wav"))));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("an earlier call"));
    QFile written(dir.filePath(QStringLiteral("old_1.wav")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().mid(kWavHeaderBytes),
              QByteArray(reinterpret_cast<const char*>(a.data()), 5000));
}

TEST(PosixVoiceFiles, NewFileAppearsCompleteAndNeverReplacesAnother) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("new.wav"));
    PosixVoiceFileSystem files;
    IoStatus st;
    auto file = files.Open(path, true, st);
    ASSERT_TRUE(file) << st.what.toStdString();
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(file->WriteAt(0, bytes, 3).Ok());
    EXPECT_FALSE(QFile::exists(path));  // nobody sees it before it is complete
    ASSERT_TRUE(file->Publish().Ok());
    file.reset();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\x01\x02\x03"));

    // The name is taken between the open and the publish: the other file stays as it was.
    const QString raced = dir.filePath(QStringLiteral("raced.wav"));
    file = files.Open(raced, true, st);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->WriteAt(0, bytes, 3).Ok());
    {
        QFile other(raced);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("other");
    }
    st = file->Publish();
    EXPECT_EQ(st.err, EEXIST);
    file.reset();
    QFile other(raced);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("other"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // nothing left behind
}

TEST(WaveWriteThread, ThreadDrainsOnItsOwnAndStops) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("t.wav"));
    TVoiceRings rings(3, 100000);
    PosixVoiceFileSystem files;
    VoiceTestLog log;
    TWaveWriteThread writer(rings, files, log, WaveWriterConfig{2, 4096});
    writer.Start();
    writer.BeginRecording(2, path);
    const auto a = Audio(3 * 4096 + 10, 4);
    ASSERT_TRUE(rings[2].Push(a.data(), static_cast<int32_t>(a.size())));
    // Every byte, the part under one piece too, without a stop.
    PollUntil([&] { return writer.VoiceBytes(2) >= static_cast<int64_t>(a.size()); }, 30s);
    EXPECT_EQ(writer.VoiceBytes(2), static_cast<int64_t>(a.size()));
    EXPECT_EQ(writer.FinishNow(2).voiceBytes, static_cast<int64_t>(a.size()));
    writer.Stop();
    EXPECT_FALSE(writer.Running());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    EXPECT_EQ(all.size(), 44 + static_cast<int>(a.size()));
    EXPECT_EQ(all.mid(44),
              QByteArray(reinterpret_cast<const char*>(a.data()), static_cast<int>(a.size())));
}

}  // namespace
