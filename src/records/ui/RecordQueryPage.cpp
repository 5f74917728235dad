// Record query page: the search tab's controls, the record grid, playback and deletion.
#include "records/ui/RecordQueryPage.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimeEdit>
#include <QToolButton>

#include "core/LineStates.h"
#include "core/MainShell.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"
#include "records/StoredVoicePath.h"
#include "records/ui/AudioPlayForm.h"
#include "records/ui/WidgetNames.h"
#include "voicefile/FileChecks.h"

namespace records {

namespace {

// The tick after a search field: the field counts only while it is ticked.
QCheckBox* TickBox(QWidget* parent, const char* name, const QString& what) {
    // Every field starts ticked, so a search uses all four conditions until the operator unticks
    // one.
    auto* box = Named(new QCheckBox(QStringLiteral("启用"), parent), name);
    box->setToolTip(QStringLiteral("勾选后按%1查找").arg(what));
    box->setChecked(true);
    return box;
}

QString Title() { return QString::fromUtf8(core::kAppTitle); }

// The count of a search: exact once every page is read, else a lower bound.
QString FoundRowsText(int listed, bool more) {
    // Zero rows with more still to read is not reported as none. For example, listed 0 with more
    // gives "找到 0 条以上记录", listed 50 with more gives "找到 50 条以上记录", and 50 without more gives "找到
    // 50 条记录".
    if (listed == 0 && !more) return QStringLiteral("未找到记录");
    return more ? QStringLiteral("找到 %1 条以上记录").arg(listed)
                : QStringLiteral("找到 %1 条记录").arg(listed);
}

}  // namespace

TRecordQueryPage::TRecordQueryPage(const TRecordQueryDeps& deps, QWidget* searchPage,
                                   QTableView* grid, QToolButton* deleteButton, QObject* parent)
    : QObject(parent),
      deps_(deps),
      grid_(grid),
      model_(deps.db, deps.hideNumbers, *deps.log),
      deleter_(deps.db, deps.voiceRoot, *deps.log) {
    // The controls are built before the connections below, which need Button_Search_ to exist. The
    // grid gets the model before its column widths are set.
    BuildSearchControls(searchPage);
    SetUpGrid();
    connect(Button_Search_, &QPushButton::clicked, this, &TRecordQueryPage::Button_SearchClick);
    // Each change that can move the count refreshes Label_Found: a new search, more rows fetched,
    // rows removed, searching starting or ending, or a failed read.
    connect(&model_, &QAbstractItemModel::modelReset, this, &TRecordQueryPage::ShowFoundCount);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &TRecordQueryPage::ShowFoundCount);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, &TRecordQueryPage::ShowFoundCount);
    connect(&model_, &TRecordListModel::SearchingChanged, this, &TRecordQueryPage::ShowFoundCount);
    connect(&model_, &TRecordListModel::ReadFailed, this, &TRecordQueryPage::ShowFoundCount);
    model_.SetErrorLog(deps.errorLog);
    // Any double-click on the grid plays the current row, also on an empty list (which says that
    // there is no voice file), as the grid's own double-click does.
    grid_->viewport()->installEventFilter(this);
    connect(deleteButton, &QToolButton::clicked, this, &TRecordQueryPage::ToolButton1Click);
}

TRecordQueryPage::~TRecordQueryPage() {
    // The grid is not owned and may outlive the page, while model_ dies with it, so the grid is
    // detached first. A different model set by someone else is left alone.
    if (grid_ && grid_->model() == &model_) grid_->setModel(nullptr);
}

