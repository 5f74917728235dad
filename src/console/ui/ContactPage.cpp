// Shows and edits one contact on the console's contact page and caller-information page.
#include "console/ui/ContactPage.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/ui/MemoFindDialog.h"

namespace console {

namespace {

// One widget serves two modes. Edit has writable fields, record copy and paste, new, save and memo
// search. CallerInfo is read-only, with a tooltip-coloured memo. The line edits come from kFields,
// and FromFields and ToFields move values between them and a TMaininfoRecord through each spec's
// member pointer, with the group and memo handled separately. Only Edit mode reads or sets the
// book's current ID and modified flag. OpenContact and RefreshGroupNames raise filling_ so their
// own fills do not mark the contact modified. Searches, dial and SMS requests leave as signals for
// the owner to route.
struct TFieldSpec {
    const char* Column;
    const char* Label;
    QString TMaininfoRecord::*Member;
    bool Shown;
};

// The page's one-line fields: the visible ones in their order, then the hidden ones.
const TFieldSpec kFields[] = {
    {"BranchTel", "分机:", &TMaininfoRecord::BranchTel, true},
    {"Name", "姓名:", &TMaininfoRecord::Name, true},
    {"phone1", "电话:", &TMaininfoRecord::phone1, true},
    {"Company", "公司:", &TMaininfoRecord::Company, true},
    {"MobilePhone", "手机:", &TMaininfoRecord::MobilePhone, true},
    {"Address", "地址:", &TMaininfoRecord::Address, true},
    {"Fax", "传真:", &TMaininfoRecord::Fax, true},
    {"E_Mail", "邮件:", &TMaininfoRecord::E_Mail, true},
    {"Duty", "职务:", &TMaininfoRecord::Duty, true},
    {"IDCard", "身份证:", &TMaininfoRecord::IDCard, true},
    {"QQ", "QQ:", &TMaininfoRecord::QQ, false},
    {"MSN", "MSN:", &TMaininfoRecord::MSN, false},
    {"Web", "网址:", &TMaininfoRecord::Web, false},
};

}  // namespace

TContactPage::TContactPage(Mode mode, TContactBook& book, TMaininfoStore& store,
                           platform::IPrompter& prompter, QWidget* parent)
    : QWidget(parent), mode_(mode), book_(book), store_(store), prompter_(prompter) {
    const bool edit = mode_ == Mode::Edit;
    setObjectName(edit ? QStringLiteral("Mat_TeTabSheet") : QStringLiteral("Con_TeTabSheet"));
    auto* form = new QFormLayout;
    // Hidden specs still get line edits, so QQ, MSN and Web survive a round trip through ToFields
    // and FromFields.
    for (const TFieldSpec& f : kFields) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(f.Column));
        e->setReadOnly(!edit);
        // Field matches these names exactly, letter case included. The phone field must therefore
        // be looked up as "phone1".
        fields_.emplace_back(QString::fromLatin1(f.Column), e);
        if (f.Shown)
            form->addRow(QString::fromUtf8(f.Label), e);
        else
            e->hide();
        // Every field edit, group change and memo change goes to Changed, which marks the contact
        // modified only in Edit mode outside a fill.
        connect(e, &QLineEdit::textChanged, this, &TContactPage::Changed);
    }
    group_ = new QComboBox(this);
    // In CallerInfo mode the combo is not editable. There, setCurrentText in ToFields only selects
    // a group already in the list.
    group_->setEditable(edit);
    group_->setMaxVisibleItems(20);
    group_->setObjectName(QStringLiteral("GrpName"));
    form->addRow(QStringLiteral("类别:"), group_);
    connect(group_, &QComboBox::currentTextChanged, this, &TContactPage::Changed);
    memo_ = new QPlainTextEdit(this);
    memo_->setReadOnly(!edit);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setObjectName(QStringLiteral("Memo"));
    if (!edit)
        memo_->setStyleSheet(
            QStringLiteral("QPlainTextEdit { background: palette(tooltip-base); }"));
    form->addRow(QStringLiteral("备注:"), memo_);
    connect(memo_, &QPlainTextEdit::textChanged, this, &TContactPage::Changed);

    auto* buttons = new QHBoxLayout;
    // Each button calls a no-argument slot. The button is returned so the caller can name it.
    auto addButton = [&](const QString& caption, void (TContactPage::*slot)()) {
        auto* b = new QPushButton(caption, this);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    if (edit) {
        auto* record = new QToolButton(this);
        record->setText(QStringLiteral("记录↓"));
        record->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(record);
        menu->addAction(QStringLiteral("复制"), this, &TContactPage::CopyContact);
        menu->addAction(QStringLiteral("粘贴"), this, &TContactPage::PasteContact);
        record->setMenu(menu);
        buttons->addWidget(record);
        addButton(QStringLiteral("新建"), &TContactPage::NewContact)
            ->setObjectName(QStringLiteral("NewContact_Button"));
        addButton(QStringLiteral("保存"), &TContactPage::Save)
            ->setObjectName(QStringLiteral("LMDButton26"));
        addButton(QStringLiteral("文本搜索"), &TContactPage::OpenMemoFind);
        // find_ exists only in Edit mode, which is why OpenMemoFind checks it.
        find_ = new TMemoFindDialog(*memo_, prompter_, this);
    }
    addButton(QStringLiteral("同公司"), &TContactPage::SearchSameCompany);
    addButton(QStringLiteral("同类别"), &TContactPage::SearchSameGroup);
    addButton(QStringLiteral("呼叫电话"), &TContactPage::CallPhone1);
    auto* mobile = new QToolButton(this);
    mobile->setText(QStringLiteral("手机↓"));
    mobile->setPopupMode(QToolButton::InstantPopup);
    auto* mobileMenu = new QMenu(mobile);
    mobileMenu->addAction(QStringLiteral("呼叫..."), this, &TContactPage::CallMobile);
    mobileMenu->addAction(QStringLiteral("发送短信"), this, &TContactPage::TextMobile);
    mobile->setMenu(mobileMenu);
    buttons->addWidget(mobile);
    buttons->addStretch();

    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(buttons);
    RefreshGroupNames();
}

