// The record list: a table model over the current search, fetched page by page as it is scrolled.
#pragma once

#include <QAbstractTableModel>
#include <QSqlDatabase>
#include <QVariant>
#include <optional>
#include <vector>

#include "records/RecordSearch.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace records {

// One listed call, as stored (null texts stay null).
struct TRecordRow {
    qint64 id = 0;
    QString caller;
    QString called;
    QString startTime;
    QString connectTime;
    QString voiceFileName;
    QVariant durationTime;  // seconds, or null
    QString divertSource;
    QString divertTarget;
    QString shortDir;
};

// Duration column text: "-" for null or negative, else hh:mm:ss with hours not capped.
QString DurationText(const QVariant& seconds);
// The list's own masking of a number: its first three characters followed by eight "*";
// a null number stays null.
QString ListMaskedNumber(const QString& number);

// Asks the database's indexes what makes the search's pages cheap to read (see TSearchHints). Each
// question is answered by an index; one that fails only leaves its hint out.
TSearchHints ReadSearchHints(const QSqlDatabase& db, const TRecordSearchCriteria& criteria);

// Columns: 主叫, 被叫, 通话开始时间, 通话结束时间, 通话时长, 转移自, 转移到. With numbers hidden
// the first two show the list's masked numbers. Rows come from the database one page at a time
// (canFetchMore/fetchMore); each page is a fresh statement that continues after the last row
// listed, so no read stays open between pages and rows recorded after the search that end later
// than the rows listed never appear until the next search.
// Main thread only (the thread that owns the connection).
class TRecordListModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        ColCaller,
        ColCalled,
        ColStartTime,
        ColConnectTime,
        ColDuration,
        ColDivertSource,
        ColDivertTarget,
        ColumnCount
    };
    static constexpr int kPageSize = 200;

    // `db` must stay open while the model lives; `log` must outlive it.
    TRecordListModel(QSqlDatabase db, bool hideNumbers, platform::ILogSink& log,
                     QObject* parent = nullptr);

    // Replaces the list with the first page of a new search. On a database error the list stays
    // empty, the error is logged and false is returned.
    bool Search(const TRecordSearchCriteria& criteria);
    // Runs the current search again from its first page (nothing when no search ran yet).
    bool Refresh();
    // A search has run (the list is "open").
    bool IsOpen() const { return criteria_.has_value(); }
    const TRecordRow& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }
    QString LastError() const { return lastError_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex& parent = QModelIndex()) override;

  private:
    // Reads the next page into `out`; false on a database error.
    bool ReadPage(std::vector<TRecordRow>& out);

    // Constant after construction.
    QSqlDatabase db_;
    const bool hideNumbers_;
    platform::ILogSink& log_;
    // State of the current search.
    std::optional<TRecordSearchCriteria> criteria_;
    std::vector<TRecordRow> rows_;
    std::optional<TRecordPageKey> lastKey_;
    TSearchHints hints_;      // read at the search
    bool inUndated_ = false;  // paging through the rows without an end time
    bool atEnd_ = true;
    QString lastError_;
};

}  // namespace records
