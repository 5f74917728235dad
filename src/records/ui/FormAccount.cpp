// The account window: the list of operator accounts and the editor of the shown one.
#include "records/ui/FormAccount.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/MainShell.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"
#include "records/ui/WidgetNames.h"

namespace records {

namespace {

// Title used for this window's message boxes.
QString Title() { return QString::fromUtf8(core::kAppTitle); }

// What the grid's password column shows for an account with a password (never the password).
const char* const kPasswordSet = "******";

}  // namespace

TForm_Account::TForm_Account(TAccountStore& store, platform::IPrompter& prompter,
                             platform::ILogSink& log, QWidget* parent)
    : QWidget(parent, Qt::Window), store_(store), prompter_(prompter), log_(log) {
    setObjectName(QStringLiteral("Form_Account"));
    setWindowTitle(QStringLiteral("用户帐户管理"));
    resize(447, 273);

    auto* bar = Named(new QToolBar(this), "ToolBar1");
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Each toolbar button is connected straight to its member slot. Its name and text are set
    // here.
    auto addButton = [this, bar](const char* name, const QString& text,
                                 void (TForm_Account::*slot)()) {
        auto* b = Named(new QToolButton(bar), name);
        b->setText(text);
        bar->addWidget(b);
        connect(b, &QToolButton::clicked, this, slot);
    };
    addButton("ToolButton1", QStringLiteral("新增"), &TForm_Account::ToolButton1Click);
    addButton("ToolButton2", QStringLiteral("删除"), &TForm_Account::ToolButton2Click);
    addButton("ToolButton3", QStringLiteral("保存"), &TForm_Account::ToolButton3Click);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    grid_ = Named(new QTableWidget(0, 2, splitter), "DBGrid_Users");
    grid_->setHorizontalHeaderLabels({QStringLiteral("用户名称"), QStringLiteral("密码")});
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    grid_->setColumnWidth(0, 90);
    grid_->setColumnWidth(1, 109);
    grid_->verticalHeader()->hide();
    // The grid is read-only: edits go through the name and password fields, and the grid row is
    // refreshed by Post.
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* box = Named(new QGroupBox(QStringLiteral("用户信息"), splitter), "GroupBox1");
    auto* form = new QFormLayout(box);
    userName_ = Named(new QLineEdit(box), "DBEdit_Username");
    // User names are cut at 50 characters as they are typed.
    userName_->setMaxLength(50);
    password_ = Named(new QLineEdit(box), "DBEdit_Password");
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("用户名:"), userName_);
    form->addRow(QStringLiteral("密码:"), password_);
    splitter->addWidget(grid_);
    splitter->addWidget(box);

    status_ = Named(new QStatusBar(this), "StatusBar1");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(bar);
    column->addWidget(splitter, 1);
    column->addWidget(status_);

    // Only the new row matters; the column and previous cell are ignored.
    connect(grid_, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { OnCurrentRowChanged(row); });
    // textEdited fires on typing only, not on setText, so ShowRow filling the fields does not mark
    // the account as changed.
    connect(userName_, &QLineEdit::textEdited, this, [this] { dirty_ = true; });
    connect(password_, &QLineEdit::textEdited, this, [this] { dirty_ = true; });
}

void TForm_Account::showEvent(QShowEvent* event) {
    // The list is read on the first show only and selects the first account; later shows keep what
    // is there.
    if (!loaded_) {
        loaded_ = true;
        Reload(0);
    }
    QWidget::showEvent(event);
}

void TForm_Account::closeEvent(QCloseEvent* event) {
    // Closing writes back the shown account. A failed save is only logged by Post, and the window
    // closes anyway.
    ToolButton3Click();
    QWidget::closeEvent(event);
}

void TForm_Account::Reload(int showId) {
    const core::DbResult<std::vector<TAccountRow>> list = store_.List();
    // A failed read is only logged; the grid shows whatever the result's Value holds.
    if (!list.Ok()) log_.DebugLog(QStringLiteral("Accounts not read: %1").arg(list.Error));
    rows_ = list.Value;
    filling_ = true;
    grid_->setRowCount(int(rows_.size()));
    // The first row is selected unless `showId` matches a row; an empty list gives -1, which
    // clears the fields.
    int show = rows_.empty() ? -1 : 0;
    for (int i = 0; i < int(rows_.size()); ++i) {
        FillGridRow(i);
        if (rows_[size_t(i)].ID == showId) show = i;
    }
    // filling_ is still set here, so the selection change is ignored and ShowRow is called
    // explicitly below.
    if (show >= 0) grid_->setCurrentCell(show, 0);
    filling_ = false;
    ShowRow(show);
}

