// Test doubles for the recording engine: voice path, record store, notifier, log, link control.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/LogSink.h"
#include "platform/Prompter.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordSink.h"
#include "recording/VoiceRecorder.h"

using namespace platform;
using namespace recording;

// Records each start and finishes each recording synchronously, with no file written.
struct FakeVoiceRecorder : IVoiceRecorder {
    struct Begin {
        int ch;
        QString path;
    };
    std::vector<Begin> begins;
    std::vector<int> finishes;
    std::map<int, int64_t> bytesAtFinish;  // voice bytes that FinishRecording reports per channel
    // Only the channel and path are kept; the other arguments and the rename callback are ignored.
    void BeginRecording(int ch, const QString& fullPath, int64_t, int64_t, FileRenamed) override {
        begins.push_back({ch, fullPath});
    }
    // Finishes at once, in the file named at the channel's last start.
    void FinishRecording(int ch, int64_t, FinishDone done) override {
        finishes.push_back(ch);
        VoiceFinish f;
        // A channel with no entry reports 0 bytes.
        f.voiceBytes = bytesAtFinish.count(ch) ? bytesAtFinish[ch] : 0;
        // The loop keeps the last match, so a restarted channel reports its newest file, named by
        // the text after the last "/".
        for (const Begin& b : begins)
            if (b.ch == ch) f.fileName = b.path.mid(b.path.lastIndexOf(QLatin1Char('/')) + 1);
        if (done) done(f);
    }
};

// Keeps every record and numbers them by count, so the first stored record gets ID 1.
struct FakeRecordSink : IRecordSink {
    std::vector<TRecordRecord> records;
    std::function<void(const TRecordRecord&)> before;  // may throw, to inject a database fault
    TAddRecordResult AddRecord(const TRecordRecord& rec) override {
        // A throw here leaves records unchanged, since the push comes after it.
        if (before) before(rec);
        records.push_back(rec);
        TAddRecordResult r;
        r.Status = TAddRecordStatus::Stored;
        r.ID = static_cast<int>(records.size());
        return r;
    }
};

struct FakeNotifier : INotifier {
    struct Shown {
        QString title;
        QString text;
        BoxIcon icon;
    };
    std::vector<Shown> balloons;
    void Balloon(const QString& title, const QString& text, BoxIcon icon) override {
        balloons.push_back({title, text, icon});
    }
    int Count(const QString& text) const {
        int n = 0;
        // Counts only exact matches of the whole text.
        for (const auto& b : balloons) n += b.text == text;
        return n;
    }
    int CountStartingWith(const QString& prefix) const {
        int n = 0;
        for (const auto& b : balloons) n += b.text.startsWith(prefix);
        return n;
    }
};

struct CaptureLog : ILogSink {
    // Mutable so the const checks can lock it; it guards lines against writes from another thread
    // during a check.
    mutable std::mutex mu;
    QStringList lines;
    void DebugLog(const QString& line) override {
        std::lock_guard lk(mu);
        lines << line;
    }
    // Matches whole lines only; HasStartingWith matches a prefix.
    bool Has(const QString& line) const {
        std::lock_guard lk(mu);
        return lines.contains(line);
    }
    bool HasStartingWith(const QString& prefix) const {
        std::lock_guard lk(mu);
        for (const auto& l : lines) {
            if (l.startsWith(prefix)) return true;
        }
        return false;
    }
};

struct FakeLinkControl : IRecordLinkControl {
    int pulses = 0;
    // Each login status passed in, in order.
    std::vector<QByteArray> answers;
    void RestartPulse() override { ++pulses; }
    void LoginAnswered(const QByteArray& status) override { answers.push_back(status); }
};
