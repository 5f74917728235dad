// The wake-up dialog's controls and its two buttons.
#include "console/ui/MoringCallForm.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace console {

// The defaults are today, 7:30, with the switch on its first item "关". The window flags leave only
// the title and the close button.
TMoringCallForm::TMoringCallForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("MoringCall_Form"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    number_ = new QLabel;
    number_->setObjectName(QStringLiteral("TelNos_StaticText"));
    flag_ = new QComboBox;
    flag_->setObjectName(QStringLiteral("MoCall_Flag_TeSComboBox"));
    flag_->addItems({QStringLiteral("关"), QStringLiteral("开")});
    date_ = new QDateEdit(QDate::currentDate());
    date_->setObjectName(QStringLiteral("MoCallDate_TeDateTimePicker"));
    date_->setDisplayFormat(QStringLiteral("yyyy年M月d日"));
    date_->setCalendarPopup(true);
    hour_ = new QSpinBox;
    hour_->setObjectName(QStringLiteral("MoCall_Hour_TeSpinEdit"));
    hour_->setRange(0, 23);
    hour_->setValue(7);
    minute_ = new QSpinBox;
    minute_->setObjectName(QStringLiteral("MoCall_Minute_TeSpinEdit"));
    minute_->setRange(0, 59);
    minute_->setValue(30);

    auto* time = new QHBoxLayout;
    time->addWidget(hour_);
    time->addWidget(new QLabel(QStringLiteral("点")));
    time->addWidget(minute_);
    time->addWidget(new QLabel(QStringLiteral("分")));
    auto* form = new QFormLayout;
    form->addRow(number_);
    form->addRow(QStringLiteral("叫醒服务:"), flag_);
    form->addRow(QStringLiteral("叫醒日期:"), date_);
    form->addRow(QStringLiteral("叫醒时间:"), time);

    auto* ok = new QPushButton(QStringLiteral("确 定"));
    ok->setObjectName(QStringLiteral("TeButton1"));
    auto* cancel = new QPushButton(QStringLiteral("取 消"));
    cancel->setObjectName(QStringLiteral("TeButton2"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &TMoringCallForm::Apply);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TMoringCallForm::SetExtension(const QString& number) {
    number_->setText(number);
    setWindowTitle(QStringLiteral("叫醒设置-%1").arg(number));
}

void TMoringCallForm::Fill(const QDate& date, const QString& hour, const QString& minute,
                           int switchItem) {
    // Each part replaces the shown value only when it is usable: an invalid date, a hour or minute
    // text that is not a number, or a switch item other than 0 or 1 keeps the previous value. A
    // number out of range is clamped by the spin box, so "25" shows as 23.
    if (date.isValid()) date_->setDate(date);
    bool ok = false;
    if (const int h = hour.toInt(&ok); ok) hour_->setValue(h);
    if (const int m = minute.toInt(&ok); ok) minute_->setValue(m);
    if (switchItem == 0 || switchItem == 1) flag_->setCurrentIndex(switchItem);
}

void TMoringCallForm::Apply() {
    // The choice rests on the text of the selected item, so renaming the "关" item would make every
    // "确 定" a set request. Exactly one signal is emitted, and then the dialog closes as accepted.
    if (flag_->currentText() == QStringLiteral("关"))
        emit CancelRequested();
    else
        emit SetRequested(date_->date(), hour_->value(), minute_->value());
    accept();
}

}  // namespace console
