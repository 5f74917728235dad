// The console's contact page ("基本信息", one contact edited) and caller-information page
// ("通话用户信息", the caller's contact shown read-only).
#pragma once

#include <QWidget>
#include <vector>

#include "console/ContactBook.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;

namespace platform {
class IPrompter;
}  // namespace platform

namespace console {

class TMemoFindDialog;

// One page of contact fields with its buttons. The editable page works on the contact book's
// current contact; the read-only page only shows a contact. Searches started here run through the
// contact book and announce ResultsChanged(); calls and texts are asked for through signals that
// the console's link and SMS window answer. Main thread only; book, store and prompter must
// outlive the page.
class TContactPage final : public QWidget {
    Q_OBJECT
  public:
    enum class Mode { Edit, CallerInfo };

    TContactPage(Mode mode, TContactBook& book, TMaininfoStore& store,
                 platform::IPrompter& prompter, QWidget* parent = nullptr);

    // The page's fields over `base` (ID = the book's current contact on the editable page).
    // Birthday, Postalcode and GroupType are not on the page and keep base's values.
    TMaininfoRecord FromFields(const TMaininfoRecord& base = {}) const;
    // Shows the contact; on the editable page it becomes the book's current contact.
    void ToFields(const TMaininfoRecord& r);
    // Empties every field and clears the modified flag; the current contact stays.
    void ClearFields();
    // "新建": empties the page for a new contact, which the next save inserts.
    void NewContact();
    // Shows a stored contact for editing (a search's result): it becomes the current contact,
    // unmodified.
    void OpenContact(const TMaininfoRecord& r);
    // Fills the page with the contact whose phone1 is `number`, or empties it when none is found.
    // Returns whether a contact was found.
    bool LocateByPhone1(const QString& number);
    // Refills the group list from the table.
    void RefreshGroupNames();

    // The operations behind the buttons and menus.
    void Save();
    void CopyContact();
    void PasteContact();
    void OpenMemoFind();
    void SearchSameCompany();
    void SearchSameGroup();
    void CallPhone1();
    void CallMobile();
    void TextMobile();

    QLineEdit* Field(const char* column) const;
    QComboBox* GroupBox() const { return group_; }
    QPlainTextEdit* Memo() const { return memo_; }
    TMemoFindDialog* FindDialog() const { return find_; }

  signals:
    // The operator asks to dial `number` (the dial command picks the digits out of it).
    void DialRequested(const QString& number);
    // The operator asks to text `number`; the SMS window takes it as its recipient.
    void SmsRequested(const QString& number);
    // A search replaced the rows of the result set.
    void ResultsChanged();
    // A save reloaded the rows of an open result set.
    void ResultsReloaded();
    // A save may have changed the group names.
    void GroupNamesChanged();

  private:
    void Changed();
    static QString SelectedOrAll(const QLineEdit* e);

    const Mode mode_;
    TContactBook& book_;
    TMaininfoStore& store_;
    platform::IPrompter& prompter_;
    std::vector<std::pair<QString, QLineEdit*>> fields_;
    QComboBox* group_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    TMemoFindDialog* find_ = nullptr;
    bool filling_ = false;
};

}  // namespace console
