// Serves a voice file's A-law samples as 16-bit PCM to an audio output, counting samples served.
#pragma once

#include <QIODevice>

#include "records/AlawWav.h"

namespace records {

// A read-only sequential device of little-endian 16-bit mono PCM decoded on the fly. The play
// position is counted in samples: SamplesServed() minus what the output still holds.
// Open it ReadOnly | Unbuffered, so that what is served is what the output took.
// Main thread only (the audio output pulls on the thread that started it).
class TAlawPcmSource final : public QIODevice {
    Q_OBJECT
  public:
    explicit TAlawPcmSource(TAlawWav wav, QObject* parent = nullptr);

    int SampleRate() const { return wav_.sampleRate; }
    qint64 SampleCount() const { return wav_.SampleCount(); }
    // Samples handed out so far (the next sample to decode).
    qint64 SamplesServed() const { return next_; }
    // Moves the next sample to serve (clamped to the audio).
    void SeekSample(qint64 sample);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

  protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

  private:
    const TAlawWav wav_;
    qint64 next_ = 0;
};

}  // namespace records