QLineEdit* TContactPage::Field(const char* column) const {
    for (const auto& [name, edit] : fields_)
        if (name == QLatin1String(column)) return edit;
    return nullptr;
}

TMaininfoRecord TContactPage::FromFields(const TMaininfoRecord& base) const {
    TMaininfoRecord r = base;
    // In Edit mode the book's current ID replaces the base's. In CallerInfo mode the base's ID
    // stays as given.
    if (mode_ == Mode::Edit) r.ID = book_.CurrentID();
    // Field never returns null here, because fields_ holds one edit for each kFields entry.
    for (const TFieldSpec& f : kFields) r.*f.Member = Field(f.Column)->text();
    r.GrpName = group_->currentText();
    r.Memo = memo_->toPlainText();
    return r;
}

void TContactPage::ToFields(const TMaininfoRecord& r) {
    // Each setText below fires textChanged and so Changed. Callers that must not leave the contact
    // modified wrap this call in filling_ or reset the flag afterwards.
    if (mode_ == Mode::Edit) book_.SetCurrentID(r.ID);
    for (const TFieldSpec& f : kFields) Field(f.Column)->setText(r.*f.Member);
    group_->setCurrentText(r.GrpName);
    memo_->setPlainText(r.Memo);
}

void TContactPage::ClearFields() {
    for (const auto& field : fields_) field.second->clear();
    group_->setCurrentText(QString());
    memo_->clear();
    if (mode_ == Mode::Edit) book_.SetModified(false);
}

void TContactPage::NewContact() {
    if (mode_ != Mode::Edit) return;
    ClearFields();
    // ClearFields clears the modified flag before the book starts the new contact.
    book_.NewContact();
}

void TContactPage::OpenContact(const TMaininfoRecord& r) {
    filling_ = true;
    ToFields(r);
    filling_ = false;
    if (mode_ == Mode::Edit) book_.SetModified(false);
}

bool TContactPage::LocateByPhone1(const QString& number) {
    const auto hit = store_.FindByPhone1(number);
    // A failed lookup and a lookup with no match both clear the page and return false.
    if (hit.Ok() && hit.Value) {
        ToFields(*hit.Value);
        return true;
    }
    ClearFields();
    return false;
}

void TContactPage::RefreshGroupNames() {
    // The current text is restored after the refill, so a typed group not yet in the table stays
    // in the box.
    const QString text = group_->currentText();
    const auto names = store_.GroupNames();
    // The earlier filling_ is restored rather than cleared, so a refresh during a fill does not
    // end that fill early.
    const bool was = filling_;
    filling_ = true;
    group_->clear();
    if (names.Ok()) group_->addItems(names.Value);
    group_->setCurrentText(text);
    filling_ = was;
}

void TContactPage::Changed() {
    if (mode_ == Mode::Edit && !filling_) book_.SetModified(true);
}

void TContactPage::Save() {
    if (mode_ != Mode::Edit) return;
    const TContactSaveResult r = book_.Save(FromFields());
    // Refused also reloads the results and group lists; any other result emits nothing.
    if (r == TContactSaveResult::Inserted || r == TContactSaveResult::Updated ||
        r == TContactSaveResult::Refused) {
        emit ResultsReloaded();
        emit GroupNamesChanged();
    }
}

// Copying has no mode check: it copies whatever the fields show.
void TContactPage::CopyContact() { book_.Copy(FromFields()); }

void TContactPage::PasteContact() {
    if (mode_ != Mode::Edit) return;
    // The book merges the clipboard contact with the current fields. The page then counts as
    // modified.
    ToFields(book_.Paste(FromFields()));
    book_.SetModified(true);
}

void TContactPage::OpenMemoFind() {
    if (find_) find_->Open();
}

QString TContactPage::SelectedOrAll(const QLineEdit* e) {
    // With "0755-123456" in the box and "123456" selected, only "123456" is used.
    return e->hasSelectedText() ? e->selectedText() : e->text();
}

void TContactPage::SearchSameCompany() {
    if (book_.SearchCompany(SelectedOrAll(Field("Company")))) emit ResultsChanged();
}

void TContactPage::SearchSameGroup() {
    if (book_.SearchGroup(group_->currentText())) emit ResultsChanged();
}

void TContactPage::CallPhone1() {
    const QString n = SelectedOrAll(Field("phone1"));
    // An empty number sends no dial request. The mobile call below does the same.
    if (!n.isEmpty()) emit DialRequested(n);
}

void TContactPage::CallMobile() {
    const QString n = SelectedOrAll(Field("MobilePhone"));
    if (!n.isEmpty()) emit DialRequested(n);
}

void TContactPage::TextMobile() {
    // Unlike the dial actions, this uses the whole mobile text, ignoring any selection, and emits
    // even when that text is empty.
    emit SmsRequested(TContactBook::SmsNumber(Field("MobilePhone")->text()));
}

}  // namespace console
