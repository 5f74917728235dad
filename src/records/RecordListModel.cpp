// Record list model: pages of search results, the duration column and masked numbers.
#include "records/RecordListModel.h"

#include "platform/LogSink.h"
#include "records/RecordPageReader.h"

namespace records {

// Null, non-numeric or negative gives "-"; 3725 gives "01:02:05", and hours are not capped, so
// 360000 gives "100:00:00".
QString DurationText(const QVariant& seconds) {
    if (seconds.isNull()) return QStringLiteral("-");
    bool ok = false;
    const qint64 s = seconds.toLongLong(&ok);
    if (!ok || s < 0) return QStringLiteral("-");
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

// Keeps at most the first three characters and always appends eight asterisks: "13912345678" gives
// "139********", "12" gives "12********", a null number stays null.
QString ListMaskedNumber(const QString& number) {
    if (number.isNull()) return QString();
    return number.left(3) + QStringLiteral("********");
}

TRecordListModel::TRecordListModel(QSqlDatabase db, bool hideNumbers, platform::ILogSink& log,
                                   QObject* parent)
    : QAbstractTableModel(parent), db_(std::move(db)), hideNumbers_(hideNumbers), log_(log) {
    // With atEnd set, canFetchMore is false until a search sets paging.
    paging_.atEnd = true;
}

TRecordListModel::~TRecordListModel() {
    // The reader is stopped before the members its callbacks use go away.
    if (reader_) reader_->Stop();
}

bool TRecordListModel::Search(const TRecordSearchCriteria& criteria) {
    // Raising the generation makes callbacks of pages queued for an earlier search drop their
    // page.
    ++generation_;
    if (reader_) reader_->Drop();
    beginResetModel();
    criteria_ = criteria;
    rows_.clear();
    lastError_.clear();
    // A database without a file (in memory) has no second connection: it is read here.
    const QString file = db_.databaseName();
    // Only a search that cannot use the number index, on a database that has a file, goes to the
    // reader, which needs a second connection on that file.
    const bool background = NumberSearchCannotUseIndex(criteria) && !file.isEmpty() &&
                            file != QLatin1String(":memory:");
    backgroundFile_ = background ? file : QString();
    const bool wasSearching = searching_;
    searching_ = background;
    bool ok = true;
    if (background) {
        // The model resets empty; the first page arrives through QueuePage's callback.
        paging_ = TRecordPaging{};
        QueuePage(std::nullopt);
    } else {
        // The first page is read at once on this connection.
        TRecordPage page = ReadRecordPage(db_, criteria, StartPaging(db_, criteria));
        paging_ = page.paging;
        rows_ = std::move(page.rows);
        ok = page.Ok();
        if (!ok) KeepError(page.error);
    }
    endResetModel();
    if (searching_ != wasSearching) emit SearchingChanged(searching_);
    return ok;
}

bool TRecordListModel::Refresh() {
    if (!criteria_) return true;
    // Copied because Search assigns criteria_, which would otherwise be the argument it is
    // reading.
    const TRecordSearchCriteria criteria = *criteria_;
    return Search(criteria);
}

void TRecordListModel::QueuePage(std::optional<TRecordPaging> paging) {
    // Created at the first background page and reused afterwards.
    if (!reader_) reader_ = std::make_unique<TRecordPageReader>(this, pageHandedOn_);
    // The generation of the search that queued this page, compared when the page arrives.
    const quint64 generation = generation_;
    reader_->Post({backgroundFile_, *criteria_, std::move(paging)},
                  [this, generation](TRecordPage page) {
                      // Runs on this thread, while the model exists (the reader's contract).
                      if (generation != generation_) return;
                      TakePage(std::move(page));
                      SetSearching(false);
                  });
}

bool TRecordListModel::TakePage(TRecordPage page) {
    // Paging is taken even from a failed page, and the rows shown so far stay.
    paging_ = std::move(page.paging);
    if (!page.Ok()) {
        KeepError(page.error);
        return false;
    }
    if (page.rows.empty()) return true;
    const int first = rowCount();
    // With 100 rows shown and 50 new, rows 100 to 149 are announced.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(page.rows.size()) - 1);
    for (auto& r : page.rows) rows_.push_back(std::move(r));
    endInsertRows();
    return true;
}

// Keeps the error, logs it, also logs it to errorLog_ when one is set, then emits ReadFailed.
void TRecordListModel::KeepError(const QString& error) {
    lastError_ = error;
    log_.DebugLog(QStringLiteral("OpenRecordQuery ExceptMsg:%1").arg(lastError_));
    // Only pages of the current search arrive here: a superseded search, whose statement the
    // page reader interrupted, hands nothing on, so its interruption is never told as a fault.
    if (errorLog_)
        errorLog_->DebugLog(QStringLiteral("录音记录查询失败,列表不完整(已列出 %1 条):%2")
                                .arg(rowCount())
                                .arg(error));
    emit ReadFailed();
}

void TRecordListModel::SetSearching(bool searching) {
    if (searching == searching_) return;
    searching_ = searching;
    emit SearchingChanged(searching_);
}

int TRecordListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invalid root index has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TRecordListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TRecordListModel::data(const QModelIndex& index, int role) const {
    // An index beyond rows_ gives an empty value instead of reading out of range.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TRecordRow& r = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::TextAlignmentRole) {
        const int c = index.column();
        if (c == ColDuration || c == ColDivertSource || c == ColDivertTarget) {
            return int(Qt::AlignCenter);
        }
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case ColCaller:
            return hideNumbers_ ? ListMaskedNumber(r.caller) : r.caller;
        case ColCalled:
            return hideNumbers_ ? ListMaskedNumber(r.called) : r.called;
        case ColStartTime:
            return r.startTime;
        case ColConnectTime:
            return r.connectTime;
        case ColDuration:
            return DurationText(r.durationTime);
        case ColDivertSource:
            return r.divertSource;
        case ColDivertTarget:
            return r.divertTarget;
        default:
            return {};
    }
}

QVariant TRecordListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    // One title per column, in column order; indexed by section after the range check.
    static const char* const kTitles[ColumnCount] = {
        "主叫", "被叫", "通话开始时间", "通话结束时间", "通话时长", "转移自", "转移到"};
    if (section < 0 || section >= ColumnCount) return {};
    return QString::fromUtf8(kTitles[section]);
}

bool TRecordListModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !paging_.atEnd;
}

void TRecordListModel::fetchMore(const QModelIndex& parent) {
    // While a background page is in flight no second one is queued; searching_ is cleared when its
    // callback runs.
    if (parent.isValid() || paging_.atEnd || searching_) return;
    if (!backgroundFile_.isEmpty()) {
        QueuePage(paging_);
        SetSearching(true);
        return;
    }
    // Without a background file the next page is read at once and appended.
    TakePage(ReadRecordPage(db_, *criteria_, paging_));
}

}  // namespace records
