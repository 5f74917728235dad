// Test doubles for the console logic: a recording sender, view, port view, call log, step timer and
// tick timer.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "console/ConsoleSender.h"
#include "console/ConsoleView.h"
#include "console/StepTimer.h"
#include "pbx/MsgHead.h"

namespace console::test {

// Keeps a copy of every packet in send order. id is what SessionId reports, and it starts with no
// session.
class RecordingSender : public IConsoleSender {
  public:
    int16_t id = kNoSession;
    std::vector<QByteArray> sent;
    int16_t SessionId() const override { return id; }
    void SendPacket(QByteArrayView m) override { sent.push_back(m.toByteArray()); }
    // Reads the 16-bit message type at byte offset 6; at() rejects an index past the last packet.
    int16_t TypeOf(size_t i) const { return pbx::ReadI16(sent.at(i), 6); }
};

// Status lines are kept as text and flag pairs. Every other hook is appended to calls as its name
// with its arguments, so tests can check both which hooks ran and in what order.
class RecordingView : public IConsoleView {
  public:
    std::vector<std::pair<QString, int>> statuses;
    QStringList calls;  // "Hook(args)" in call order
    QString callerName, callerCompany;
    std::map<int, QString> trunks;
    void ShowPhoneStatus(const QString& t, int f) override { statuses.emplace_back(t, f); }
    void SetMainCaptionSuffix(const QString& s) override { calls << "Caption(" + s + ")"; }
    void ReloadCallLog() override { calls << "ReloadCallLog"; }
    void LoadPanelsAndRefresh() override { calls << "LoadPanelsAndRefresh"; }
    void SetLoginCaption(const QString& t) override { calls << "LoginCaption(" + t + ")"; }
    void SetLoginInfo(const QString& t) override { calls << "LoginInfo(" + t + ")"; }
    void CloseLoginWindow() override { calls << "CloseLogin"; }
    void RunLogin() override { calls << "RunLogin"; }
    void LocateMaininfo(const QString& f, const QString& v) override {
        calls << "Locate(" + f + "," + v + ")";
    }
    QString CallerName() const override { return callerName; }
    QString CallerCompany() const override { return callerCompany; }
    void ShowMainWindow() override { calls << "ShowMain"; }
    void ShowCallerPage() override { calls << "CallerPage"; }
    void ApplyConsoleRights(uint16_t r) override { calls << QString("Rights(%1)").arg(r); }
    // Ports without an entry in trunks have no panel name.
    std::optional<QString> TrunkPanelName(int port) const override {
        auto it = trunks.find(port);
        if (it == trunks.end()) return std::nullopt;
        return it->second;
    }
    void OnUserInfo(const QByteArray& m) override {
        calls << QString("UserInfo(%1)").arg(m.size());
    }
    void OnSmsStatus(const QByteArray& m) override { calls << QString("Sms(%1)").arg(m.size()); }
};

// Records what the port logic paints and which panels it keeps. Tests can fill refusePanel in
// advance to make AddPanel fail.
class RecordingPorts : public IPortView {
  public:
    std::set<int> panels;       // entries with a panel
    std::set<int> refusePanel;  // ports whose panel cannot be made
    std::vector<int> portIds;
    std::vector<TExtensionItem> painted;
    std::vector<bool> trunkPaint;
    std::map<int, int> levels;
    QStringList classes;
    bool refreshEnabled = true;
    int prunes = 0;
    struct Wakeup {
        QDate date;
        QString hour, minute;
        int sw;
    };
    std::vector<Wakeup> wakeups;

    bool AddPanel(int port) override {
        if (refusePanel.count(port)) return false;
        panels.insert(port);
        return true;
    }
    // Extensions push false and trunks push true into trunkPaint, so painted and trunkPaint stay
    // index-aligned. Only extensions record their level, keyed by the item's index.
    void PaintExtension(const TExtensionItem& it) override {
        painted.push_back(it);
        trunkPaint.push_back(false);
        levels[it.index] = it.level;
    }
    void PaintTrunk(const TExtensionItem& it) override {
        painted.push_back(it);
        trunkPaint.push_back(true);
    }
    void ClearPortIds() override { portIds.clear(); }
    void AppendPortId(int p) override { portIds.push_back(p); }
    // Keeps only the panels whose port was appended since the last ClearPortIds, and counts the
    // calls so tests can wait for the end of a walk.
    void PrunePanels() override {
        ++prunes;
        std::set<int> keep(portIds.begin(), portIds.end());
        for (auto it = panels.begin(); it != panels.end();)
            it = keep.count(*it) ? std::next(it) : panels.erase(it);
    }
    void SetRefreshEnabled(bool e) override { refreshEnabled = e; }
    void ClearClassList() override { classes.clear(); }
    void AppendClassLine(const QString& l) override { classes << l; }
    void SetWakeupDialog(const QDate& d, const QString& h, const QString& m, int sw) override {
        wakeups.push_back({d, h, m, sw});
    }
    void SetPanelLevel(int port, int level) override { levels[port] = level; }
};

class RecordingConRecords : public IConRecordSink {
  public:
    std::vector<std::pair<QString, ConRecordState>> rows;
    void AddConRecord(const QString& t, ConRecordState s) override { rows.emplace_back(t, s); }
};

// Keeps the steps of a sequence until the test runs them, with the gap each asked for.
class FakeStepTimer : public IStepTimer {
  public:
    // Never runs the step; it is queued behind earlier ones together with the gap it asked for.
    void After(int ms, std::function<void()> step) override {
        waiting.push_back({ms, std::move(step)});
    }
    // Runs the oldest waiting step; false when none waits.
    bool RunNext() {
        if (waiting.empty()) return false;
        // The step is taken out of the queue before it runs, so a step that queues its successor
        // through After appends behind the others safely.
        auto step = std::move(waiting.front().step);
        waiting.erase(waiting.begin());
        step();
        return true;
    }
    struct Waiting {
        int ms;
        std::function<void()> step;
    };
    std::vector<Waiting> waiting;
};

// A repeating tick that ticks only when the test says so.
class FakeTickTimer : public ITickTimer {
  public:
    // Replaces any earlier tick, and counts every start, so a restart shows up as a second start.
    void Start(int ms, std::function<void()> tick) override {
        intervalMs = ms;
        tick_ = std::move(tick);
        active = true;
        ++starts;
    }
    void Stop() override { active = false; }
    bool IsActive() const override { return active; }
    // One tick, as the event loop would run it; false (and nothing) while stopped.
    bool Tick() {
        if (!active) return false;
        // The tick runs from a copy, so a tick that calls Start and replaces tick_ does not
        // destroy the function that is running.
        const auto tick = tick_;
        tick();
        return true;
    }
    int intervalMs = 0;
    bool active = false;
    int starts = 0;

  private:
    std::function<void()> tick_;
};

}  // namespace console::test
