// The simulated exchange's whole calls for a newcomer: "call CH SECONDS [caller] [called]" occupies
// a channel, starts recording, streams a tone on the voice port at real-time pace and stops.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "fakepbx/VoiceSender.h"

class QTimer;

namespace fakepbx {

class FakePbx;

// G.711 A-law byte of a 16-bit linear sample.
uint8_t LinearToAlaw(int16_t sample);

// Byte `index` of the tone that a call on channel `ch` streams: a sine of 400 + 100 x (ch mod 8) Hz
// sounding for 0.8 s of every second, so the seconds can be counted by ear.
uint8_t ToneByte(int ch, uint64_t index);

// One call as the "call" command gives it. The exchange sends it with direction flag 1, so that
// `caller` is stored as the call's caller and `called` as its called number.
struct CallSpec {
    int channel = 0;
    int seconds = 0;
    QByteArray caller = "8001";
    QByteArray called = "6120";
};

// Parses "call CH SECONDS [caller] [called]" (the words after splitting at spaces, "call" first).
// False, with `error` set, when the channel (0..511) or the seconds (1..3600) are not numbers.
bool ParseCallCommand(const QStringList& words, CallSpec* spec, QString* error);

// Runs calls on a FakePbx; lives on the thread of the FakePbx's event loop. A call starts as soon
// as a recording link has logged in (at once when one already has); calls on different channels run
// side by side.
class FakeCallRunner : public QObject {
    Q_OBJECT
  public:
    // `out` receives one line per event of a call ("call ch 1 started", ...).
    FakeCallRunner(FakePbx& pbx, std::function<void(const QString&)> out,
                   QObject* parent = nullptr);
    ~FakeCallRunner() override;

    // Sends the voice from 127.0.0.1 to 127.0.0.1:`port`. False, with `error` set, when the sending
    // socket cannot be opened.
    bool OpenVoice(uint16_t port, QString* error);

    // Queues a call; it starts when a link is logged in.
    void Call(const CallSpec& spec);
    // Calls queued or running.
    int Pending() const { return static_cast<int>(waiting_.size() + running_.size()); }
    // Runs `done` once no call is queued or running (at once when none is).
    void WhenIdle(std::function<void()> done);

  private:
    struct Running {
        CallSpec spec;
        qint64 startedMs = 0;
        uint64_t sent = 0;
    };
    void OnLoggedIn();
    void StartWaiting();
    void Tick();
    void CheckIdle();

    FakePbx& pbx_;
    std::function<void(const QString&)> out_;
    VoiceSender voice_;
    QTimer* timer_;
    QElapsedTimer clock_;
    bool loggedIn_ = false;
    std::vector<CallSpec> waiting_;
    std::vector<Running> running_;
    std::vector<std::function<void()>> whenIdle_;
};

}  // namespace fakepbx
