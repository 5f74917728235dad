// On-the-fly A-law to PCM device feeding the playback window's audio output.
#include "records/AlawPcmSource.h"

#include <algorithm>

namespace records {

TAlawPcmSource::TAlawPcmSource(TAlawWav wav, QObject* parent)
    : QIODevice(parent), wav_(std::move(wav)) {}

void TAlawPcmSource::SeekSample(qint64 sample) {
    next_ = std::clamp<qint64>(sample, 0, SampleCount());
}

qint64 TAlawPcmSource::bytesAvailable() const {
    // Each sample not yet decoded stands for two bytes, plus whatever QIODevice itself still
    // buffers.
    return (SampleCount() - next_) * 2 + QIODevice::bytesAvailable();
}

qint64 TAlawPcmSource::readData(char* data, qint64 maxSize) {
    // Only whole samples are served: maxSize 7 gives 3 samples, that is 6 bytes, and the odd byte
    // stays unused.
    const qint64 n = std::min(maxSize / 2, SampleCount() - next_);
    const auto* in = reinterpret_cast<const uint8_t*>(wav_.samples.constData()) + next_;
    for (qint64 i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>(AlawToLinear(in[i]));
        // Low byte first, as little-endian 16-bit PCM needs.
        data[2 * i] = static_cast<char>(v & 0xFF);
        data[2 * i + 1] = static_cast<char>(v >> 8);
    }
    next_ += n;
    return n * 2;
}

// Every write fails with -1, since the device only serves audio.
qint64 TAlawPcmSource::writeData(const char*, qint64) { return -1; }

}  // namespace records
