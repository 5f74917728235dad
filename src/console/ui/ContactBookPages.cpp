// Creates the console's contact-book and call-log pages and connects them to each other.
#include "console/ui/ContactBookPages.h"

#include <QLineEdit>

#include "console/ui/CallLogPage.h"
#include "console/ui/ContactPage.h"
#include "console/ui/ContactResultPage.h"
#include "platform/LogSink.h"

namespace console {

// Constructs the contact-book stores in member order: the contact store, the result set over it,
// the book over both, and the call-log store on the same connection. It then creates the five
// pages without parents and relays their signals. Both contact pages forward dial, SMS, result and
// group-name changes. The quick search feeds OnResults, and the result page's edit request opens
// the contact on the contact page. The destructor deletes only the pages no widget has adopted.
TContactBookPages::TContactBookPages(core::TDbConnection& mainDb, platform::IPrompter& prompter,
                                     const platform::IClock& clock, platform::ILogSink& log,
                                     QObject* parent)
    : QObject(parent),
      store_(mainDb),
      results_(store_),
      book_(store_, results_, prompter, log),
      callLog_(mainDb, clock) {
    contactPage_ = new TContactPage(TContactPage::Mode::Edit, book_, store_, prompter);
    callerPage_ = new TContactPage(TContactPage::Mode::CallerInfo, book_, store_, prompter);
    resultPage_ = new TContactResultPage(book_, results_);
    quickSearch_ = new TContactQuickSearch(book_);
    callLogPage_ = new TCallLogPage(callLog_, log);
    for (TContactPage* page : {contactPage_.data(), callerPage_.data()}) {
        connect(page, &TContactPage::DialRequested, this, &TContactBookPages::DialRequested);
        connect(page, &TContactPage::SmsRequested, this, &TContactBookPages::SmsRequested);
        connect(page, &TContactPage::ResultsChanged, this, &TContactBookPages::OnResults);
        connect(page, &TContactPage::ResultsReloaded, resultPage_, &TContactResultPage::Refresh);
        connect(page, &TContactPage::GroupNamesChanged, this,
                &TContactBookPages::RefreshGroupNames);
    }
    connect(quickSearch_, &TContactQuickSearch::ResultsChanged, this,
            &TContactBookPages::OnResults);
    connect(resultPage_, &TContactResultPage::CurrentContactDeleted, contactPage_,
            &TContactPage::ClearFields);
    connect(resultPage_, &TContactResultPage::EditRequested, this,
            [this](const TMaininfoRecord& contact) {
                contactPage_->OpenContact(contact);
                emit ContactOpened();
            });
    connect(callLogPage_, &TCallLogPage::DialRequested, this, &TContactBookPages::DialRequested);
    RefreshGroupNames();
}

TContactBookPages::~TContactBookPages() {
    // A page given a parent by the console is deleted by that parent. If a page is already
    // destroyed, its QPointer reads null and is skipped.
    for (QWidget* w : std::initializer_list<QWidget*>{contactPage_, callerPage_, resultPage_,
                                                      quickSearch_, callLogPage_})
        if (w && !w->parent()) delete w;
}

void TContactBookPages::OnResults() {
    // The result page refreshes before the signal, so the page the console brings forward already
    // shows the new results.
    resultPage_->Refresh();
    emit ResultsShown();
}

void TContactBookPages::LocateMaininfo(const QString& field, const QString& value) {
    // Only the Phone1 field is handled; any other field returns without touching the caller page.
    if (field.compare(QStringLiteral("Phone1"), Qt::CaseInsensitive) != 0) return;
    callerPage_->LocateByPhone1(value);
}

// Field finds these columns because "Name" and "Company" are in the contact page's field table.
QString TContactBookPages::CallerName() const { return callerPage_->Field("Name")->text(); }

QString TContactBookPages::CallerCompany() const { return callerPage_->Field("Company")->text(); }

void TContactBookPages::FindMaininfoByName(const QString& name) {
    if (book_.FindByName(name)) OnResults();
}

void TContactBookPages::RefreshGroupNames() {
    contactPage_->RefreshGroupNames();
    callerPage_->RefreshGroupNames();
    const auto names = store_.GroupNames();
    // On a failed read, the quick search keeps its previous group names.
    if (names.Ok()) quickSearch_->SetGroupNames(names.Value);
}

}  // namespace console
