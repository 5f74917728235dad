// The simulated exchange's whole calls: occupied, start, a tone on the voice port, stop.
#include "fakepbx/CallRunner.h"

#include <QDateTime>
#include <QTimer>
#include <cmath>
#include <numbers>

#include "fakepbx/FakePbx.h"

namespace fakepbx {

namespace {

// 8000 bytes a second is one A-law byte per sample at 8 kHz, so a 20 ms tick carries 20 x 8000 /
// 1000 = 160 bytes.
constexpr int kTickMs = 20;
constexpr uint64_t kBytesPerSecond = 8000;
constexpr uint64_t kPacketBytes = kTickMs * kBytesPerSecond / 1000;

}  // namespace

uint8_t LinearToAlaw(int16_t sample) {
    // 13-bit magnitude, then the segment (the position of its highest bit above bit 4) and the four
    // bits below that; even bits are inverted on the wire.
    int v = sample >> 3;
    // Example: sample 0 gives v = 0, segment 0, mantissa 0 and byte 0 ^ 0xD5 = 0xD5; sample 32767
    // gives v = 4095, segment 7, mantissa 15 and byte 0x7F ^ 0xD5 = 0xAA.
    uint8_t mask = 0xD5;  // positive: sign bit set
    if (v < 0) {
        mask = 0x55;
        v = -v - 1;
    }
    int seg = 0;
    while (seg < 8 && v >= (0x20 << seg)) ++seg;
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    const int mantissa = seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return static_cast<uint8_t>(((seg << 4) | mantissa) ^ mask);
}

// The phase comes from the absolute byte index, so the sine runs on without a jump between
// packets; bytes 6400..7999 of each second are A-law silence. Channels 3 and 11 both sound at 700
// Hz.
uint8_t ToneByte(int ch, uint64_t index) {
    const uint64_t inSecond = index % kBytesPerSecond;
    if (inSecond >= kBytesPerSecond * 8 / 10) return LinearToAlaw(0);
    const double hz = 400.0 + 100.0 * (ch % 8);
    const double t = static_cast<double>(index) / kBytesPerSecond;
    return LinearToAlaw(
        static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * std::numbers::pi * hz * t))));
}

// A missing word reads as an empty string, whose toInt fails, so "call 5" is refused; "call 5 30"
// gives channel 5 for 30 s with the default numbers.
bool ParseCallCommand(const QStringList& words, CallSpec* spec, QString* error) {
    bool chOk = false, secOk = false;
    const int ch = words.value(1).toInt(&chOk);
    const int seconds = words.value(2).toInt(&secOk);
    if (!chOk || ch < 0 || ch > 511 || !secOk || seconds < 1 || seconds > 3600) {
        *error = QStringLiteral("call CH SECONDS [caller] [called]: CH 0..511, SECONDS 1..3600");
        return false;
    }
    spec->channel = ch;
    spec->seconds = seconds;
    if (words.size() > 3) spec->caller = words[3].toLocal8Bit();
    if (words.size() > 4) spec->called = words[4].toLocal8Bit();
    return true;
}

// `clock_` starts here and is the one time base for every call's `startedMs` and for Tick.
FakeCallRunner::FakeCallRunner(FakePbx& pbx, std::function<void(const QString&)> out,
                               QObject* parent)
    : QObject(parent), pbx_(pbx), out_(std::move(out)), timer_(new QTimer(this)) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &FakeCallRunner::Tick);
    // The login answer is queued right after the signal; calls start behind it.
    connect(&pbx_, &FakePbx::LoginReceived, this, &FakeCallRunner::OnLoggedIn,
            Qt::QueuedConnection);
    // After a disconnect only new calls wait for the next login; Tick does not look at
    // `loggedIn_`, so calls already running stream and stop as before.
    connect(&pbx_, &FakePbx::ClientDisconnected, this, [this] { loggedIn_ = false; });
    clock_.start();
}

FakeCallRunner::~FakeCallRunner() = default;

