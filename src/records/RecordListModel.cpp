// Record list model: pages of search results, the duration column and masked numbers.
#include "records/RecordListModel.h"

#include <QSqlError>
#include <QSqlQuery>

#include "platform/LogSink.h"

namespace records {

QString DurationText(const QVariant& seconds) {
    if (seconds.isNull()) return QStringLiteral("-");
    bool ok = false;
    const qint64 s = seconds.toLongLong(&ok);
    if (!ok || s < 0) return QStringLiteral("-");
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

QString ListMaskedNumber(const QString& number) {
    if (number.isNull()) return QString();
    return number.left(3) + QStringLiteral("********");
}

namespace {

// The longest call span, when the search has an end and the database answers.
std::optional<qint64> ReadLongestCall(const QSqlDatabase& db,
                                      const TRecordSearchCriteria& criteria) {
    QSqlQuery q(db);
    if (criteria.to && q.exec(LongestCallSql()) && q.next() && !q.value(0).isNull()) {
        return q.value(0).toLongLong();
    }
    return std::nullopt;
}

// True when the number index holds at most kSparseMatches rows for `numbers`; false when it holds
// more or cannot be asked.
bool NumberIsSparse(const QSqlDatabase& db, const QString& numbers) {
    QSqlQuery q(db);
    if (!q.prepare(NumberProbeSql())) return false;
    q.bindValue(QStringLiteral(":numbers"), numbers);
    return q.exec() && q.next() && q.value(0).toInt() <= kSparseMatches;
}

// False only when the database says no row lacks an end time (one probe of the end-time index),
// which spares the statement for those rows.
bool MayHoldUndatedRows(const QSqlDatabase& db) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select 1 from Record_Table where connectTime is null limit 1")))
        return true;
    return q.next();
}

}  // namespace

TRecordListModel::TRecordListModel(QSqlDatabase db, bool hideNumbers, platform::ILogSink& log,
                                   QObject* parent)
    : QAbstractTableModel(parent), db_(std::move(db)), hideNumbers_(hideNumbers), log_(log) {}

bool TRecordListModel::Search(const TRecordSearchCriteria& criteria) {
    beginResetModel();
    criteria_ = criteria;
    rows_.clear();
    lastKey_.reset();
    inUndated_ = false;
    atEnd_ = false;
    lastError_.clear();
    // The number index is counted by the first page's own statement (see ReadPage).
    hints_ = TSearchHints{};
    hints_.longestCall = ReadLongestCall(db_, criteria);
    hints_.numberQuery = NumberIndexQuery(criteria);
    hints_.numberCountUnknown = hints_.numberQuery.has_value();
    std::vector<TRecordRow> page;
    const bool ok = ReadPage(page);
    if (ok) {
        rows_ = std::move(page);
    } else {
        atEnd_ = true;
    }
    endResetModel();
    return ok;
}

TSearchHints ReadSearchHints(const QSqlDatabase& db, const TRecordSearchCriteria& criteria) {
    TSearchHints hints;
    hints.longestCall = ReadLongestCall(db, criteria);
    const std::optional<QString> numbers = NumberIndexQuery(criteria);
    if (numbers && NumberIsSparse(db, *numbers)) hints.numberQuery = numbers;
    return hints;
}

bool TRecordListModel::Refresh() {
    if (!criteria_) return true;
    const TRecordSearchCriteria criteria = *criteria_;
    return Search(criteria);
}

bool TRecordListModel::ReadPage(std::vector<TRecordRow>& out) {
    while (!atEnd_ && out.empty()) {
        const TSqlStatement st =
            BuildRecordSearch(*criteria_, inUndated_, lastKey_, kPageSize, hints_);
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        bool ok = q.prepare(st.text);
        if (ok) {
            for (auto it = st.values.cbegin(); it != st.values.cend(); ++it) {
                q.bindValue(it.key(), it.value());
            }
            ok = q.exec();
        }
        if (!ok && hints_.numberCountUnknown) {
            // The counting statement failed (the number index may be missing): decide as the
            // separate count says, which leaves the index out when it cannot be read.
            hints_.numberCountUnknown = false;
            if (!NumberIsSparse(db_, *hints_.numberQuery)) hints_.numberQuery.reset();
            continue;
        }
        if (!ok) {
            lastError_ = q.lastError().text();
            log_.DebugLog(QStringLiteral("OpenRecordQuery ExceptMsg:%1").arg(lastError_));
            return false;
        }
        int n = 0;
        while (q.next()) {
            TRecordRow r;
            r.id = q.value(int(TRecordColumn::ID)).toLongLong();
            r.caller = q.value(int(TRecordColumn::Caller)).toString();
            r.called = q.value(int(TRecordColumn::Called)).toString();
            r.startTime = q.value(int(TRecordColumn::StartTime)).toString();
            r.connectTime = q.value(int(TRecordColumn::ConnectTime)).toString();
            r.voiceFileName = q.value(int(TRecordColumn::VoiceFileName)).toString();
            r.durationTime = q.value(int(TRecordColumn::DurationTime));
            r.divertSource = q.value(int(TRecordColumn::DivertSource)).toString();
            r.divertTarget = q.value(int(TRecordColumn::DivertTarget)).toString();
            r.shortDir = q.value(int(TRecordColumn::ShortDir)).toString();
            lastKey_ = TRecordPageKey{inUndated_, r.connectTime, r.id};
            out.push_back(std::move(r));
            ++n;
        }
        q.finish();
        if (hints_.numberCountUnknown) {
            // Rows back: the index held few rows for the numbers and the page is complete. None
            // back: either no row matches or the numbers are common; only the count tells.
            hints_.numberCountUnknown = false;
            if (n == 0 && !NumberIsSparse(db_, *hints_.numberQuery)) {
                hints_.numberQuery.reset();
                continue;  // the same page again, in end-time order
            }
        }
        if (n < kPageSize) {
            // This part of the list is exhausted: go on with the undated rows, or stop.
            if (!inUndated_ && SearchCanListUndated(*criteria_) && MayHoldUndatedRows(db_)) {
                inUndated_ = true;
            } else {
                atEnd_ = true;
            }
        }
    }
    return true;
}

int TRecordListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TRecordListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TRecordListModel::data(const QModelIndex& index, int role) const {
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
    static const char* const kTitles[ColumnCount] = {
        "主叫", "被叫", "通话开始时间", "通话结束时间", "通话时长", "转移自", "转移到"};
    if (section < 0 || section >= ColumnCount) return {};
    return QString::fromUtf8(kTitles[section]);
}

bool TRecordListModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !atEnd_;
}

void TRecordListModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() || atEnd_) return;
    std::vector<TRecordRow> page;
    if (!ReadPage(page)) {
        atEnd_ = true;
        return;
    }
    if (page.empty()) return;
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(page.size()) - 1);
    for (auto& r : page) rows_.push_back(std::move(r));
    endInsertRows();
}

}  // namespace records
