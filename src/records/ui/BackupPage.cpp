// The backup page: controls of the automatic backup, bound to the settings' window values.
#include "records/ui/BackupPage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QWidget>
#include <limits>

#include "core/HostParam.h"
#include "core/ui/RadioGroup.h"
#include "platform/Prompter.h"
#include "records/AutoBackup.h"
#include "records/ui/WidgetNames.h"

namespace records {

// Controls are created and laid out, then loaded from `ui`, and only then connected. Loading
// therefore fires no write-backs, and every later change goes straight into `ui`.
TBackupPage::TBackupPage(QWidget* page, core::TUiSettings& ui,
                         std::function<QString()> browseForFolder, QString mainDbFile,
                         platform::IPrompter& prompter, platform::ILogSink& log)
    : QObject(page),
      ui_(ui),
      browseForFolder_(std::move(browseForFolder)),
      mainDbFile_(std::move(mainDbFile)),
      prompter_(prompter),
      log_(log) {
    flag_ = Named(new core::TRadioGroup(QStringLiteral("自动备份开关"),
                                        {QStringLiteral("开"), QStringLiteral("关")}, page),
                  "RadioGroup_BakeupFlag");
    time_ = Named(new QTimeEdit(page), "DateTimePicker_BakeupTime");
    time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    days_ = Named(new QSpinBox(page), "SpinEdit_BakeupDays");
    // The full int range keeps QSpinBox from clamping, so any stored age, even a negative one, is
    // shown and written back unchanged.
    days_->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    mode_ =
        Named(new core::TRadioGroup(QStringLiteral("源数据处理:"),
                                    {QStringLiteral("备份后删除"), QStringLiteral("备份后不删除"),
                                     QStringLiteral("只删除不备份")},
                                    page),
              "RadioGroup_BakeupMode");
    dbFile_ = Named(new QLineEdit(page), "Edit_BackupDB");
    browse_ = Named(new QPushButton(QStringLiteral("..."), page), "Button1");

    // One row, each control at its natural size: the switch, the time, age and folder fields, then
    // what happens to the source rows. The main window's panel grows to the page's height.
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(4, 2, 4, 2);
    row->addWidget(flag_, 0, Qt::AlignTop);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel(QStringLiteral("备份执行时间点:"), page), 0, 0);
    grid->addWidget(time_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("每天备份"), page), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("备份条件:"), page), 1, 0);
    grid->addWidget(days_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("天前数据"), page), 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("备份数据库:"), page), 2, 0);
    auto* dbRow = new QHBoxLayout;
    // The path field is at least 44 widths of "x" wide, so a typical path is readable before the
    // field stretches.
    dbFile_->setMinimumWidth(dbFile_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 44);
    dbRow->addWidget(dbFile_, 1);
    dbRow->addWidget(browse_);
    grid->addLayout(dbRow, 2, 1, 1, 2);
    grid->setRowStretch(3, 1);
    // The path field takes the width the page has to spare.
    row->addLayout(grid, 1);
    row->addWidget(mode_, 0, Qt::AlignTop);

    LoadControls();

    connect(flag_, &core::TRadioGroup::ItemIndexChanged, this,
            [this](int i) { ui_.RadioGroup_BakeupFlag = i; });
    connect(mode_, &core::TRadioGroup::ItemIndexChanged, this,
            [this](int i) { ui_.RadioGroup_BakeupMode = i; });
    connect(time_, &QTimeEdit::timeChanged, this,
            [this](QTime t) { ui_.DateTimePicker_BakeupTime = t; });
    connect(days_, &QSpinBox::valueChanged, this, [this](int d) { ui_.SpinEdit_BakeupDays = d; });
    connect(dbFile_, &QLineEdit::editingFinished, this, &TBackupPage::BackupDBEdited);
    connect(browse_, &QPushButton::clicked, this, &TBackupPage::Button1Click);
}

void TBackupPage::LoadControls() {
    // Copies first: setting one control must not overwrite a value not shown yet.
    const core::TUiSettings v = ui_;
    flag_->SetItemIndex(v.RadioGroup_BakeupFlag);
    time_->setTime(v.DateTimePicker_BakeupTime);
    days_->setValue(v.SpinEdit_BakeupDays);
    mode_->SetItemIndex(v.RadioGroup_BakeupMode);
    ShowBackupPath(v.Edit_BackupDB);
}

void TBackupPage::ShowBackupPath(const QString& path) {
    dbFile_->setText(path);
    // Cursor at 0 shows the start of a long path instead of its tail.
    dbFile_->setCursorPosition(0);
    dbFile_->setToolTip(path);
}

void TBackupPage::Button1Click() {
    // Without a browse callback, or on cancel, the empty folder ends the click with nothing
    // changed.
    const QString dir = browseForFolder_ ? browseForFolder_() : QString();
    if (dir.isEmpty()) return;
    const TPreparedBackupFolder prepared = PrepareBackupFolder(dir, mainDbFile_, log_);
    // Any refusal shows the same fixed warning text, not the refusal itself.
    if (!prepared.Refusal.isEmpty()) {
        prompter_.Warn(QString::fromUtf8(kBackupWarningTitle),
                       QString::fromUtf8(kBackupFolderRefusedText));
        return;
    }
    // No refusal but no database file either: the path in use stays and no message is shown.
    if (prepared.DbFile.isEmpty()) return;
    ui_.Edit_BackupDB = prepared.DbFile;
    ShowBackupPath(prepared.DbFile);
}

void TBackupPage::BackupDBEdited() {
    // Compares the trimmed text, so only added spaces do not count as a change. Re-entry is also
    // cut off here.
    const QString file = dbFile_->text().trimmed();
    if (checking_ || file == ui_.Edit_BackupDB) return;
    // Guards re-entry: the warning box takes the focus, which ends the editing again and fires
    // editingFinished a second time.
    checking_ = true;
    const QString refusal = CheckBackupDbFile(file, mainDbFile_, log_);
    if (refusal.isEmpty()) {
        // The trimmed path is stored and shown back, so the edit loses any surrounding spaces.
        ui_.Edit_BackupDB = file;
        ShowBackupPath(file);
    } else {
        // The path in use stays; the box may take the focus from the edit meanwhile.
        ShowBackupPath(ui_.Edit_BackupDB);
        prompter_.Warn(QString::fromUtf8(kBackupWarningTitle), refusal);
    }
    checking_ = false;
}

}  // namespace records
