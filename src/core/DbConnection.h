// One SQLite connection that belongs to one thread, and the error values of database work.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <thread>

class QSqlQuery;

namespace core {

// Whether a failed step may succeed when tried again unchanged.
enum class DbFaultKind {
    // The database could not take the step now (busy, locked, full, read-only, I/O, missing
    // file): the same step is expected to succeed once the fault clears.
    Transient,
    // The database refuses this step for good (a constraint or trigger, data it cannot hold):
    // trying it again gives the same answer.
    Permanent,
};

// Outcome of a database step: an empty Error means success. The text carries its context
// ("insert into Record_Table: disk I/O error"); Kind tells a passing fault from a refusal.
struct [[nodiscard]] DbStatus {
    QString Error;
    DbFaultKind Kind = DbFaultKind::Transient;
    bool Ok() const { return Error.isEmpty(); }
    bool Permanent() const { return !Ok() && Kind == DbFaultKind::Permanent; }
    static DbStatus Failure(QString error, DbFaultKind kind = DbFaultKind::Transient) {
        return DbStatus{std::move(error), kind};
    }
};

// A value read from a database, or the error that kept it from being read (Value then holds its
// default, which callers may use as the "absent" value).
template <typename T>
struct [[nodiscard]] DbResult {
    T Value{};
    QString Error;
    bool Ok() const { return Error.isEmpty(); }
};

// A named QSqlDatabase connection to one SQLite file, owned by the thread that opened it.
//
// Thread contract: Open() records the calling thread as the owner; Db(), Close() and the
// destructor may only be called on that thread (checked; a violation is a bug and aborts). Other
// threads that need the same file open their own TDbConnection.
class TDbConnection {
  public:
    enum class Mode {
        ReadWriteCreate,  // creates the file (and its folder) when missing; WAL journal
        ReadOnly,         // the file must exist; never written
        ReadWrite,        // the file must exist and is never created (a missing disk stays
                          // missing); WAL journal
    };

    // `tag` becomes part of the unique Qt connection name ("main", "backup", "crm").
    explicit TDbConnection(QString tag);
    ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    // Opens `path`. Fails when the file cannot be opened or is not an SQLite database. An open
    // connection is closed first.
    DbStatus Open(const QString& path, Mode mode);
    void Close();
    bool IsOpen() const { return db_.isOpen(); }
    const QString& Path() const { return path_; }

    // The open connection, for statements of the owner thread.
    QSqlDatabase& Db();

  private:
    void CheckOwner(const char* what) const;

    const QString name_;  // Qt connection name, unique per instance
    QSqlDatabase db_;
    QString path_;
    std::thread::id owner_;
};

// Prepares `sql` on `query`, binds `values` to its "?" placeholders in order and runs it. A null
// QString binds as the empty text; only an invalid QVariant binds NULL. On failure the returned
// error names the statement's first words and the driver's message, and its kind follows the
// engine's result code (a constraint, trigger abort, type mismatch or over-long value is
// permanent; everything else, busy, full, read-only or I/O among them, is transient).
DbStatus RunSql(QSqlQuery& query, const QString& sql, const QVariantList& values = {});
// The same for a statement whose rows are not needed.
DbStatus RunSql(QSqlDatabase& db, const QString& sql, const QVariantList& values = {});
// After a `while (query.next())` loop over RunSql's rows: a failure when the rows ended on a read
// error (a damaged page, an I/O error) instead of after the last row, which next() alone cannot
// tell apart.
DbStatus RowsEnd(const QSqlQuery& query);

}  // namespace core