bool TRecordQueryPage::eventFilter(QObject* watched, QEvent* event) {
    // Returning true eats the double-click, so the view's own double-click handling never runs.
    // The current row is the one the preceding press made current.
    if (watched == grid_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        DBGridEh_RecordDblClick();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TRecordQueryPage::BuildSearchControls(QWidget* page) {
    auto* box = new QGridLayout(page);
    box->setContentsMargins(6, 4, 6, 4);
    box->setVerticalSpacing(2);
    const auto dateEdit = [page](const char* name) {
        auto* e = Named(new QDateEdit(page), name);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setCalendarPopup(true);
        return e;
    };
    const auto timeEdit = [page](const char* name) {
        auto* e = Named(new QTimeEdit(page), name);
        e->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        return e;
    };
    DateTimePicker_StartDate_ = dateEdit("DateTimePicker_StartDate");
    DateTimePicker_StartTime_ = timeEdit("DateTimePicker_StartTime");
    CheckBox_StartTime_ = TickBox(page, "CheckBox_StartTime", QStringLiteral("起始时间"));
    DateTimePicker_EndDate_ = dateEdit("DateTimePicker_EndDate");
    DateTimePicker_EndTime_ = timeEdit("DateTimePicker_EndTime");
    CheckBox_StopTime_ = TickBox(page, "CheckBox_StopTime", QStringLiteral("结束时间"));
    Edit_Caller_ = Named(new QLineEdit(page), "Edit_Caller");
    CheckBox_Caller_ = TickBox(page, "CheckBox_Caller", QStringLiteral("主叫号码"));
    Edit_Called_ = Named(new QLineEdit(page), "Edit_Called");
    CheckBox_Called_ = TickBox(page, "CheckBox_Called", QStringLiteral("被叫号码"));
    Button_Search_ = Named(new QPushButton(QStringLiteral("搜索"), page), "Button_Search");

    box->addWidget(new QLabel(QStringLiteral("从"), page), 0, 0);
    box->addWidget(DateTimePicker_StartDate_, 0, 1);
    box->addWidget(DateTimePicker_StartTime_, 0, 2);
    box->addWidget(CheckBox_StartTime_, 0, 3);
    box->addWidget(new QLabel(QStringLiteral("主叫号码："), page), 0, 4);
    box->addWidget(Edit_Caller_, 0, 5);
    box->addWidget(CheckBox_Caller_, 0, 6);
    box->addWidget(new QLabel(QStringLiteral("到"), page), 1, 0);
    box->addWidget(DateTimePicker_EndDate_, 1, 1);
    box->addWidget(DateTimePicker_EndTime_, 1, 2);
    box->addWidget(CheckBox_StopTime_, 1, 3);
    box->addWidget(new QLabel(QStringLiteral("被叫号码："), page), 1, 4);
    box->addWidget(Edit_Called_, 1, 5);
    box->addWidget(CheckBox_Called_, 1, 6);
    // The search button and the count label each span both rows; the stretch on column 9 keeps the
    // controls packed to the left.
    box->addWidget(Button_Search_, 0, 7, 2, 1);
    Label_Found_ = Named(new QLabel(page), "Label_Found");
    box->addWidget(Label_Found_, 0, 8, 2, 1);
    box->setColumnStretch(9, 1);
}

void TRecordQueryPage::SetUpGrid() {
    grid_->setModel(&model_);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setShowGrid(true);
    grid_->setTabKeyNavigation(true);
    grid_->verticalHeader()->setDefaultSectionSize(20);
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    QFont font = grid_->font();
    // The families are tried in order, so the font falls back to the next one when SimSun is not
    // installed.
    font.setFamilies(
        {QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(13);
    grid_->setFont(font);
    grid_->horizontalHeader()->setFont(font);
    // There is one width per model column. The array's size is tied to ColumnCount, so a change in
    // the column count needs this list to follow.
    const int widths[TRecordListModel::ColumnCount] = {103, 109, 144, 143, 89, 106, 112};
    for (int c = 0; c < TRecordListModel::ColumnCount; ++c) grid_->setColumnWidth(c, widths[c]);
}

void TRecordQueryPage::ShowFoundCount() {
    // A failure counts only once the search has ended. While the search runs the label says so
    // instead, and a closed model shows nothing.
    const bool failed = model_.IsOpen() && !model_.Searching() && !model_.LastError().isEmpty();
    if (!model_.IsOpen()) {
        Label_Found_->clear();
    } else if (model_.Searching()) {
        Label_Found_->setText(QStringLiteral("正在搜索..."));
    } else if (failed) {
        // Never a count that looks whole: the rows after the fault were not read.
        Label_Found_->setText(
            QStringLiteral("读取记录出错,列表不完整(已列出 %1 条)").arg(model_.rowCount()) +
            (deps_.errorLog ? QStringLiteral(",详见 error.log") : QString()));
    } else {
        // The note about new calls is appended only to a clean count, never to the error text.
        Label_Found_->setText(
            FoundRowsText(model_.rowCount(), model_.canFetchMore()) +
            (newRecords_ ? QStringLiteral(",有新的通话记录,按\"搜索\"显示") : QString()));
    }
    const QString style = failed ? QStringLiteral("color: red; font-weight: bold") : QString();
    // The sheet is set only when it differs, so routine count updates do not reapply it each time.
    if (Label_Found_->styleSheet() != style) Label_Found_->setStyleSheet(style);
}

void TRecordQueryPage::ApplyFirstShowDefaults(const QDateTime& now) {
    // For a day D this gives a start of D-1 at 00:00:01 and an end of D at 23:59:59; the tick
    // boxes keep their state.
    DateTimePicker_StartDate_->setDate(now.date().addDays(-1));
    DateTimePicker_EndDate_->setDate(now.date());
    DateTimePicker_StartTime_->setTime(QTime(0, 0, 1));
    DateTimePicker_EndTime_->setTime(QTime(23, 59, 59));
    // click() emits clicked, so the first search takes the same path as the operator's, the
    // control-character check included.
    Button_Search_->click();
}

TRecordSearchCriteria TRecordQueryPage::Criteria() const {
    TRecordSearchCriteria c;
    // An unticked field leaves its condition unset; a ticked but empty number is still passed on
    // as an empty string.
    if (CheckBox_StartTime_->isChecked()) {
        // Date and time are joined in local time.
        c.from = QDateTime(DateTimePicker_StartDate_->date(), DateTimePicker_StartTime_->time());
    }
    if (CheckBox_StopTime_->isChecked()) {
        c.to = QDateTime(DateTimePicker_EndDate_->date(), DateTimePicker_EndTime_->time());
    }
    if (CheckBox_Caller_->isChecked()) c.caller = Edit_Caller_->text();
    if (CheckBox_Called_->isChecked()) c.called = Edit_Called_->text();
    return c;
}

void TRecordQueryPage::Button_SearchClick() {
    const TRecordSearchCriteria c = Criteria();
    // A pasted control character would end the number early in the database's test (a NUL
    // matches every row): the search is refused and the list stays as it was.
    for (const std::optional<QString>& text : {c.caller, c.called}) {
        if (text && HasControlCharacter(*text)) {
            deps_.prompter->Warn(Title(), QStringLiteral("号码中不能含有控制字符!"));
            return;
        }
    }
    // Cleared before the search, because its result includes the calls the note was about.
    newRecords_ = false;
    model_.Search(c);
}

void TRecordQueryPage::NewRecordsStored() {
    if (!model_.IsOpen()) return;
    const QItemSelectionModel* selection = grid_->selectionModel();
    // Any of these means the operator is working in the list: a search under way, any selected
    // row, or the list scrolled down from its top.
    const bool working = model_.Searching() || (selection && selection->hasSelection()) ||
                         grid_->verticalScrollBar()->value() > 0;
    if (working) {
        newRecords_ = true;
        ShowFoundCount();
        return;
    }
    newRecords_ = false;
    model_.Refresh();
}

void TRecordQueryPage::DBGridEh_RecordDblClick() {
    if (!model_.IsOpen()) return;
    const QModelIndex current = grid_->currentIndex();
    TRecordRow row;
    // With no valid current row, the row stays default-constructed and its empty fields go to
    // RecordVoicePath unchanged.
    if (current.isValid() && current.row() < model_.rowCount()) row = model_.Row(current.row());
    const TStoredVoicePath voice =
        RecordVoicePath(deps_.voiceRoot, row.shortDir, row.voiceFileName);
    if (voice.kind == TStoredVoicePath::Kind::NoFile) {
        deps_.prompter->Inform(Title(), QStringLiteral("语音文件不存在!"));
        return;
    }
    // A path that is not an openable regular file falls through to the message below, which shows
    // the path.
    if (voice.kind == TStoredVoicePath::Kind::Path &&
        voicefile::FileExistsShared(voice.path.toStdString())) {
        TAudioPlay_Form& player = *deps_.player;
        player.Play(voice.path);
        // The window title is the caller and called pair, masked when numbers are hidden; for
        // example, caller A and called B give "A--B".
        player.setWindowTitle(deps_.hideNumbers
                                  ? core::MaskPhoneNo(row.caller) + QStringLiteral("--") +
                                        core::MaskPhoneNo(row.called)
                                  : row.caller + QStringLiteral("--") + row.called);
        // raise and activateWindow bring a player that is already open to the front.
        player.show();
        player.raise();
        player.activateWindow();
        return;
    }
    if (voice.kind == TStoredVoicePath::Kind::Refused) {
        // A refused path is logged with the record's ID, and the operator still sees the same
        // message with the path.
        deps_.log->DebugLog(
            QStringLiteral("Playback of record ID=%1 refused: %2").arg(row.id).arg(voice.path));
    }
    deps_.prompter->Inform(Title(), QStringLiteral("语音文件不存在!:") + voice.path);
}

void TRecordQueryPage::ToolButton1Click() {
    // Without a selection model the list is empty, and the prompt below asks for a selection.
    QModelIndexList selected =
        grid_->selectionModel() ? grid_->selectionModel()->selectedRows() : QModelIndexList();
    if (selected.isEmpty()) {
        deps_.prompter->Inform(Title(), QStringLiteral("请先选择要删除的通话记录!"));
        return;
    }
    // selectedRows counts only rows that are selected whole; with SelectRows behaviour each
    // selected row counts once.
    const QString question = QStringLiteral("确定删除该%1条通话记录吗?").arg(selected.size());
    // No is the default answer, and anything but Yes cancels, for example closing the box.
    if (deps_.prompter->Ask(Title(), question, platform::BoxIcon::Warning,
                            platform::BoxButtons::YesNo,
                            platform::BoxAnswer::No) != platform::BoxAnswer::Yes) {
        return;
    }
    // Read the rows first: the list is reloaded afterwards, never while deleting.
    std::vector<TRecordRow> rows;
    for (const QModelIndex& i : selected) rows.push_back(model_.Row(i.row()));
    int failed = 0;
    // One failed record does not stop the rest: each failure is logged and counted, and the loop
    // goes on.
    for (const TRecordRow& r : rows) {
        const TDeleteResult result = deleter_.DeleteCallRecord(r.id, r.shortDir, r.voiceFileName);
        if (!result.ok) {
            ++failed;
            deps_.log->DebugLog(QStringLiteral("DeleteCallRecord ExceptMsg:%1").arg(result.error));
        }
    }
    newRecords_ = false;
    // The list is refreshed once after all the deletions, also when every one failed, so it drops
    // whatever rows were deleted.
    model_.Refresh();
    if (failed > 0) {
        deps_.prompter->Warn(Title(), QStringLiteral("有%1条通话记录未能删除!").arg(failed));
    }
}

}  // namespace records