void TForm_Account::FillGridRow(int row) {
    const TAccountRow& r = rows_[size_t(row)];
    grid_->setItem(row, 0, new QTableWidgetItem(r.UserName));
    grid_->setItem(
        row, 1,
        new QTableWidgetItem(r.HasPassword ? QString::fromLatin1(kPasswordSet) : QString()));
}

void TForm_Account::ShowRow(int row) {
    current_ = row;
    dirty_ = false;
    userName_->setText(row >= 0 ? rows_[size_t(row)].UserName : QString());
    // The password field always starts empty: the grid shows only whether a password is set, never
    // the password.
    password_->clear();
}

void TForm_Account::OnCurrentRowChanged(int row) {
    // Ignores refills and re-selection of the row already shown, so a change is not posted twice.
    if (filling_ || row == current_) return;
    // Moving to another account writes the shown one back first; when that fails the shown
    // account stays, with its change.
    if (dirty_ && !Post()) {
        filling_ = true;
        // Moves the selection back to the unsaved account under filling_, so this handler does not
        // run again for it.
        grid_->setCurrentCell(current_, 0);
        filling_ = false;
        return;
    }
    ShowRow(row);
}

bool TForm_Account::Post() {
    // No account shown means there is nothing to save, which counts as success.
    if (current_ < 0) return true;
    TAccountRow& r = rows_[size_t(current_)];
    const core::DbStatus s = store_.Save(r.ID, userName_->text(), password_->text());
    if (!s.Ok()) {
        log_.DebugLog(QStringLiteral("Account %1 not saved: %2").arg(r.ID).arg(s.Error));
        return false;
    }
    r.UserName = userName_->text();
    // An empty password field leaves HasPassword as it was; a typed one marks it set.
    r.HasPassword = r.HasPassword || !password_->text().isEmpty();
    password_->clear();
    dirty_ = false;
    FillGridRow(current_);
    return true;
}

void TForm_Account::ToolButton1Click() {
    // A pending change is saved first; if that fails, no account is added.
    if (dirty_ && !Post()) return;
    const core::DbResult<int> id = store_.Add();
    if (!id.Ok()) {
        log_.DebugLog(QStringLiteral("Account not added: %1").arg(id.Error));
        return;
    }
    // Reload selects the new account by its ID and fills the fields from it.
    Reload(id.Value);
    userName_->setFocus();
}

void TForm_Account::ToolButton2Click() {
    if (current_ < 0) return;
    const int id = rows_[size_t(current_)].ID;
    // The default account is refused before anything else, even when its fields hold an unsaved
    // change.
    if (id == core::TUsersTable::kDefaultAccountID) {
        prompter_.Warn(Title(), QStringLiteral("该用户不能被删除!"));
        return;
    }
    if (dirty_) {
        // Discards a typed change instead of deleting. A second click then asks to delete.
        ShowRow(current_);  // the typed change is discarded
        return;
    }
    // The question defaults to No; only an explicit Yes deletes.
    if (prompter_.Ask(Title(), QStringLiteral("确定删除本帐户吗?"), platform::BoxIcon::Warning,
                      platform::BoxButtons::YesNo,
                      platform::BoxAnswer::No) != platform::BoxAnswer::Yes)
        return;
    const core::DbStatus s = store_.Remove(id);
    if (!s.Ok()) log_.DebugLog(QStringLiteral("Account %1 not deleted: %2").arg(id).arg(s.Error));
    // Picks the account to show next: the following row's ID, else the preceding one, else 0. For
    // example, with IDs [1,5,9] and row 1 shown, the next is 9; with row 2 shown, it is 5.
    const int next = current_ + 1 < int(rows_.size()) ? rows_[size_t(current_ + 1)].ID
                     : current_ > 0                   ? rows_[size_t(current_ - 1)].ID
                                                      : 0;
    // After a failed delete, the same account is selected again.
    Reload(s.Ok() ? next : id);
}

// Saves the shown account if one is shown; a failure is only logged.
void TForm_Account::ToolButton3Click() { Post(); }

}  // namespace records