bool FakeCallRunner::OpenVoice(uint16_t port, QString* error) {
    std::string why;
    if (!voice_.Open("127.0.0.1", &why)) {
        *error = QString::fromStdString(why);
        return false;
    }
    voice_.AddTarget(port);
    return true;
}

void FakeCallRunner::Call(const CallSpec& spec) {
    waiting_.push_back(spec);
    if (loggedIn_)
        StartWaiting();
    else
        out_(QStringLiteral("call ch %1 waits for the recording link's login").arg(spec.channel));
}

void FakeCallRunner::WhenIdle(std::function<void()> done) {
    whenIdle_.push_back(std::move(done));
    CheckIdle();
}

// The slot runs queued, so HasClient is asked again: the link may have gone by the time it runs.
void FakeCallRunner::OnLoggedIn() {
    loggedIn_ = pbx_.HasClient();
    if (loggedIn_) StartWaiting();
}

// Each call sends occupied, then start, and is timed from now with nothing sent yet.
void FakeCallRunner::StartWaiting() {
    for (const CallSpec& spec : waiting_) {
        FakeCall c;
        c.channel = spec.channel;
        c.ioFlag = 1;
        c.telNo1 = spec.caller;
        c.telNo2 = spec.called;
        c.At(QDateTime::currentDateTime());
        pbx_.SendOccupied(c);
        pbx_.SendStart(c);
        running_.push_back({spec, clock_.elapsed(), 0});
        out_(QStringLiteral("call ch %1 started: %2 calls %3 for %4 s")
                 .arg(spec.channel)
                 .arg(QString::fromLocal8Bit(spec.caller), QString::fromLocal8Bit(spec.called))
                 .arg(spec.seconds));
    }
    waiting_.clear();
    if (!running_.empty() && !timer_->isActive()) timer_->start();
}

void FakeCallRunner::Tick() {
    const qint64 now = clock_.elapsed();
    for (auto it = running_.begin(); it != running_.end();) {
        const uint64_t total = static_cast<uint64_t>(it->spec.seconds) * kBytesPerSecond;
        // A late tick catches up, so every call streams exactly its seconds of audio.
        const uint64_t due =
            std::min(total, static_cast<uint64_t>(now - it->startedMs) * kBytesPerSecond / 1000);
        // Whole packets are sent while `sent` is below `due`, so `sent` can run up to one packet
        // ahead: 50 ms into a 30 s call, `due` is 400 of 240000 and three packets take `sent` to
        // 480.
        while (it->sent < due) {
            const uint64_t n = std::min(kPacketBytes, total - it->sent);
            std::vector<uint8_t> audio(n);
            for (uint64_t i = 0; i < n; ++i) audio[i] = ToneByte(it->spec.channel, it->sent + i);
            const auto datagram = VoiceDatagram(it->spec.channel, audio.data(), audio.size());
            voice_.SendRaw(datagram.data(), datagram.size());
            it->sent += n;
        }
        // A finished call gets its stop message and is erased; erase returns the next element, so
        // the loop does not advance `it` again.
        if (it->sent < total) {
            ++it;
            continue;
        }
        FakeCall c;
        c.channel = it->spec.channel;
        c.ioFlag = 1;
        c.telNo1 = it->spec.caller;
        c.telNo2 = it->spec.called;
        c.At(QDateTime::currentDateTime());
        pbx_.SendStop(c);
        out_(QStringLiteral("call ch %1 stopped after %2 s").arg(c.channel).arg(it->spec.seconds));
        it = running_.erase(it);
    }
    // CheckIdle comes after the stop messages, so WhenIdle callbacks run only once the last call
    // has stopped.
    if (running_.empty()) timer_->stop();
    CheckIdle();
}

void FakeCallRunner::CheckIdle() {
    if (Pending() > 0 || whenIdle_.empty()) return;
    // The list is moved out before the callbacks run, so a callback that calls WhenIdle again does
    // not touch the vector being iterated.
    auto done = std::move(whenIdle_);
    whenIdle_.clear();
    for (auto& f : done) f();
}

}  // namespace fakepbx
