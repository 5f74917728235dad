// The playback's WAV reader: any bytes as a voice file.
//
// Input: the file's bytes.
// Properties: the reader never reads past the file (the input is handed over without a copy, so
// the address sanitizer sees every byte beyond it); the samples it returns are bytes of the file,
// in the file's order; the sample rate is within the accepted range.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "records/AlawWav.h"

using namespace records;

PBXREC_FUZZ_TARGET(alaw_wav) {
    const QByteArray file = fuzz::RawBytes(data, size);
    QString error;
    const std::optional<TAlawWav> wav = ParseAlawWav(file, &error);
    if (!wav) {
        PBXREC_FUZZ_CHECK(!error.isEmpty(), "a refused file without a reason");
        return;
    }
    PBXREC_FUZZ_CHECK(wav->sampleRate >= 1 && wav->sampleRate <= 192000,
                      "a sample rate out of range");
    PBXREC_FUZZ_CHECK(wav->samples.size() + 44 <= file.size(), "more samples than the file holds");
    PBXREC_FUZZ_CHECK(wav->samples.isEmpty() || file.indexOf(wav->samples, 44) >= 44,
                      "samples that are not the file's data");
    int64_t energy = 0;
    for (char s : wav->samples) energy += AlawToLinear(static_cast<uint8_t>(s));
    (void)energy;
    (void)PlayTimeText(wav->SampleCount(), wav->sampleRate);
}
