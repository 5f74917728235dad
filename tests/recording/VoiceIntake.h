// The front of the voice path for tests, without sockets or threads: every channel's ring, the WAV
// writer on in-memory files (its cycles run by the test) and the UDP receiver, fed by hand with
// datagrams as they come from the exchange's address or from another one.
#pragma once

#include <arpa/inet.h>

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <memory>

#include "MemVoiceFiles.h"
#include "RecordingFakes.h"
#include "recording/ArrivalClock.h"
#include "recording/Channels.h"
#include "recording/UdpVoiceReceiver.h"
#include "recording/VoiceRing.h"
#include "recording/WaveWriteThread.h"

struct VoiceIntake {
    // `ringBytes`: each channel's ring; `clock`: the source of the receiver's stamps (null: the
    // system's). The link accepts voice; the exchange is 127.0.0.1.
    explicit VoiceIntake(int ringBytes, std::unique_ptr<IClockSource> clock = nullptr)
        : rings(kChannelCount, ringBytes),
          writer(rings, files, log),
          receiver(rings, accept, log, writer.RecordingFlags(), std::move(clock)) {
        receiver.SetPbxAddress(QStringLiteral("127.0.0.1"));
        accept.store(true);
        inet_pton(AF_INET, "127.0.0.1", &pbx);
    }

    // A datagram of `audio` for channel `ch` from `sender`, read with the kernel's stamp `wallNs`
    // (0: now).
    void SendFrom(uint32_t sender, int ch, const QByteArray& audio, int64_t wallNs = 0) {
        QByteArray d(28, '\0');
        d[24] = static_cast<char>(ch & 0xFF);
        d[25] = static_cast<char>((ch >> 8) & 0xFF);
        d += audio;
        receiver.HandleDatagram(sender, reinterpret_cast<const uint8_t*>(d.constData()),
                                static_cast<int>(d.size()), wallNs);
    }
    // The same from the exchange.
    void Send(int ch, const QByteArray& audio, int64_t wallNs = 0) {
        SendFrom(pbx, ch, audio, wallNs);
    }

    TVoiceRings rings;
    MemVoiceFiles files;
    CaptureLog log;
    std::atomic<bool> accept{false};
    TWaveWriteThread writer;
    TUdpVoiceReceiver receiver;
    uint32_t pbx = 0;  // the exchange's address, as the socket gives it
};
