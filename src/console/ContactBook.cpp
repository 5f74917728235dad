// Saves, copies, pastes, searches and deletes contacts for the console's contact page.
#include "console/ContactBook.h"

#include "console/DbFaultText.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

namespace console {

// Refuses a contact only when name and phone1 are both empty; either one alone is enough, so a
// contact with a name and no telephone number is accepted. On a refusal the operator is told, and
// nothing is written.
TContactBook::TContactBook(TMaininfoStore& store, TContactResultSet& results,
                           platform::IPrompter& prompter, platform::ILogSink& log)
    : store_(store), results_(results), prompter_(prompter), log_(log) {}

bool TContactBook::Check(const TMaininfoRecord& r) {
    if (!r.Name.isEmpty() || !r.phone1.isEmpty()) return true;
    prompter_.Inform(QString(), QStringLiteral("姓名与电话号码不能全为空!"));
    return false;
}

// The driver's error text goes only to the debug log. The operator sees the Chinese text built
// from `what`, e.g. "新增联系人失败:数据库出错,请稍后重试。".
void TContactBook::Report(const QString& what, const QString& error) {
    log_.DebugLog(QStringLiteral("通讯录:%1失败: %2").arg(what, error));
    prompter_.Error(QString(), DbFaultText(what));
}

TContactSaveResult TContactBook::Save(const TMaininfoRecord& fromPage) {
    // Works on a copy and forces its ID to currentID_, so any ID the page's record carried is
    // ignored.
    TMaininfoRecord r = fromPage;
    r.ID = currentID_;
    TContactSaveResult result;
    // currentID_ -1 marks a new contact. It is inserted whatever modified_ says, and it is only
    // checked for a name or telephone number.
    if (currentID_ == -1) {
        if (!Check(r)) {
            result = TContactSaveResult::Refused;
        } else if (const auto id = store_.Insert(r); !id.Ok()) {
            Report(QStringLiteral("新增联系人"), id.Error);
            // A failed insert returns before the reload below. A refused one still falls through
            // to the reload.
            return TContactSaveResult::Failed;
        } else {
            // From here on the page holds the inserted row, so its next save takes the update
            // path.
            currentID_ = id.Value;
            prompter_.Inform(QString(), QStringLiteral("新记录添加成功!"));
            modified_ = false;
            result = TContactSaveResult::Inserted;
        }
        // Reload(true) moves the result set to its last row. Rows come in ID order, so after an
        // insert this is normally the new row. A reload failure is only reported and does not
        // change the result.
        if (const core::DbStatus s = results_.Reload(true); !s.Ok())
            Report(QStringLiteral("刷新查询结果"), s.Error);
        return result;
    }
    // A stored contact that was not marked modified is neither checked nor written.
    if (!modified_) return TContactSaveResult::Unchanged;
    if (!Check(r)) return TContactSaveResult::Refused;
    // Birthday, postal code and group kind have no field on the page: keep what is stored.
    if (const auto stored = store_.Get(currentID_); stored.Ok() && stored.Value) {
        r.Birthday = stored.Value->Birthday;
        r.Postalcode = stored.Value->Postalcode;
        r.GroupType = stored.Value->GroupType;
    }
    if (const core::DbStatus s = store_.Update(r, currentID_); !s.Ok()) {
        Report(QStringLiteral("修改联系人"), s.Error);
        return TContactSaveResult::Failed;
    }
    modified_ = false;
    prompter_.Inform(QString(), QStringLiteral("数据修改成功!"));
    // Reload(false) keeps the result set on the same contact ID, so the edited row stays current.
    if (const core::DbStatus s = results_.Reload(false); !s.Ok())
        Report(QStringLiteral("刷新查询结果"), s.Error);
    return TContactSaveResult::Updated;
}

TMaininfoRecord TContactBook::Paste(const TMaininfoRecord& fromPage) {
    // Clears these fields in the clipboard itself, so later pastes also get them empty. The page's
    // name, telephone and mobile are put back below, so QQ and MSN stay empty on the page.
    clipboard_.Name.clear();
    clipboard_.phone1.clear();
    clipboard_.MobilePhone.clear();
    clipboard_.QQ.clear();
    clipboard_.MSN.clear();
    TMaininfoRecord page = clipboard_;
    page.ID = currentID_;
    page.Name = fromPage.Name;
    page.phone1 = fromPage.phone1;
    page.MobilePhone = fromPage.MobilePhone;
    // Marked modified so that saving a stored contact writes the pasted fields instead of
    // returning Unchanged.
    modified_ = true;
    return page;
}

// Database errors are reported here, so callers only see the bool.
bool TContactBook::RunSearch(const TContactSearch& s) {
    const core::DbStatus st = results_.Run(s);
    if (!st.Ok()) Report(QStringLiteral("查询联系人"), st.Error);
    return st.Ok();
}

bool TContactBook::SearchGroup(const QString& group) {
    // The empty check short-circuits, so no query runs and the result set stays as it was.
    return !group.isEmpty() && RunSearch({TContactSearchKind::Group, group});
}

bool TContactBook::SearchName(const QString& name) {
    return !name.isEmpty() && RunSearch({TContactSearchKind::Name, name});
}

bool TContactBook::SearchBranchTel(const QString& branchTel) {
    return !branchTel.isEmpty() && RunSearch({TContactSearchKind::BranchTel, branchTel});
}

bool TContactBook::SearchCompany(const QString& company) {
    // Only the company text is trimmed; group, name and branch-tel texts are used as given, so " "
    // runs a search for a space.
    const QString v = company.trimmed();
    return !v.isEmpty() && RunSearch({TContactSearchKind::Company, v});
}

bool TContactBook::FindByName(const QString& name) {
    // There is no empty check here: an empty trimmed name gives the pattern "%%", which matches
    // every non-null Name.
    return RunSearch({TContactSearchKind::Name, name.trimmed()});
}

bool TContactBook::DeleteCurrentResult() {
    const TMaininfoRecord* row = results_.Current();
    if (!row) return false;
    // The ID and the name are read before deleting, because the row pointer points into the vector
    // that DeleteCurrent erases from.
    const int id = row->ID;
    const QString text = QStringLiteral("确定删除本记录吗?\r姓名:%1").arg(row->Name);
    // The default answer is No, and any answer but Yes cancels without touching the database.
    if (prompter_.Ask(QString(), text, platform::BoxIcon::Warning, platform::BoxButtons::YesNo,
                      platform::BoxAnswer::No) != platform::BoxAnswer::Yes)
        return false;
    if (const core::DbStatus s = results_.DeleteCurrent(); !s.Ok()) {
        Report(QStringLiteral("删除联系人"), s.Error);
        return false;
    }
    // Deleting a result row other than the page's contact leaves the page as it is and returns
    // false.
    if (id != currentID_) return false;
    currentID_ = -1;
    modified_ = false;
    return true;
}

QString TContactBook::SmsNumber(const QString& mobile) {
    QString n = mobile.trimmed();
    // E.g. " 013800001111 " trims to 12 characters starting with "0" and becomes "13800001111".
    // The 10-character "0123456789" keeps its "0".
    if (n.size() > 10 && n.startsWith(QLatin1Char('0'))) n.remove(0, 1);
    return n;
}

}  // namespace console
