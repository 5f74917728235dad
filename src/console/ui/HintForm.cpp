// The phone-class dialog's controls and its "应用..." button.
#include "console/ui/HintForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/PhoneClassList.h"

namespace console {

// The window has a title, close and minimize buttons, and a fixed size. Its background is painted
// with the tooltip colour role.
THintForm::THintForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("Hint_Form"));
    setFixedSize(289, 207);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    number_ = new QLabel(QStringLiteral("号码:"));
    number_->setObjectName(QStringLiteral("TelNos_LMDLabel"));
    QFont font = number_->font();
    font.setPixelSize(16);
    number_->setFont(font);
    auto* close = new QPushButton(QStringLiteral("X"));
    close->setObjectName(QStringLiteral("TeButton2"));
    close->setStyleSheet(QStringLiteral("color: red"));
    close->setFixedWidth(24);
    auto* top = new QHBoxLayout;
    top->addWidget(number_, 1);
    top->addWidget(close);

    // These five lines are the starting list; ClearClassList and AppendClassLine can replace them.
    classes_ = new QComboBox;
    classes_->setObjectName(QStringLiteral("srvClass_TeComboBox"));
    classes_->addItems({QStringLiteral("1:无限制"), QStringLiteral("2:限声讯台"),
                        QStringLiteral("3:国内长途"), QStringLiteral("4:市话"),
                        QStringLiteral("5:内线")});
    apply_ = new QPushButton(QStringLiteral("应用..."));
    apply_->setObjectName(QStringLiteral("srvClsApply_TeButton"));
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->addRow(QStringLiteral("话机等级:"), classes_);
    form->addRow(QString(), apply_);
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("TePageControl1"));
    tabs->addTab(page, QStringLiteral("话机等级设置"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(tabs);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(apply_, &QPushButton::clicked, this, &THintForm::Apply);
}

// The port is kept for Apply. The level is zero-based while the lines are numbered from 1, so
// level 0 selects the line numbered 1 and level 2 the line numbered 3.
void THintForm::ShowFor(int port, const QString& number, int level) {
    portIndex_ = port;
    QStringList items;
    for (int i = 0; i < classes_->count(); ++i) items.append(classes_->itemText(i));
    classes_->setCurrentIndex(FindItemByNumber(level + 1, items));
    number_->setText(QStringLiteral("号码:") + number);
    show();
    raise();
}

// Used with AppendClassLine to reload the list line by line.
void THintForm::ClearClassList() { classes_->clear(); }

void THintForm::AppendClassLine(const QString& line) { classes_->addItem(line); }

void THintForm::SetApplyEnabled(bool enabled) { apply_->setEnabled(enabled); }

// The level comes from the selected line's text, and the port is the one kept by the last ShowFor.
void THintForm::Apply() {
    // Without a selected class line there is no level to set.
    if (const auto level = SelectedLevel(classes_->currentText()))
        emit LevelRequested(portIndex_, *level);
}

}  // namespace console
