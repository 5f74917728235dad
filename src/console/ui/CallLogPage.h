// The console's call-log page ("通话记录"): the latest calls, and the missed, answered and dialled
// ones on sub-pages, with calling back, redialling and deleting.
#pragma once

#include <QWidget>
#include <array>
#include <vector>

#include "console/ConRecordsStore.h"

class QListWidget;
class QTabWidget;

namespace platform {
class ILogSink;
}  // namespace platform

namespace console {

// Lists the latest 100 call-log rows, newest first. Main thread only; store and log must outlive
// the page.
class TCallLogPage final : public QWidget {
    Q_OBJECT
  public:
    enum Tab { kLatestIncoming = 0, kMissed = 1, kAnswered = 2, kDialled = 3 };

    TCallLogPage(TConRecordsStore& store, platform::ILogSink& log, QWidget* parent = nullptr);

    // Reads the latest rows again and refills the four lists.
    void Reload();
    QListWidget* List(Tab tab) const { return lists_[static_cast<size_t>(tab)]; }
    // The row behind the current item of a list; nullptr when none is current.
    const TConRecord* CurrentRecord(Tab tab) const;
    // "回叫" / "重拨": asks to dial the current row's number ("?" is never dialled).
    void CallBack(Tab tab);
    // "删除": removes the current row from the table and the lists.
    void DeleteCurrent(Tab tab);

  signals:
    void DialRequested(const QString& number);

  private:
    TConRecordsStore& store_;
    platform::ILogSink& log_;
    QTabWidget* tabs_;
    std::array<QListWidget*, 4> lists_{};
    std::vector<TConRecord> rows_;  // newest first
};

}  // namespace console
