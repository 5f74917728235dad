// The contact book's pages wired together for the console: contact page, caller-information page,
// quick search, result page and call log, over one set of stores on the main connection.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "console/ConRecordsStore.h"
#include "console/ContactBook.h"

namespace platform {
class IClock;
class ILogSink;
class IPrompter;
}  // namespace platform

namespace console {

class TCallLogPage;
class TContactPage;
class TContactQuickSearch;
class TContactResultPage;

// Owns the stores and the contact book state, creates the pages (without a parent: the console
// puts them into its page control and panel) and connects them: a save refreshes the group lists
// and the results, a search shows the results, deleting the page's contact empties the page.
// Pages that were never given a parent are deleted with this object. Main thread only; the
// connection, prompter, clock and log must outlive it.
class TContactBookPages final : public QObject {
    Q_OBJECT
  public:
    TContactBookPages(core::TDbConnection& mainDb, platform::IPrompter& prompter,
                      const platform::IClock& clock, platform::ILogSink& log,
                      QObject* parent = nullptr);
    ~TContactBookPages() override;

    TContactPage* ContactPage() const { return contactPage_; }
    TContactPage* CallerPage() const { return callerPage_; }
    TContactResultPage* ResultPage() const { return resultPage_; }
    TContactQuickSearch* QuickSearch() const { return quickSearch_; }
    TCallLogPage* CallLogPage() const { return callLogPage_; }
    TContactBook& Book() { return book_; }
    TMaininfoStore& Contacts() { return store_; }
    TConRecordsStore& CallLog() { return callLog_; }

    // The incoming-call lookup: shows on the caller-information page the contact whose `field`
    // ("Phone1", letter case ignored) equals `value`; the page is emptied when none matches.
    void LocateMaininfo(const QString& field, const QString& value);
    // Name and company on the caller-information page.
    QString CallerName() const;
    QString CallerCompany() const;
    // The task editor's "查找此对象": contacts whose name contains `name`, shown as results.
    void FindMaininfoByName(const QString& name);
    // Refills the three group lists from the table.
    void RefreshGroupNames();

  signals:
    // The operator asks to dial a number (contact pages, call log).
    void DialRequested(const QString& number);
    // The operator asks to text a number (the SMS window takes it as its recipient).
    void SmsRequested(const QString& number);
    // A search has new results: the console brings the result page ("查询结果") to the front.
    void ResultsShown();
    // A found contact was opened on the contact page: the console brings that page to the front.
    void ContactOpened();

  private:
    void OnResults();

    TMaininfoStore store_;
    TContactResultSet results_;
    TContactBook book_;
    TConRecordsStore callLog_;
    QPointer<TContactPage> contactPage_;
    QPointer<TContactPage> callerPage_;
    QPointer<TContactResultPage> resultPage_;
    QPointer<TContactQuickSearch> quickSearch_;
    QPointer<TCallLogPage> callLogPage_;
};

}  // namespace console
