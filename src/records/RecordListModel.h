// The record list: a table model over the current search, fetched page by page as it is scrolled.
#pragma once

#include <QAbstractTableModel>
#include <QSqlDatabase>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "records/RecordPage.h"
#include "records/RecordSearch.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace records {

class TRecordPageReader;

// Duration column text: "-" for null or negative, else hh:mm:ss with hours not capped.
QString DurationText(const QVariant& seconds);
// The list's own masking of a number: its first three characters followed by eight "*";
// a null number stays null.
QString ListMaskedNumber(const QString& number);

// Columns: 主叫, 被叫, 通话开始时间, 通话结束时间, 通话时长, 转移自, 转移到. With numbers hidden
// the first two show the list's masked numbers. Rows come from the database one page at a time
// (canFetchMore/fetchMore); each page is a fresh statement that continues after the last row
// listed, so no read stays open between pages and rows recorded after the search that end later
// than the rows listed never appear until the next search.
//
// A search whose number text cannot use the number index (NumberSearchCannotUseIndex) may read the
// whole table for a page: its pages are read by a page reader on a thread and a read-only
// connection of their own, on the file of the model's connection at the time of the search, while
// the list says it is searching. Every other search reads its pages on the model's connection at
// once. A new search supersedes the one being read (its statement is interrupted): a page of an
// earlier search never enters the list.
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
    static constexpr int kPageSize = kRecordPageSize;

    // `db` must stay open while the model lives; `log` must outlive it.
    TRecordListModel(QSqlDatabase db, bool hideNumbers, platform::ILogSink& log,
                     QObject* parent = nullptr);
    // Stops and joins the page reader; a page being read is dropped.
    ~TRecordListModel() override;

    // Replaces the list with the first page of a new search. On a database error the list stays
    // empty, the error is logged and false is returned. A search read in the background returns
    // true at once with the list empty and Searching(); its first page (or its error, in
    // LastError() and the log) comes in later.
    bool Search(const TRecordSearchCriteria& criteria);
    // Where a page that could not be read is also told (the error log), besides the diagnostics
    // log; null: nowhere else. `errorLog` must outlive the model.
    void SetErrorLog(platform::ILogSink* errorLog) { errorLog_ = errorLog; }
    // Test seam: `hook` runs on the page reader's thread after each page it queued for this
    // model. Set before the first search read in the background.
    void SetPageHandedOnForTest(std::function<void()> hook) { pageHandedOn_ = std::move(hook); }
    // Runs the current search again from its first page (nothing when no search ran yet).
    bool Refresh();
    // A search has run (the list is "open").
    bool IsOpen() const { return criteria_.has_value(); }
    // A page of the search is being read in the background; fetchMore does nothing meanwhile.
    bool Searching() const { return searching_; }
    const TRecordRow& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }
    // Why the current search's list stopped short (a page that could not be read: the list
    // holds only the rows before it); empty while the list is whole as far as it has read.
    QString LastError() const { return lastError_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex& parent = QModelIndex()) override;

  signals:
    // Searching() changed.
    void SearchingChanged(bool searching);
    // A page of the current search could not be read: LastError() says why.
    void ReadFailed();

  private:
    // Takes a page read for the current search: its rows are appended, or its error is kept and
    // logged. False on an error.
    bool TakePage(TRecordPage page);
    // Hands the next page of the current search to the page reader.
    void QueuePage(std::optional<TRecordPaging> paging);
    void SetSearching(bool searching);
    // LastError(), the log lines and ReadFailed() of a page that could not be read.
    void KeepError(const QString& error);

    // Constant after construction.
    QSqlDatabase db_;
    const bool hideNumbers_;
    platform::ILogSink& log_;
    platform::ILogSink* errorLog_ = nullptr;  // set before the first search
    // State of the current search.
    std::optional<TRecordSearchCriteria> criteria_;
    std::vector<TRecordRow> rows_;
    TRecordPaging paging_;  // at its end until the first search
    QString lastError_;
    QString backgroundFile_;  // the search's pages are read in the background, on this file
    bool searching_ = false;
    quint64 generation_ = 0;                     // the current search; a page of another is stale
    std::unique_ptr<TRecordPageReader> reader_;  // started at the first background search
    std::function<void()> pageHandedOn_;         // given to the reader when it is made
};

}  // namespace records
