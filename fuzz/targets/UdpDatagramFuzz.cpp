// The voice receiver's handling of one datagram: the classification rules, the hex dump and the
// append to the channel rings.
//
// Input: one byte of switches (bit 0: the recording link is up; bit 1: the hex log is on; bit 2:
// the datagram comes from a foreign address), then the datagram.
// Properties: only a datagram classified as audio reaches a ring, and then exactly its bytes from
// offset 28 land in the ring of the channel its header names, which is a valid channel.
#include <atomic>
#include <cstring>

#include "FuzzTarget.h"
#include "platform/LogSink.h"
#include "recording/UdpVoiceReceiver.h"
#include "recording/VoiceRing.h"

using namespace platform;
using namespace recording;

namespace {

struct HexSink final : IVoiceHexSink {
    void HexLine(const QString& line) override { last = line; }
    QString last;
};

struct Receiver {
    TVoiceRings rings;
    std::atomic<bool> accept{false};
    NullLogSink log;
    HexSink hex;
    TUdpVoiceReceiver receiver{rings, accept, log};
    uint32_t pbxAddr = 0;
    Receiver() {
        receiver.SetPbxAddress(QStringLiteral("192.168.10.20"));
        pbxAddr = *ParsePbxAddress(QStringLiteral("192.168.10.20"));
        receiver.SetHexSink(&hex);
    }
};

int TotalPending(const TVoiceRings& rings) {
    int n = 0;
    for (int ch = 0; ch < rings.Count(); ++ch) n += rings[ch].Pending();
    return n;
}

}  // namespace

PBXREC_FUZZ_TARGET(udp_datagram) {
    static Receiver* r = new Receiver;  // one per process: the rings are a large mapping
    fuzz::ByteReader in(data, size);
    const uint8_t switches = in.U8();
    const uint8_t* dgram = data + (size > 0 ? 1 : 0);
    const int n = static_cast<int>(size > 0 ? size - 1 : 0);
    const bool foreign = switches & 4;
    r->accept.store(switches & 1);
    r->receiver.SetHexLog(switches & 2);

    int ch = -1;
    const VoiceVerdict v =
        ClassifyVoiceDatagram(!foreign, dgram, n, switches & 1, r->rings.Count() - 1, &ch);
    if (v == VoiceVerdict::Audio) {
        PBXREC_FUZZ_CHECK(ch >= 0 && ch < r->rings.Count(), "audio for a channel out of range");
        PBXREC_FUZZ_CHECK(n >= kVoiceHeaderBytes && n < kVoiceMaxDatagram && n != kVoiceIgnoredSize,
                          "audio from a datagram of a refused size");
    }
    (void)VoiceHexLine(dgram, n);

    r->receiver.HandleDatagram(foreign ? r->pbxAddr ^ 0x01000000u : r->pbxAddr, dgram, n);
    if (v == VoiceVerdict::Audio) {
        TVoiceRing& ring = r->rings[ch];
        const int32_t got = ring.Pending();
        PBXREC_FUZZ_CHECK(got == n - kVoiceHeaderBytes, "the ring holds other than the audio");
        PBXREC_FUZZ_CHECK(TotalPending(r->rings) == got, "audio landed in another channel's ring");
        const TVoiceRing::Spans s = ring.View(ring.ReadPos(), got);
        PBXREC_FUZZ_CHECK(
            s.firstLen + s.secondLen == got &&
                std::memcmp(s.first, dgram + kVoiceHeaderBytes, static_cast<size_t>(s.firstLen)) ==
                    0 &&
                (s.secondLen == 0 || std::memcmp(s.second, dgram + kVoiceHeaderBytes + s.firstLen,
                                                 static_cast<size_t>(s.secondLen)) == 0),
            "the ring's audio differs from the datagram's");
        ring.AdvanceRead(got);
    } else {
        PBXREC_FUZZ_CHECK(TotalPending(r->rings) == 0, "a refused datagram reached a ring");
    }
}
