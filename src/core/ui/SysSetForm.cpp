// The settings window: builds its pages with their component names and hands every button to
// the settings editor.
#include "core/ui/SysSetForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/SettingsEditor.h"

namespace core {

namespace {
// Sets the component name and returns the same widget, so a control is created, named and stored
// in one expression.
template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
}  // namespace

// All four pages are built before any value is filled in, because the filling below writes through
// the member controls that the Build functions create.
Tsysset_Form::Tsysset_Form(TSettingsEditor& editor, std::function<QString()> browseForFolder,
                           QWidget* parent)
    : QDialog(parent), editor_(editor), browseForFolder_(std::move(browseForFolder)) {
    setObjectName(QStringLiteral("sysset_Form"));
    setWindowTitle(QStringLiteral("系统设置"));
    setModal(false);

    PageControl1_ = Named(new QTabWidget(this), "PageControl1");
    const int pbx = PageControl1_->addTab(BuildPbxPage(), QStringLiteral("交换机参数"));
    const int db = PageControl1_->addTab(BuildDbPage(), QStringLiteral("数据库设置"));
    const int ring = PageControl1_->addTab(BuildRingPage(), QStringLiteral("来电设置"));
    PageControl1_->addTab(BuildOtherPage(), QStringLiteral("其它设置"));
    // The PBX and ring pages stay in the tab widget with their buttons connected; only their tabs
    // are hidden.
    PageControl1_->setTabVisible(pbx, false);
    PageControl1_->setTabVisible(ring, false);

    // These bottom buttons serve the database file and the query port through OnApply; cancel
    // closes the window without applying anything.
    auto* apply = Named(new QPushButton(QStringLiteral("应 用"), this), "TeEffectButton3");
    auto* cancel = Named(new QPushButton(QStringLiteral("取 消"), this), "TeEffectButton4");
    connect(apply, &QPushButton::clicked, this, &Tsysset_Form::OnApply);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(apply);
    buttons->addWidget(cancel);

    auto* column = new QVBoxLayout(this);
    column->addWidget(PageControl1_);
    column->addLayout(buttons);
    // The dialog takes exactly its layout's size, so it cannot be resized.
    column->setSizeConstraint(QLayout::SetFixedSize);  // fixed dialog border

    // The values the settings hold now (the start-up's second load has just filled them).
    const THostParam& p = editor_.Param();
    // The PBX edits are filled here and again on each show.
    ShowPbxValues();
    DBFile_TeEdit_->setText(p.DBFile);
    CheckBox_HideTelNos_Flag_->setChecked(p.HideTelNos_Flag);
    // toggled fires only when setChecked changes the state, so the loaded flag is handed to the
    // editor explicitly as well.
    editor_.SetHideTelNos(p.HideTelNos_Flag);
    // RingFlag is used as the combo index: 0 selects the first item and 1 the second.
    RingFlag_TeSComboBox_->setCurrentIndex(p.RingFlag);
    Edit_RecordRemotePort_->setText(QString::number(p.RemotePort));
    // The database page opens first, since the PBX and ring pages are hidden.
    PageControl1_->setCurrentIndex(db);
}

QWidget* Tsysset_Form::BuildPbxPage() {
    auto* page = Named(new QWidget, "TabSheet1");
    auto* form = new QFormLayout(page);
    HostIP_LMDEdit_ = Named(new QLineEdit(page), "HostIP_LMDEdit");
    OutNo_LMDEdit_ = Named(new QLineEdit(page), "OutNo_LMDEdit");
    LDNo_LMDEdit_ = Named(new QLineEdit(page), "LDNo_LMDEdit");
    form->addRow(QStringLiteral("交换机IP地址:"), HostIP_LMDEdit_);
    form->addRow(new QLabel(QStringLiteral("端口:"), page));
    form->addRow(QStringLiteral("外线号码:"), OutNo_LMDEdit_);
    form->addRow(QStringLiteral("长途号码:"), LDNo_LMDEdit_);
    auto* apply = Named(new QPushButton(QStringLiteral("应 用"), page), "TeEffectButton1");
    auto* cancel = Named(new QPushButton(QStringLiteral("取 消"), page), "TeEffectButton2");
    // The window closes and PbxApplied is emitted only when the editor accepts the three texts.
    connect(apply, &QPushButton::clicked, this, [this] {
        // A refused address keeps the window open for the correction.
        if (!editor_.ApplyPbx(HostIP_LMDEdit_->text(), OutNo_LMDEdit_->text(),
                              LDNo_LMDEdit_->text()))
            return;
        close();
        emit PbxApplied();
    });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    auto* row = new QHBoxLayout;
    row->addWidget(apply);
    row->addWidget(cancel);
    form->addRow(row);
    return page;
}

QWidget* Tsysset_Form::BuildDbPage() {
    auto* page = Named(new QWidget, "TabSheet2");
    auto* row = new QHBoxLayout(page);
    row->addWidget(new QLabel(QStringLiteral("数据库文件:"), page));
    DBFile_TeEdit_ = Named(new QLineEdit(page), "DBFile_TeEdit");
    DBFile_TeEdit_->setMinimumWidth(320);
    row->addWidget(DBFile_TeEdit_, 1);
    // This button prepares a new database folder. The tool button beside it is hidden but still
    // connected to OnChooseFile.
    auto* folder = Named(new QPushButton(QStringLiteral("..."), page), "Button1");
    folder->setFixedWidth(32);
    connect(folder, &QPushButton::clicked, this, &Tsysset_Form::OnNewDatabaseFolder);
    row->addWidget(folder);
    auto* file = Named(new QToolButton(page), "TeSpeedButton1");
    file->setToolTip(QStringLiteral("选择数据库文件"));
    file->setVisible(false);
    connect(file, &QToolButton::clicked, this, &Tsysset_Form::OnChooseFile);
    row->addWidget(file);
    return page;
}

QWidget* Tsysset_Form::BuildRingPage() {
    auto* page = Named(new QWidget, "TabSheet3");
    auto* form = new QFormLayout(page);
    RingFlag_TeSComboBox_ = Named(new QComboBox(page), "RingFlag_TeSComboBox");
    RingFlag_TeSComboBox_->addItems({QStringLiteral("开"), QStringLiteral("关")});
    form->addRow(QStringLiteral("来电振铃音开关:"), RingFlag_TeSComboBox_);
    auto* apply = Named(new QPushButton(QStringLiteral("应 用"), page), "TeEffectButton5");
    auto* cancel = Named(new QPushButton(QStringLiteral("取 消"), page), "TeEffectButton6");
    // The ring apply passes the combo index and, unlike the PBX apply, leaves the window open.
    connect(apply, &QPushButton::clicked, this,
            [this] { editor_.ApplyRing(RingFlag_TeSComboBox_->currentIndex()); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    auto* row = new QHBoxLayout;
    row->addWidget(apply);
    row->addWidget(cancel);
    form->addRow(row);
    return page;
}

QWidget* Tsysset_Form::BuildOtherPage() {
    auto* page = Named(new QWidget, "TabSheet4");
    auto* form = new QFormLayout(page);
    CheckBox_HideTelNos_Flag_ =
        Named(new QCheckBox(QStringLiteral("隐藏客户号码"), page), "CheckBox_HideTelNos_Flag");
    // The number-masking choice reaches the editor on every toggle, without waiting for the apply
    // button.
    connect(CheckBox_HideTelNos_Flag_, &QCheckBox::toggled, this,
            [this](bool on) { editor_.SetHideTelNos(on); });
    form->addRow(CheckBox_HideTelNos_Flag_);
    Edit_RecordRemotePort_ = Named(new QLineEdit(page), "Edit_RecordRemotePort");
    form->addRow(QStringLiteral("录音查询端口:"), Edit_RecordRemotePort_);
    return page;
}

// Only writes the edit; the path takes effect through OnApply.
void Tsysset_Form::SetDBFileText(const QString& path) { DBFile_TeEdit_->setText(path); }

void Tsysset_Form::ShowPbxValues() {
    const THostParam& p = editor_.Param();
    HostIP_LMDEdit_->setText(p.HostIP);
    OutNo_LMDEdit_->setText(p.OutNo);
    LDNo_LMDEdit_->setText(p.LDNo);
}

// Each show refills the PBX edits from the settings and discards any unapplied typing there; the
// other pages keep what they show.
void Tsysset_Form::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ShowPbxValues();
}

// The texts go to the editor as typed; checking the path and the port is left to the editor.
void Tsysset_Form::OnApply() {
    editor_.Apply(DBFile_TeEdit_->text(), Edit_RecordRemotePort_->text());
}

// An empty folder (dialog cancelled, or no browser given) skips preparation, and an empty result
// from PrepareDatabaseFolder leaves the edit as it was.
void Tsysset_Form::OnNewDatabaseFolder() {
    const QString folder = browseForFolder_ ? browseForFolder_() : QString();
    if (!folder.isEmpty()) {
        const QString dbFile = editor_.PrepareDatabaseFolder(folder);
        if (!dbFile.isEmpty()) DBFile_TeEdit_->setText(dbFile);
    }
    // After the folder dialog, cancelled or not, the window is brought to the front and given
    // focus.
    raise();
    activateWindow();
}

// A chooser set through SetFileChooser replaces the dialog, which offers only .db files; an empty
// result leaves the edit unchanged.
void Tsysset_Form::OnChooseFile() {
    const QString file = fileChooser_
                             ? fileChooser_()
                             : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                            QStringLiteral("SQLite数据库 (*.db)"));
    if (!file.isEmpty()) DBFile_TeEdit_->setText(file);
}

}  // namespace core
