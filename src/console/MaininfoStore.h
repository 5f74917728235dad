// The contact book's table Maininfo: one contact row in memory and the statements on the table.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/DbConnection.h"

namespace console {

// One contact; each field holds the column of the same name. A new contact has ID -1. An invalid
// Birthday means none (stored as empty text).
struct TMaininfoRecord {
    int ID = -1;
    QString Name;
    QString BranchTel;
    QString phone1;
    QString MobilePhone;
    QString Address;
    QString Company;
    QString E_Mail;
    QString Web;
    QString QQ;
    QString MSN;
    QString Duty;
    QDateTime Birthday;
    QString Fax;
    QString Postalcode;
    QString IDCard;
    QString Memo;
    QString GroupType;
    QString GrpName;

    bool operator==(const TMaininfoRecord&) const = default;
};

// How a contact search matches its value.
enum class TContactSearchKind {
    Group,      // GrpName equals the value (letter case ignored)
    Name,       // Name contains the value
    BranchTel,  // BranchTel contains the value
    Company,    // Company contains the value
};

// One search of the contact book: what it matches and the text it looks for. "Contains" searches
// take the value literally: "%", "_" and quotes in it are plain characters.
struct TContactSearch {
    TContactSearchKind Kind = TContactSearchKind::Name;
    QString Value;
    bool operator==(const TContactSearch&) const = default;
};

// Statements on Maininfo of the main database; every value is bound. Used on the thread that owns
// the connection (the main thread). The connection must outlive the store.
class TMaininfoStore {
  public:
    explicit TMaininfoStore(core::TDbConnection& mainDb);

    // Adds the contact as a new row (its ID is ignored) and returns the row's new ID.
    core::DbResult<int> Insert(const TMaininfoRecord& r);
    // Rewrites every column of the row `id` from the contact. Updating an ID that no row has is an
    // error (nothing is written).
    core::DbStatus Update(const TMaininfoRecord& r, int id);
    // Removes the row `id`; removing a missing row is not an error.
    core::DbStatus Delete(int id);
    // The row `id`, or nullopt when there is none.
    core::DbResult<std::optional<TMaininfoRecord>> Get(int id);
    // The distinct non-empty group names, sorted.
    core::DbResult<QStringList> GroupNames();
    // The rows that match the search, in ID order.
    core::DbResult<std::vector<TMaininfoRecord>> Search(const TContactSearch& search);
    // The first contact (lowest ID) whose phone1 equals `number`; nullopt when none does or the
    // number is empty.
    core::DbResult<std::optional<TMaininfoRecord>> FindByPhone1(const QString& number);

  private:
    core::DbResult<std::vector<TMaininfoRecord>> Select(const QString& where,
                                                        const QVariantList& values);

    core::TDbConnection& db_;
};

// `text` made literal for a LIKE pattern with ESCAPE '\': "%", "_" and "\" are escaped.
QString EscapeLike(const QString& text);

}  // namespace console
