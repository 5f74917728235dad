// The contact book's operations behind the contact page: save, copy and paste, the quick searches
// and deleting the current result row, with the operator's messages.
#pragma once

#include <QString>

#include "console/ContactResultSet.h"
#include "console/MaininfoStore.h"

namespace platform {
class IPrompter;
class ILogSink;
}  // namespace platform

namespace console {

// What a save of the contact page did.
enum class TContactSaveResult {
    Inserted,   // a new row was added; CurrentID() is its ID
    Updated,    // the current contact's row was rewritten
    Refused,    // neither name nor telephone number: not stored
    Unchanged,  // a stored contact that was not modified: nothing to do
    Failed,     // the database refused; logged, nothing changed
};

// State of the contact page (which contact it shows, whether it was modified, the copied contact)
// and the operations on it. Main thread only. Store, result set, prompter and log must outlive it.
class TContactBook {
  public:
    TContactBook(TMaininfoStore& store, TContactResultSet& results, platform::IPrompter& prompter,
                 platform::ILogSink& log);

    // ID of the contact on the page; -1 when the page holds a new contact.
    int CurrentID() const { return currentID_; }
    void SetCurrentID(int id) { currentID_ = id; }
    bool Modified() const { return modified_; }
    void SetModified(bool m) { modified_ = m; }
    // "新建": the page holds a new contact, which its next save inserts.
    void NewContact() {
        currentID_ = -1;
        modified_ = false;
    }

    // Saves the page's contact (`fromPage`, built from the page's fields): a new contact is
    // inserted, a stored and modified one updated (the columns that the page does not show keep
    // their stored values). Afterwards an open result set is reloaded (to
    // its last row after an insert, also when the insert was refused).
    TContactSaveResult Save(const TMaininfoRecord& fromPage);

    // Copies the page's contact.
    void Copy(const TMaininfoRecord& fromPage) { clipboard_ = fromPage; }
    const TMaininfoRecord& Clipboard() const { return clipboard_; }
    // The page after a paste: every field of the copied contact except the page's own ID, name,
    // telephone and mobile number; QQ and MSN become empty (also in the clipboard). Sets Modified.
    TMaininfoRecord Paste(const TMaininfoRecord& fromPage);

    // The quick searches. Each does nothing (and returns false) when its text is empty; otherwise
    // it runs and returns true when it ran without a database error.
    bool SearchGroup(const QString& group);
    bool SearchName(const QString& name);
    bool SearchBranchTel(const QString& branchTel);
    // Company search from a page: `company` is trimmed first.
    bool SearchCompany(const QString& company);
    // The task editor's search by part of a name (trimmed); an empty text finds every contact.
    bool FindByName(const QString& name);

    // Asks "确定删除本记录吗?" for the current result row and deletes it on Yes. Returns true
    // when the deleted row was the page's contact: the page must then be emptied (CurrentID() is
    // already -1 and Modified() false).
    bool DeleteCurrentResult();

    // The number for the SMS window from a mobile-number field: trimmed, and a leading "0" dropped
    // from a number longer than 10 characters.
    static QString SmsNumber(const QString& mobile);

  private:
    bool Check(const TMaininfoRecord& r);
    bool RunSearch(const TContactSearch& s);
    void Report(const QString& what, const QString& error);

    TMaininfoStore& store_;
    TContactResultSet& results_;
    platform::IPrompter& prompter_;
    platform::ILogSink& log_;
    int currentID_ = -1;
    bool modified_ = false;
    TMaininfoRecord clipboard_;
};

}  // namespace console
