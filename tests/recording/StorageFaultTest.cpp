// Storage faults across the recording chain (processing, WAV writer, call-record store), injected
// through the voice file system and the database layer: what reaches the files and the rows.
#include <QDir>

#include "fakepbx/FakePbx.h"
#include "platform/Clock.h"
#include "recording/LinkFeed.h"
#include "recording/MemVoiceFiles.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordStoreFixture.h"
#include "recording/RecordingFakes.h"
#include "recording/VoiceRing.h"
#include "recording/WaveWriteThread.h"
#include "support/ExchangeCalls.h"
#include "support/WaitUntil.h"

using namespace platform;
using namespace recording;

namespace {

using fakepbx::FakePbx;
using pbx::RecordSubType;
using namespace testsupport;
using namespace std::chrono_literals;

class StorageFaultTest : public RecordStoreFixture {
  protected:
    void SetUp() override {
        RecordStoreFixture::SetUp();
        store_ = MakeStore();
        store_->Start();
        TRecordCtrlParams p;
        p.voiceFileRoot = db_.Path() + "/voiceFile";
        proc_ = std::make_unique<TProcessRecordMsg>(p, clock_, log_, writer_, *store_);
    }
    void Send(RecordSubType t, int ch) {
        link_.Feed(*proc_, FakePbx::RecordControl(t, ChannelCall(ch)));
    }
    void Audio(int ch, int n) {
        std::vector<uint8_t> a(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) a[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + ch);
        ASSERT_TRUE(rings_[ch].Push(a.data(), n));
    }

    FakeClock clock_{QDateTime(QDate(2024, 1, 5), QTime(9, 31, 0))};
    MemVoiceFiles files_;
    TVoiceRings rings_{TVoiceRings::kChannels, 65536};
    int64_t nowMs_ = 0;  // the writer's monotonic clock
    TWaveWriteThread writer_{
        rings_, files_, log_,
        WaveWriterConfig{5, 4096, 8, 4 * 8000, 10000, 60000, [this] { return nowMs_; }}};
    std::unique_ptr<TRecordStore> store_;
    std::unique_ptr<TProcessRecordMsg> proc_;
    LinkFeed link_{log_};  // the recording link's reading of the exchange's bytes
};

// The disk fills during a call: the writer keeps the audio in the ring and retries, the row waits
// in the spool; once space is back, the file holds every byte and the row is stored with it.
TEST_F(StorageFaultTest, DiskFullDuringACallLosesNothingOnceSpaceIsBack) {
    Send(RecordSubType::Start, 3);
    const QString path = proc_->Channel(3).FFullVoiceFileName;
    Audio(3, 10000);
    writer_.RunCycle();  // the first audio is written
    const int64_t written = writer_.VoiceBytes(3);
    ASSERT_GT(written, 0);
    ASSERT_TRUE(store_->WaitIdle(60000));  // the call's journal entry is stored
    files_.FailWrites(1000);
    faults_.full = true;
    Audio(3, 10000);
    for (int i = 0; i < 5; ++i) writer_.RunCycle();  // every append fails and is kept
    EXPECT_EQ(writer_.VoiceBytes(3), written);
    files_.FailWrites(0);
    Send(RecordSubType::Stop, 3);
    writer_.RunCycle();  // the writer finishes the file; the row goes to the store
    ASSERT_TRUE(PollUntil([&] { return store_->Stats().spooled == 1; }, 60s));
    EXPECT_TRUE(Rows("ID").empty());
    EXPECT_EQ(files_.Bytes(path).size(), size_t(44 + 20000));

    faults_.full = false;
    ASSERT_TRUE(PollUntil([&] { return store_->Stats().pending == 0; }, 60s));
    const auto rows = Rows("Caller, voiceFileName, DurationTime");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], QStringList({"6120", QFileInfo(path).fileName(), "2"}));
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
}

// A voice folder where no file can be written: the call still gets its row, and the row names no
// file (never one that does not exist); the lost audio is logged.
TEST_F(StorageFaultTest, UnwritableVoiceFolderGivesARowThatNamesNoFile) {
    files_.FailWrites(1000000);
    Send(RecordSubType::Start, 4);
    Audio(4, 9000);
    writer_.RunCycle();
    Send(RecordSubType::Stop, 4);
    writer_.RunCycle();
    EXPECT_TRUE(Rows("ID").empty());  // the tail is retried while there is time
    nowMs_ += 60000;
    writer_.RunCycle();  // then given up: the call gets its row
    store_->Stop();
    const auto rows = Rows("Called, voiceFileName, DurationTime");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], QStringList({"8004", "", "0"}));
    EXPECT_FALSE(log_.Lines().filter(QStringLiteral("字节语音数据丢失")).isEmpty());
}

}  // namespace
