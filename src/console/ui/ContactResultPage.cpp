// Shows the contact searches' results, walks and deletes them; the quick-search box.
#include "console/ui/ContactResultPage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <functional>

namespace console {

namespace {

// Pairs a header title with a pointer to a QString member of TMaininfoRecord, so Refresh can fill
// any column with `row.*Member` without code for each column.
struct TColumn {
    const char* Title;
    QString TMaininfoRecord::*Member;
};

// The order here is both the header order and the cell order Refresh writes; the table's column
// count is taken from this array's size, so one more entry means one more column.
const TColumn kColumns[] = {
    {"姓名", &TMaininfoRecord::Name},    {"分机", &TMaininfoRecord::BranchTel},
    {"电话", &TMaininfoRecord::phone1},  {"手机", &TMaininfoRecord::MobilePhone},
    {"公司", &TMaininfoRecord::Company}, {"类别", &TMaininfoRecord::GrpName},
};

}  // namespace

TContactResultPage::TContactResultPage(TContactBook& book, TContactResultSet& results,
                                       QWidget* parent)
    : QWidget(parent), book_(book), results_(results) {
    setObjectName(QStringLiteral("Result_TeTabSheet"));
    auto* bar = new QToolBar(this);
    // Each entry gives a tooltip, the button text and the member the action calls; the loop below
    // makes one toolbar action per entry, in this order.
    const struct {
        const char* hint;
        const char* text;
        void (TContactResultPage::*slot)();
    } buttons[] = {{"记录头", "|<", &TContactResultPage::First},
                   {"前一记录", "<", &TContactResultPage::Prior},
                   {"后一记录", ">", &TContactResultPage::Next},
                   {"记录尾", ">|", &TContactResultPage::Last},
                   {"删除记录", "X", &TContactResultPage::DeleteCurrent},
                   {"编辑此联系人", "编辑", &TContactResultPage::EditCurrent}};
    for (const auto& b : buttons) {
        QAction* a = bar->addAction(QString::fromUtf8(b.text), this, b.slot);
        a->setToolTip(QString::fromUtf8(b.hint));
    }
    table_ = new QTableWidget(0, static_cast<int>(std::size(kColumns)), this);
    QStringList titles;
    for (const TColumn& c : kColumns) titles << QString::fromUtf8(c.Title);
    table_->setHorizontalHeaderLabels(titles);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is built on the stack and exec blocks until it closes. For a table the requested
    // point is in viewport coordinates, so it is mapped from the viewport to the screen.
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("删除记录"), this, &TContactResultPage::DeleteCurrent);
        menu.exec(table_->viewport()->mapToGlobal(at));
    });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { EditCurrent(); });
    // Stepping with Prior/Next brings the result set's current index to the row the table now
    // marks. For example, going from index 1 to row 4 takes three Next calls. A row of -1 (no
    // current cell) leaves the result set alone.
    connect(table_, &QTableWidget::currentCellChanged, this, [this](int row) {
        while (results_.CurrentIndex() > row && row >= 0) results_.Prior();
        while (results_.CurrentIndex() < row && row >= 0) results_.Next();
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bar);
    layout->addWidget(table_);
}

// The blocker keeps currentCellChanged quiet while rows are rebuilt, so refilling never steps the
// result set. setRowCount drops surplus rows, setItem hands each new item to the table, and
// ShowCurrent then marks the result set's current row.
void TContactResultPage::Refresh() {
    const QSignalBlocker block(table_);
    const auto& rows = results_.Rows();
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c)
            table_->setItem(r, c,
                            new QTableWidgetItem(rows[static_cast<size_t>(r)].*kColumns[c].Member));
    ShowCurrent();
}

// The blocker stops the table's cell move from feeding back into the currentCellChanged handler,
// which would step the result set again. A negative index means no current row, so only the
// selection is cleared.
void TContactResultPage::ShowCurrent() {
    const QSignalBlocker block(table_);
    if (results_.CurrentIndex() >= 0)
        table_->setCurrentCell(results_.CurrentIndex(), 0);
    else
        table_->clearSelection();
}

// Toolbar navigation moves the result set first and then makes the table follow, the reverse of
// the path taken when the operator clicks a row.
void TContactResultPage::First() {
    results_.First();
    ShowCurrent();
}

void TContactResultPage::Prior() {
    results_.Prior();
    ShowCurrent();
}

void TContactResultPage::Next() {
    results_.Next();
    ShowCurrent();
}

void TContactResultPage::Last() {
    results_.Last();
    ShowCurrent();
}

// Nothing is emitted when the result set has no current row (Current() gives null).
void TContactResultPage::EditCurrent() {
    if (const TMaininfoRecord* row = results_.Current()) emit EditRequested(*row);
}

// Refresh runs after every delete because the rows may have changed. The book reports whether the
// deleted row was the contact page's contact, and only then is CurrentContactDeleted emitted, once
// the table already shows the remaining rows.
void TContactResultPage::DeleteCurrent() {
    const bool pageContact = book_.DeleteCurrentResult();
    Refresh();
    if (pageContact) emit CurrentContactDeleted();
}

TContactQuickSearch::TContactQuickSearch(TContactBook& book, QWidget* parent)
    : QWidget(parent), book_(book) {
    auto* box = new QGroupBox(QStringLiteral("快速查询"), this);
    auto* grid = new QGridLayout(box);
    // The lambdas made by addRow capture this pointer and use the box as the connection context,
    // so their connections end when the box is destroyed.
    TContactQuickSearch* const self = this;
    // Builds one label/entry/button row in the grid and returns the entry. The button click and
    // every text change run the same search, and ResultsChanged is emitted only when the search
    // returns true.
    auto addRow = [self, box, grid](int row, const QString& label,
                                    std::function<bool(const QString&)> search) {
        auto* entry = new QComboBox(box);
        entry->setEditable(true);
        entry->setMaxVisibleItems(20);
        auto* button = new QPushButton(QStringLiteral("查 找"), box);
        auto run = [self, entry, search] {
            if (search(entry->currentText())) emit self->ResultsChanged();
        };
        connect(button, &QPushButton::clicked, self, run);
        // An editable combo box emits currentTextChanged on each keystroke, so the search runs as
        // the operator types.
        connect(entry, &QComboBox::currentTextChanged, self, run);
        grid->addWidget(new QLabel(label, box), row, 0);
        grid->addWidget(entry, row, 1);
        grid->addWidget(button, row, 2);
        return entry;
    };
    // The search lambdas hold a reference to the book, which must outlive the box as the header
    // requires.
    TContactBook& b = book_;
    group_ =
        addRow(0, QStringLiteral("类别:"), [&b](const QString& t) { return b.SearchGroup(t); });
    name_ = addRow(1, QStringLiteral("姓名:"), [&b](const QString& t) { return b.SearchName(t); });
    branchTel_ =
        addRow(2, QStringLiteral("分机:"), [&b](const QString& t) { return b.SearchBranchTel(t); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
}

// Signals are blocked because clear, addItems and setCurrentText all change the current text and
// would otherwise start group searches. The typed text is saved first and written back after the
// list is replaced.
void TContactQuickSearch::SetGroupNames(const QStringList& names) {
    const QSignalBlocker block(group_);
    const QString text = group_->currentText();
    group_->clear();
    group_->addItems(names);
    group_->setCurrentText(text);
}

// With signals blocked, setting the text does not search; the single search runs explicitly below.
void TContactQuickSearch::SearchGroup(const QString& group) {
    const QSignalBlocker block(group_);
    group_->setCurrentText(group);
    if (book_.SearchGroup(group)) emit ResultsChanged();
}

}  // namespace console
