// A-law decoding against the G.711 reference, the WAV reader and the play-time texts.
#include <QTemporaryDir>

#include "RecordsFixture.h"
#include "records/AlawPcmSource.h"
#include "records/AlawWav.h"

using namespace records;

namespace {

// G.711 A-law expansion written from the standard's tables: invert the even bits, then the
// segment's decision value is (2m+1) in segment 0 and (2m+33) * 2^(seg-1) above, in units of the
// 13-bit scale; the 16-bit sample is that value times 8, negative when the sign bit is clear.
int ReferenceExpand(int code) {
    const int x = code ^ 0x55;
    const int seg = (x >> 4) & 7, m = x & 15;
    const int mag13 = seg == 0 ? 2 * m + 1 : (2 * m + 33) << (seg - 1);
    return (x & 0x80) ? mag13 * 8 : -mag13 * 8;
}

TEST(AlawDecoder, MatchesTheG711ReferenceForEveryCode) {
    const std::vector<std::pair<int, int>> known = {{0xD5, 8},     {0x55, -8},  {0x2A, -32256},
                                                    {0xAA, 32256}, {0xD4, 24},  {0x54, -24},
                                                    {0xC5, 264},   {0x45, -264}};
    for (auto [code, value] : known) EXPECT_EQ(AlawToLinear(uint8_t(code)), value) << code;
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(AlawToLinear(uint8_t(code)), ReferenceExpand(code)) << code;
    }
}

TEST(AlawWavReader, ReadsTheRecorderFormatAndRejectsOthers) {
    const QByteArray samples(8000 * 3 + 4000, char(0xD5));
    QString err;
    auto wav = ParseAlawWav(MakeAlawWav(samples), &err);
    ASSERT_TRUE(wav) << err.toStdString();
    EXPECT_EQ(wav->sampleRate, 8000);
    EXPECT_EQ(wav->SampleCount(), samples.size());

    // A header that claims more data than the file holds (still being written): what is there.
    QByteArray truncated = MakeAlawWav(samples).left(44 + 100);
    wav = ParseAlawWav(truncated, &err);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->SampleCount(), 100);

    QByteArray pcm = MakeAlawWav(samples);
    pcm[20] = 1;  // PCM format tag
    EXPECT_FALSE(ParseAlawWav(pcm, &err));
    EXPECT_EQ(err, "not an A-law WAV file");
    QByteArray stereo = MakeAlawWav(samples);
    stereo[22] = 2;
    EXPECT_FALSE(ParseAlawWav(stereo, &err));
    EXPECT_FALSE(ParseAlawWav("RIFF", &err));
    EXPECT_FALSE(ParseAlawWav(MakeAlawWav(samples).left(30), &err));
    EXPECT_FALSE(ParseAlawWav(QByteArray("RIFF\0\0\0\0WAVEdata\xff\xff\xff\xff", 20), &err));
    EXPECT_FALSE(ReadAlawWav("/nonexistent/x.wav", &err));
    EXPECT_TRUE(err.startsWith("open /nonexistent/x.wav"));
}

// A call without audio has a file of the header alone: it reads and plays as zero length.
TEST(AlawWavReader, AFileOfTheHeaderAlonePlaysAsZeroLength) {
    QString err;
    const auto wav = ParseAlawWav(MakeAlawWav(QByteArray()), &err);
    ASSERT_TRUE(wav) << err.toStdString();
    EXPECT_EQ(wav->sampleRate, 8000);
    EXPECT_EQ(wav->SampleCount(), 0);
    EXPECT_EQ(PlayTimeText(wav->SampleCount(), wav->sampleRate), "00:00");
    TAlawPcmSource src(*wav);
    ASSERT_TRUE(src.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    char buf[4];
    EXPECT_EQ(src.read(buf, 4), 0);
    EXPECT_TRUE(src.atEnd());
}

TEST(AlawWavReader, SkipsUnknownChunksBeforeTheData) {
    QByteArray b = MakeAlawWav(QByteArray(10, char(0x55)));
    b.insert(36, QByteArray("LIST\x03\0\0\0abc\0", 12));  // odd size, padded
    QString err;
    auto wav = ParseAlawWav(b, &err);
    ASSERT_TRUE(wav) << err.toStdString();
    EXPECT_EQ(wav->samples, QByteArray(10, char(0x55)));
}

TEST(PlayTime, PositionAndDurationTexts) {
    EXPECT_EQ(PlayTimeText(0, 8000), "00:00");
    EXPECT_EQ(PlayTimeText(8000 * 65 + 7999, 8000), "01:05");
    EXPECT_EQ(PlayTimeText(8000LL * 3725, 8000), "1:02:05");
    EXPECT_EQ(PlayTimeText(100, 0), "00:00");
}

TEST(AlawPcmSource, ServesDecodedSamplesAndCountsThem) {
    TAlawWav wav;
    wav.samples = QByteArray("\xD5\x2A\xAA", 3);
    TAlawPcmSource src(wav);
    ASSERT_TRUE(src.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    EXPECT_EQ(src.bytesAvailable(), 6);
    char buf[16] = {};
    EXPECT_EQ(src.read(buf, 5), 4);  // whole samples only
    EXPECT_EQ(src.SamplesServed(), 2);
    EXPECT_EQ(qint16(quint8(buf[0]) | quint8(buf[1]) << 8), 8);
    EXPECT_EQ(qint16(quint8(buf[2]) | quint8(buf[3]) << 8), -32256);
    EXPECT_EQ(src.read(buf, 16), 2);
    EXPECT_EQ(src.read(buf, 16), 0);
    src.SeekSample(1);
    EXPECT_EQ(src.SamplesServed(), 1);
    src.SeekSample(99);
    EXPECT_EQ(src.SamplesServed(), 3);
}

}  // namespace
