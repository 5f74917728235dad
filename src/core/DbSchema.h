// The tables of the main and backup databases, and the upgrade that brings any file up to them.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <vector>

#include "core/DbConnection.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace core {

// One column: its name and its SQLite declaration (type, collation, key). Date-times are text
// "YYYY-MM-DD HH:MM:SS" (platform/DateTime.h).
struct TDbColumn {
    QString Name;
    QString Decl;
};

// One table; the first column is the key `ID INTEGER PRIMARY KEY AUTOINCREMENT`, so an ID is never
// handed out twice even after rows are deleted.
struct TDbTable {
    QString Name;
    std::vector<TDbColumn> Columns;
};

// One index: its name, its table and what it orders by (column names or expressions, as SQL);
// a unique one refuses a second row with the same value (NULLs excepted).
struct TDbIndex {
    QString Name;
    QString Table;
    QString On;
    bool Unique = false;
};

// Main database: Record_Table, Users_Table, Task_Table, Maininfo, conRecords.
const std::vector<TDbTable>& MainDbSchema();
// Seconds from start to end of a call row, as indexed; a query that wants the index must use this
// text unchanged (SQLite matches indexed expressions by their form).
inline constexpr const char* kRecordSpanSql =
    "(strftime('%s',connectTime) - strftime('%s',startTime))";
// Indexes of the main database: the record list's order (end time) and the longest call, which
// bounds the end times that a time-range search must look at (RecordListModel).
const std::vector<TDbIndex>& MainDbIndexes();
// Backup database: its Record_Table (the main table's base columns plus RecordID and shortDir).
const std::vector<TDbTable>& BackupDbSchema();
// The table of `schema` with that name (compared without case); nullptr when there is none.
const TDbTable* FindTable(const std::vector<TDbTable>& schema, const QString& name);

// True when the database has a table of that name, compared without regard to case.
DbResult<bool> TableExists(QSqlDatabase& db, const QString& table);
// The column names of a table in their order (empty for a missing table).
DbResult<QStringList> TableColumns(QSqlDatabase& db, const QString& table);

// Creates one table with all its columns.
DbStatus CreateTable(QSqlDatabase& db, const TDbTable& table);

// What an upgrade changed: created tables ("Task_Table") and added columns ("Record_Table.Note").
struct TSchemaChanges {
    QStringList CreatedTables;
    QStringList AddedColumns;
    bool Empty() const { return CreatedTables.isEmpty() && AddedColumns.isEmpty(); }
};

// Brings `db` up to `schema`: creates each missing table and adds each missing column with a
// statement of its own, after reading what exists, so a file left half-upgraded is completed by
// the next run. Columns and tables that the schema does not know are left alone. Every step that
// fails is logged and the upgrade goes on with the next; the result names the first failure.
DbStatus UpgradeSchema(QSqlDatabase& db, const std::vector<TDbTable>& schema,
                       platform::ILogSink& log, TSchemaChanges* changes = nullptr);
// The trigram index of the numbers (Caller, Called) of Record_Table, kept in step by triggers, so
// that a search for part of a number reads only the rows that hold it. Created with its triggers
// and filled from the rows already there when missing; all or nothing.
inline constexpr const char* kRecordNumbersTable = "Record_Numbers";
DbStatus EnsureRecordNumberIndex(QSqlDatabase& db, platform::ILogSink& log);
// Creates each index that is missing. A failure is logged and the rest still run; the result names
// the first failure.
DbStatus CreateIndexes(QSqlDatabase& db, const std::vector<TDbIndex>& indexes,
                       platform::ILogSink& log);

}  // namespace core
