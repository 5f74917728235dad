// The database layout of the recording server and the step-by-step upgrade of older files.
#include "core/DbSchema.h"

#include <QSqlError>
#include <QSqlQuery>

#include "platform/LogSink.h"

namespace core {

namespace {

const QString kKey = QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
const QString kInt = QStringLiteral("INTEGER");
const QString kText = QStringLiteral("TEXT");
// Names and free text that operators search are compared without regard to letter case.
const QString kTextNoCase = QStringLiteral("TEXT COLLATE NOCASE");
// Date-times are plain text, and in the "YYYY-MM-DD HH:MM:SS" form their text order is their time
// order, so comparisons, ORDER BY and the connectTime index work on the strings directly.
const QString kDateTime = QStringLiteral("TEXT");

// Column names are ASCII literals written in this file, so a Latin-1 conversion is enough.
TDbColumn Col(const char* name, const QString& decl) {
    return TDbColumn{QString::fromLatin1(name), decl};
}

// The columns that both call-record tables share, in the order the first versions had them.
std::vector<TDbColumn> RecordBaseColumns() {
    // CreateTable writes the columns in this order. UpgradeSchema appends each missing column at
    // the end of an existing table, so an upgraded file may hold its columns in a different order
    // than a fresh one; statements should name columns rather than rely on their position.
    return {Col("ID", kKey),
            Col("Caller", kText),
            Col("Called", kText),
            Col("startTime", kDateTime),
            Col("connectTime", kDateTime),
            Col("voiceFileName", kText),
            Col("IOFlag", kInt),
            Col("Deleted", kInt),
            Col("ThirdUser", kText),
            Col("DivertSource", kText),
            Col("DivertTarget", kText),
            Col("DurationTime", kInt)};
}

// Record_Table is the shared base columns followed by the main database's own seven. The tables
// are listed in the order UpgradeSchema creates them.
std::vector<TDbTable> BuildMainSchema() {
    std::vector<TDbColumn> record = RecordBaseColumns();
    for (TDbColumn c :
         {Col("shortDir", kText), Col("Users_ID", kInt), Col("Users_Name", kTextNoCase),
          Col("Users_WorkNo", kText), Col("Customer_Class_Str", kTextNoCase), Col("Note", kText),
          // Names the call once and for all (NULL for rows made otherwise): a step replayed
          // after a crash finds its row and makes no second one.
          Col("CallKey", kText)})
        record.push_back(c);
    return {
        {QStringLiteral("Record_Table"), record},
        // Password holds an argon2id hash string, never the password itself.
        {QStringLiteral("Users_Table"),
         {Col("ID", kKey), Col("UserName", kTextNoCase), Col("Password", kText)}},
        {QStringLiteral("Task_Table"),
         {Col("ID", kKey), Col("title", kTextNoCase), Col("contacters", kTextNoCase),
          Col("context", kTextNoCase), Col("creater", kTextNoCase), Col("status", kInt),
          Col("createDatetime", kDateTime), Col("finishDatetime", kDateTime),
          Col("lastDateTime", kDateTime)}},
        {QStringLiteral("Maininfo"),
         {Col("ID", kKey), Col("Name", kTextNoCase), Col("BranchTel", kText), Col("phone1", kText),
          Col("MobilePhone", kText), Col("Address", kTextNoCase), Col("Company", kTextNoCase),
          Col("E_Mail", kTextNoCase), Col("Web", kTextNoCase), Col("QQ", kText),
          Col("MSN", kTextNoCase), Col("Duty", kTextNoCase), Col("Birthday", kDateTime),
          Col("Fax", kText), Col("Postalcode", kText), Col("IDCard", kTextNoCase),
          Col("Memo", kTextNoCase), Col("GroupType", kTextNoCase), Col("GrpName", kTextNoCase)}},
        {QStringLiteral("conRecords"),
         {Col("ID", kKey), Col("TelNos", kText), Col("State", kInt), Col("DateTime", kDateTime)}},
        // Calls in progress: the row each would get if the program ended now, removed in the
        // transaction that stores the call's finished row. A run that ends without the stops
        // leaves them for the next start-up to turn into rows. voiceFileName is the name the call
        // was given at its start (the entry's key); writtenFileName the name its file was really
        // made under when that one was taken (empty otherwise).
        {QStringLiteral("Call_Journal"),
         {Col("ID", kKey), Col("Caller", kText), Col("Called", kText), Col("startTime", kDateTime),
          Col("voiceFileName", kText), Col("IOFlag", kInt), Col("DivertSource", kText),
          Col("shortDir", kText), Col("CallKey", kText), Col("writtenFileName", kText)}},
    };
}

// The backup copy keeps only the base columns plus RecordID and shortDir. It has no CallKey
// column, so the CallKey index of MainDbIndexes cannot be applied to it.
std::vector<TDbTable> BuildBackupSchema() {
    std::vector<TDbColumn> record = RecordBaseColumns();
    record.push_back(Col("RecordID", kInt));
    record.push_back(Col("shortDir", kText));
    return {{QStringLiteral("Record_Table"), record}};
}

// Names in statements are ours (from the schema tables above), never outside input; quoting
// keeps names such as DateTime from being read as keywords.
QString Quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

}  // namespace

// A function-local static is built once, on the first call; C++ makes that first initialization
// thread-safe, and the returned reference stays valid until the program ends.
const std::vector<TDbTable>& MainDbSchema() {
    static const std::vector<TDbTable> schema = BuildMainSchema();
    return schema;
}

// Every index here names columns of MainDbSchema, so CreateIndexes has to run after UpgradeSchema
// has added them, or "create index" fails on a missing column. The unique CallKey indexes accept
// any number of NULL keys, because SQLite treats NULLs as distinct. For the span index, a call
// that starts at 10:00:00 and connects at 10:05:30 on the same day gets the value 330.
const std::vector<TDbIndex>& MainDbIndexes() {
    static const std::vector<TDbIndex> indexes = {
        {QStringLiteral("Record_Table_connectTime"), QStringLiteral("Record_Table"),
         QStringLiteral("connectTime")},
        {QStringLiteral("Record_Table_Span"), QStringLiteral("Record_Table"),
         QString::fromLatin1(kRecordSpanSql)},
        {QStringLiteral("Record_Table_CallKey"), QStringLiteral("Record_Table"),
         QStringLiteral("CallKey"), true},
        {QStringLiteral("Call_Journal_CallKey"), QStringLiteral("Call_Journal"),
         QStringLiteral("CallKey"), true},
    };
    return indexes;
}

const std::vector<TDbTable>& BackupDbSchema() {
    static const std::vector<TDbTable> schema = BuildBackupSchema();
    return schema;
}

// A linear search that returns the first match, compared without case, as SQLite compares table
// names.
const TDbTable* FindTable(const std::vector<TDbTable>& schema, const QString& name) {
    for (const TDbTable& t : schema)
        if (t.Name.compare(name, Qt::CaseInsensitive) == 0) return &t;
    return nullptr;
}

// "collate nocase" lets "record_table" find "Record_Table". The result is whether the query
// returned at least one row.
DbResult<bool> TableExists(QSqlDatabase& db, const QString& table) {
    QSqlQuery q(db);
    const DbStatus s = RunSql(
        q,
        QStringLiteral("select 1 from sqlite_master where type='table' and name=? collate nocase"),
        {table});
    if (!s.Ok()) return {false, s.Error};
    return {q.next(), {}};
}

DbResult<QStringList> TableColumns(QSqlDatabase& db, const QString& table) {
    QSqlQuery q(db);
    const DbStatus s = RunSql(q, QStringLiteral("select name from pragma_table_info(?)"), {table});
    if (!s.Ok()) return {{}, s.Error};
    QStringList names;
    while (q.next()) names << q.value(0).toString();
    return {names, {}};
}

// For conRecords this runs: create table "conRecords" ("ID" INTEGER PRIMARY KEY AUTOINCREMENT,
// "TelNos" TEXT, "State" INTEGER, "DateTime" TEXT). There is no "if not exists", so it fails on a
// table that is already there, and callers check TableExists first.
DbStatus CreateTable(QSqlDatabase& db, const TDbTable& table) {
    QStringList cols;
    for (const TDbColumn& c : table.Columns) cols << Quoted(c.Name) + QLatin1Char(' ') + c.Decl;
    return RunSql(db, QStringLiteral("create table %1 (%2)")
                          .arg(Quoted(table.Name), cols.join(QStringLiteral(", "))));
}

// No transaction wraps the steps. Each create or alter stands on its own, so work that succeeded
// stays in place even when a later step fails.
DbStatus UpgradeSchema(QSqlDatabase& db, const std::vector<TDbTable>& schema,
                       platform::ILogSink& log, TSchemaChanges* changes) {
    DbStatus first;
    // Only the first failure is kept for the result; every failure, that one included, is written
    // to the log.
    auto fail = [&](const DbStatus& s) {
        log.DebugLog(QStringLiteral("Database upgrade of %1: %2").arg(db.databaseName(), s.Error));
        if (first.Ok()) first = s;
    };
    for (const TDbTable& table : schema) {
        const DbResult<bool> exists = TableExists(db, table.Name);
        if (!exists.Ok()) {
            fail(DbStatus::Failure(exists.Error));
            // When its existence cannot be read, the table is skipped whole and the upgrade moves
            // on to the next one.
            continue;
        }
        if (!exists.Value) {
            const DbStatus s = CreateTable(db, table);
            if (!s.Ok()) {
                fail(s);
                continue;
            }
            log.DebugLog(
                QStringLiteral("Database %1: created table %2").arg(db.databaseName(), table.Name));
            if (changes) changes->CreatedTables << table.Name;
            // A table just created already has every schema column, so its columns are not read
            // back.
            continue;
        }
        const DbResult<QStringList> have = TableColumns(db, table.Name);
        if (!have.Ok()) {
            fail(DbStatus::Failure(have.Error));
            continue;
        }
        for (const TDbColumn& c : table.Columns) {
            // SQLite column names ignore case, so a file with "caller" already counts as having
            // Caller and gets no second column.
            if (have.Value.contains(c.Name, Qt::CaseInsensitive)) continue;
            // For example, an older file without Note runs: alter table "Record_Table" add column
            // "Note" TEXT. The declaration keeps its collation, so a NOCASE column added this way
            // compares exactly like one made by CreateTable.
            const DbStatus s = RunSql(db, QStringLiteral("alter table %1 add column %2 %3")
                                              .arg(Quoted(table.Name), Quoted(c.Name), c.Decl));
            if (!s.Ok()) {
                fail(s);
                continue;
            }
            log.DebugLog(QStringLiteral("Database %1: added column %2.%3")
                             .arg(db.databaseName(), table.Name, c.Name));
            if (changes) changes->AddedColumns << table.Name + QLatin1Char('.') + c.Name;
        }
    }
    // A default DbStatus has an empty Error, so the result is success when no step failed.
    return first;
}

// "if not exists" turns an index that is already present into a no-op. On is not quoted, because
// it may be an expression such as kRecordSpanSql. Example: create unique index if not exists
// "Record_Table_CallKey" on "Record_Table" (CallKey).
DbStatus CreateIndexes(QSqlDatabase& db, const std::vector<TDbIndex>& indexes,
                       platform::ILogSink& log) {
    DbStatus first;
    for (const TDbIndex& index : indexes) {
        const DbStatus s = RunSql(db, QStringLiteral("create %1index if not exists %2 on %3 (%4)")
                                          .arg(index.Unique ? QStringLiteral("unique ") : QString(),
                                               Quoted(index.Name), Quoted(index.Table), index.On));
        if (s.Ok()) continue;
        log.DebugLog(QStringLiteral("Database upgrade of %1: %2").arg(db.databaseName(), s.Error));
        if (first.Ok()) first = s;
    }
    return first;
}

// An external-content FTS5 table stores only the trigram index and reads the text from
// Record_Table by rowid = ID. The triggers feed it each insert, delete and number change; the
// 'delete' command needs the old values to remove their tokens. They are created with "if not
// exists" on every call, so a file that lost a trigger gets it back.
DbStatus EnsureRecordNumberIndex(QSqlDatabase& db, platform::ILogSink& log) {
    const DbResult<bool> exists = TableExists(db, QString::fromLatin1(kRecordNumbersTable));
    if (!exists.Ok()) return DbStatus::Failure(exists.Error);
    QStringList steps;
    if (!exists.Value) {
        steps << QStringLiteral(
            "create virtual table Record_Numbers using fts5(Caller, Called, "
            "content='Record_Table', content_rowid='ID', tokenize='trigram')");
    }
    steps << QStringLiteral(
                 "create trigger if not exists Record_Numbers_Insert after insert on Record_Table "
                 "begin insert into Record_Numbers (rowid, Caller, Called) "
                 "values (new.ID, new.Caller, new.Called); end")
          << QStringLiteral(
                 "create trigger if not exists Record_Numbers_Delete after delete on Record_Table "
                 "begin insert into Record_Numbers (Record_Numbers, rowid, Caller, Called) "
                 "values ('delete', old.ID, old.Caller, old.Called); end")
          << QStringLiteral(
                 "create trigger if not exists Record_Numbers_Update after update of ID, Caller, "
                 "Called on Record_Table begin "
                 "insert into Record_Numbers (Record_Numbers, rowid, Caller, Called) "
                 "values ('delete', old.ID, old.Caller, old.Called); "
                 "insert into Record_Numbers (rowid, Caller, Called) "
                 "values (new.ID, new.Caller, new.Called); end");
    // 'rebuild' indexes the rows already in Record_Table. It runs only when the index table was
    // just created, because the triggers keep an existing one current.
    if (!exists.Value) {
        steps << QStringLiteral("insert into Record_Numbers (Record_Numbers) values ('rebuild')");
    }
    // The steps run in one transaction, so a failed rebuild or trigger also undoes the creation of
    // the virtual table; the next run then sees it missing and starts again.
    DbStatus s =
        db.transaction()
            ? DbStatus{}
            : DbStatus::Failure(QStringLiteral("begin transaction: ") + db.lastError().text());
    for (const QString& step : steps) {
        if (!s.Ok()) break;
        s = RunSql(db, step);
    }
    // Commit is tried only when every step succeeded.
    if (s.Ok() && !db.commit())
        s = DbStatus::Failure(QStringLiteral("commit: ") + db.lastError().text());
    if (!s.Ok()) {
        // SQLite rolls back schema changes too, so the file is left as it was before the call.
        db.rollback();
        log.DebugLog(QStringLiteral("Database upgrade of %1: number index: %2")
                         .arg(db.databaseName(), s.Error));
        return s;
    }
    // The creation is logged only when the index table was newly made, not when just the triggers
    // were refreshed.
    if (!exists.Value) {
        log.DebugLog(
            QStringLiteral("Database %1: created the number index").arg(db.databaseName()));
    }
    return s;
}

}  // namespace core
