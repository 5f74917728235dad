// Shows, edits, stores and deletes the operator's tasks.
#include "console/ui/TasksForm.h"

#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "console/DbFaultText.h"
#include "console/TaskView.h"
#include "console/ui/MemoFindDialog.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

namespace console {

namespace {

// Display format of the form's two date-time editors, seconds included.
const char* const kDateTimeFormat = "yyyy-MM-dd HH:mm:ss";
// The widest a free-text column of the task list is made.
constexpr int kFreeTextWidth = 150;
// Shown in the edit form while a task has no finish time.
const QString kNone = QStringLiteral("(无)");

// An invalid time, such as an unfinished task's finish time, becomes an empty cell rather than
// text.
QString Text(const QDateTime& t) { return t.isValid() ? platform::ToDbText(t) : QString(); }

// Normal returns an invalid colour, which Rebuild takes as "leave the background as it is";
// DueToday follows the palette's tooltip colour.
QColor ShadeColour(TTaskShade s, const QPalette& palette) {
    switch (s) {
        case TTaskShade::DueToday:
            return palette.color(QPalette::ToolTipBase);
        case TTaskShade::Overdue:
            return QColor(255, 207, 136);
        case TTaskShade::Later:
            return QColor(198, 213, 238);
        case TTaskShade::Normal:
            break;
    }
    return {};
}

}  // namespace

// One form serves every edit: TaskToForm loads it before each show, and Save hands the edited task
// to saver_, whose false answer keeps the dialog open.
TTaskEditForm::TTaskEditForm(Saver saver, platform::IPrompter& prompter,
                             const platform::IClock& clock, QWidget* parent)
    : QDialog(parent), saver_(std::move(saver)), prompter_(prompter), clock_(clock) {
    setWindowTitle(QStringLiteral("事务编辑窗口"));
    resize(502, 410);
    title_ = new QLineEdit(this);
    contact_ = new QLineEdit(this);
    created_ = new QDateTimeEdit(this);
    deadline_ = new QDateTimeEdit(this);
    // Both editors show seconds and open a calendar.
    for (QDateTimeEdit* e : {created_, deadline_}) {
        e->setDisplayFormat(QString::fromLatin1(kDateTimeFormat));
        e->setCalendarPopup(true);
    }
    finishLabel_ = new QLabel(kNone, this);
    QFont underlined = finishLabel_->font();
    underlined.setUnderline(true);
    finishLabel_->setFont(underlined);
    context_ = new QPlainTextEdit(this);
    context_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The find dialog searches the description text.
    find_ = new TMemoFindDialog(*context_, prompter_, this);

    auto* titleLabel = new QLabel(QStringLiteral("*事务主题:"), this);
    titleLabel->setStyleSheet(QStringLiteral("color: red"));
    auto* lookup = new QToolButton(this);
    lookup->setText(QStringLiteral("..."));
    lookup->setToolTip(QStringLiteral("查找此对象"));
    // The form does no lookup itself; it hands the contact text to whoever listens.
    connect(lookup, &QToolButton::clicked, this,
            [this] { emit ContactLookupRequested(contact_->text()); });
    auto* contactRow = new QHBoxLayout;
    contactRow->addWidget(contact_);
    contactRow->addWidget(lookup);
    auto* findButton = new QPushButton(QStringLiteral("文本搜索"), this);
    connect(findButton, &QPushButton::clicked, this, &TTaskEditForm::OpenFind);

    auto* form = new QFormLayout;
    form->addRow(titleLabel, title_);
    form->addRow(QStringLiteral("关联对象:"), contactRow);
    form->addRow(QStringLiteral("创建时间:"), created_);
    form->addRow(QStringLiteral("截至时间:"), deadline_);
    form->addRow(QStringLiteral("完成时间:"), finishLabel_);
    form->addRow(QStringLiteral("事务描述:"), findButton);
    form->addRow(context_);

    auto* buttons = new QHBoxLayout;
    // Caption and slot for each button, laid out in this order before the cancel button.
    const struct {
        const char* caption;
        void (TTaskEditForm::*slot)();
    } actions[] = {{"标注为完成", &TTaskEditForm::MarkFinished},
                   {"标注为未完成", &TTaskEditForm::MarkOpen},
                   {"保 存", &TTaskEditForm::Save}};
    for (const auto& a : actions) {
        auto* b = new QPushButton(QString::fromUtf8(a.caption), this);
        connect(b, &QPushButton::clicked, this, a.slot);
        buttons->addWidget(b);
    }
    auto* cancel = new QPushButton(QStringLiteral("取 消"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

void TTaskEditForm::TaskToForm(const TTaskType& task, bool isNew) {
    // task_ keeps the fields the form does not show (ID, status, finish time), so FormToTask
    // returns them unchanged.
    task_ = task;
    isNew_ = isNew;
    title_->setText(task.title);
    context_->setPlainText(task.context);
    contact_->setText(task.contacters);
    deadline_->setDateTime(task.lastDateTime);
    created_->setDateTime(task.createDatetime);
    // A finish time is shown whenever it is valid, even for a task marked open again.
    finishLabel_->setText(task.finishDatetime.isValid() ? Text(task.finishDatetime) : kNone);
}

TTaskType TTaskEditForm::FormToTask() const {
    // Starting from task_ carries the ID and whatever MarkFinished or MarkOpen set.
    TTaskType t = task_;
    t.title = title_->text();
    t.context = context_->toPlainText();
    t.lastDateTime = deadline_->dateTime();
    t.createDatetime = created_->dateTime();
    t.contacters = contact_->text();
    return t;
}

void TTaskEditForm::MarkFinished() {
    // Only task_ and the label change; nothing is stored until Save succeeds, and cancel drops it.
    task_.status = 1;
    task_.finishDatetime = clock_.Now();
    finishLabel_->setText(Text(task_.finishDatetime));
}

void TTaskEditForm::MarkOpen() {
    task_.status = 0;  // the earlier finish time stays with the task
    finishLabel_->setText(kNone);
}

void TTaskEditForm::Save() {
    // An empty title blocks the save; a title of spaces only is not empty and passes.
    if (title_->text().isEmpty()) {
        prompter_.Ask(QString(), QStringLiteral("事务标题不能为空!"),
                      platform::BoxIcon::Information, platform::BoxButtons::Yes,
                      platform::BoxAnswer::Yes);
        return;
    }
    TTaskType t = FormToTask();
    // On failure the dialog stays open with the edits; on success the saver has written a new
    // task's ID into t, which task_ then keeps.
    if (!saver_(t, isNew_)) return;
    task_ = t;
    accept();
}

void TTaskEditForm::OpenFind() { find_->Open(); }

TTasksForm::TTasksForm(TTaskStore& store, platform::IPrompter& prompter,
                       const platform::IClock& clock, platform::ILogSink& log, QWidget* parent)
    : QWidget(parent), store_(store), prompter_(prompter), clock_(clock), log_(log) {
    setWindowTitle(QStringLiteral("事务助理"));
    // A tool window rather than a normal top-level window.
    setWindowFlag(Qt::Tool);
    resize(449, 400);
    auto* bar = new QToolBar(this);
    bar->addAction(QStringLiteral("新增"), this, &TTasksForm::NewTask)
        ->setToolTip(QStringLiteral("新增事务"));
    bar->addAction(QStringLiteral("删除"), this, &TTasksForm::DeleteCurrentTask)
        ->setToolTip(QStringLiteral("删除事务"));
    auto* open = new QPushButton(QStringLiteral("未完成事务"), this);
    auto* done = new QPushButton(QStringLiteral("已完成事务"), this);
    connect(open, &QPushButton::clicked, this, [this] { SetFilter(Filter::Open); });
    connect(done, &QPushButton::clicked, this, [this] { SetFilter(Filter::Finished); });

    grid_ = new QTableWidget(0, kColumnCount, this);
    grid_->setHorizontalHeaderLabels(
        {QStringLiteral("事务主题"), QStringLiteral("截至时间"), QStringLiteral("状态"),
         QStringLiteral("编号"), QStringLiteral("完成时间"), QStringLiteral("创建时间"), QString(),
         QStringLiteral("关联对象"), QStringLiteral("事务描述"), QString()});
    // The two columns that hold nothing are not shown.
    for (int c = 0; c < kColumnCount; ++c)
        if (grid_->horizontalHeaderItem(c) == nullptr ||
            grid_->horizontalHeaderItem(c)->text().isEmpty())
            grid_->setColumnHidden(c, true);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    // No editing in the table: every change goes through the edit form.
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setStyleSheet(QStringLiteral(
        "QTableWidget { font: 8pt \"Tahoma\"; selection-color: white; "
        "selection-background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #008080, "
        "stop:1 #C0DCC0); }"));
    grid_->verticalHeader()->hide();
    // The double-clicked cell is the current one by now, so its row is opened.
    connect(grid_, &QTableWidget::cellDoubleClicked, this, [this] { OpenCurrentTask(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bar);
    auto* filters = new QHBoxLayout;
    filters->addWidget(open);
    filters->addWidget(done);
    layout->addLayout(filters);
    layout->addWidget(grid_);

    // The edit form has no parent and is its own window; its saves run through SaveTask.
    edit_ = std::make_unique<TTaskEditForm>(
        [this](TTaskType& t, bool isNew) { return SaveTask(t, isNew); }, prompter_, clock_);
    // NewTask and OpenCurrentTask disable the list; any close of the edit form, saved or
    // cancelled, enables it again.
    connect(edit_.get(), &QDialog::finished, this, [this] { setEnabled(true); });

    // The tasks of earlier runs: a list that forgot them at a restart would lose them.
    if (auto stored = store_.All(); stored.Ok())
        tasks_ = std::move(stored.Value);
    else
        ReportDbFault(QStringLiteral("读取事务"), stored.Error);
    // Built even when reading failed, giving an empty list.
    Rebuild();
    auto* day = new QTimer(this);
    // Once a minute CheckDay looks for a new date, so the due and overdue shading moves on at
    // midnight.
    day->setInterval(60 * 1000);
    connect(day, &QTimer::timeout, this, &TTasksForm::CheckDay);
    day->start();
}

void TTasksForm::showEvent(QShowEvent* event) {
    // The shading is brought up to date and the width fitted before the window shows.
    CheckDay();
    FitToList();
    QWidget::showEvent(event);
}

void TTasksForm::FitToList() {
    // The window is as wide as its list: every column at the width of its content, no
    // horizontal scrolling. The free texts (title, contact, description) are cut at a width that
    // keeps the window within a 1024-pixel-wide screen (never narrower than their header); the
    // balloon of the row holds them whole.
    grid_->resizeColumnsToContents();
    QHeaderView* header = grid_->horizontalHeader();
    for (const int c : {kTitle, kContact, kContext}) {
        // Only a free-text column wider than 150 pixels is cut, to at least its header's width:
        // content 400 wide with a header hint of 80 becomes 150; with a hint of 170 it becomes
        // 170.
        const int least = header->sectionSizeHint(c);
        if (header->sectionSize(c) > kFreeTextWidth)
            header->resizeSection(c, std::max(kFreeTextWidth, least));
    }
    const QMargins m = layout()->contentsMargins();
    // The header's length plus both frame edges, room for a vertical scroll bar whether or not it
    // shows, and the layout's side margins.
    const int listWidth = grid_->horizontalHeader()->length() + 2 * grid_->frameWidth() +
                          grid_->verticalScrollBar()->sizeHint().width() + m.left() + m.right();
    // The window widens to the list but is never narrowed here.
    resize(std::max(width(), listWidth), height());
}

void TTasksForm::CheckDay() {
    // shadedDay_ is the day of the last Rebuild, so the rebuild runs once per new day.
    if (clock_.Now().date() != shadedDay_) Rebuild();
}

TTasksForm::~TTasksForm() = default;

void TTasksForm::NewTask() {
    TTaskType t;
    // A new task is created and due now.
    t.createDatetime = t.lastDateTime = clock_.Now();
    edit_->TaskToForm(t, true);
    setEnabled(false);
    // A new task's form is modal and not kept on top; an open task's form is modeless and kept on
    // top; the flags are set before show, as changing them hides a shown window.
    edit_->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    edit_->setModal(true);
    edit_->show();
}

void TTasksForm::OpenCurrentTask() {
    const int row = grid_->currentRow();
    // Rows follow tasks_ order, since Rebuild writes row r from tasks_[r], and hidden rows keep
    // their place, so the row is the task's index.
    if (row < 0 || row >= static_cast<int>(tasks_.size())) return;
    edit_->TaskToForm(tasks_[static_cast<size_t>(row)], false);
    setEnabled(false);
    edit_->setModal(false);
    edit_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    edit_->show();
    edit_->raise();
    edit_->activateWindow();
}

void TTasksForm::DeleteCurrentTask() {
    const int row = grid_->currentRow();
    if (row < 0 || row >= static_cast<int>(tasks_.size())) return;
    // Only a row the operator sees and has chosen: never one a filter hides.
    if (grid_->isRowHidden(row) || !grid_->selectionModel()->isRowSelected(row, QModelIndex()))
        return;
    // The default answer is No; any answer but Yes keeps the task.
    if (prompter_.Ask(QString(), QStringLiteral("确定删除当前事务吗?"),
                      platform::BoxIcon::Information, platform::BoxButtons::YesNo,
                      platform::BoxAnswer::No) != platform::BoxAnswer::Yes)
        return;
    // The store goes first, so a failed delete leaves the list as it was.
    const core::DbStatus s = store_.Delete(tasks_[static_cast<size_t>(row)].ID);
    if (!s.Ok()) {
        ReportDbFault(QStringLiteral("删除事务"), s.Error);
        return;
    }
    // The row is the task's index in tasks_.
    tasks_.erase(tasks_.begin() + row);
    Rebuild();
}

void TTasksForm::ReportDbFault(const QString& what, const QString& error) {
    // The log gets the store's error; the operator gets the text DbFaultText makes.
    log_.DebugLog(QStringLiteral("事务助理:%1失败: %2").arg(what, error));
    prompter_.Error(QString(), DbFaultText(what));
}

void TTasksForm::SetFilter(Filter f) {
    // The filter only hides rows; tasks_ is unchanged.
    filter_ = f;
    Rebuild();
}

bool TTasksForm::SaveTask(TTaskType& task, bool isNew) {
    // The current row is the fallback selection if the saved task is not found after sorting.
    int current = grid_->currentRow();
    if (isNew) {
        const auto id = store_.Insert(task);
        if (!id.Ok()) {
            ReportDbFault(QStringLiteral("保存事务"), id.Error);
            return false;
        }
        // The store's new ID goes back into the caller's task, so the edit form keeps it.
        task.ID = id.Value;
        tasks_.push_back(task);
    } else {
        const core::DbStatus s = store_.Update(task);
        if (!s.Ok()) {
            ReportDbFault(QStringLiteral("保存事务"), s.Error);
            return false;
        }
        const auto it = std::find_if(tasks_.begin(), tasks_.end(),
                                     [&](const TTaskType& t) { return t.ID == task.ID; });
        // A task not found in tasks_ is updated in the store only.
        if (it != tasks_.end()) *it = task;
    }
    // Stable sort by deadline: tasks with equal deadlines keep their order, and this order is the
    // row order.
    std::stable_sort(tasks_.begin(), tasks_.end(), [](const TTaskType& a, const TTaskType& b) {
        return a.lastDateTime < b.lastDateTime;
    });
    const auto it = std::find_if(tasks_.begin(), tasks_.end(),
                                 [&](const TTaskType& t) { return t.ID == task.ID; });
    // If the saved task moves from row 0 to row 3 after a later deadline, the selection follows it
    // to row 3.
    current = it != tasks_.end() ? static_cast<int>(it - tasks_.begin()) : current;
    Rebuild();
    grid_->setCurrentCell(current, 0);
    return true;
}

void TTasksForm::Rebuild() {
    const QDate today = clock_.Now().date();
    shadedDay_ = today;
    // The row count follows tasks_, and every cell is replaced below.
    grid_->setRowCount(static_cast<int>(tasks_.size()));
    for (int r = 0; r < static_cast<int>(tasks_.size()); ++r) {
        const TTaskType& t = tasks_[static_cast<size_t>(r)];
        QStringList cells(kColumnCount);
        cells[kTitle] = t.title;
        cells[kDeadline] = Text(t.lastDateTime);
        cells[kStatus] = QString::number(t.status);
        cells[kID] = QString::number(t.ID);
        cells[kFinish] = Text(t.finishDatetime);
        cells[kCreate] = Text(t.createDatetime);
        cells[kContact] = t.contacters;
        cells[kContext] = t.context;
        // The shade depends on today's date, which is why CheckDay rebuilds when the day changes.
        const QColor shade = ShadeColour(TaskShade(t, today), palette());
        // Each cell of the row carries the same tooltip: the title, a line break, then
        // TaskBalloonText of the description.
        const QString balloon = t.title + QLatin1Char('\n') + TaskBalloonText(t.context);
        for (int c = 0; c < kColumnCount; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (shade.isValid()) item->setBackground(shade);
            item->setToolTip(balloon);
            grid_->setItem(r, c, item);
        }
        // Open shows only status 0 and Finished only status 1; under any other filter value every
        // row shows.
        const bool hidden = (filter_ == Filter::Open && t.status != 0) ||
                            (filter_ == Filter::Finished && t.status != 1);
        grid_->setRowHidden(r, hidden);
    }
}

}  // namespace console
