// The user-information window's two texts and its close button.
#include "console/ui/UserInfoForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/UserInfoText.h"

namespace console {

namespace {

// Makes a read-only memo with the given object name. It has no parent until the caller's layout or
// panel takes it in.
QPlainTextEdit* Memo(const char* name) {
    auto* memo = new QPlainTextEdit;
    memo->setObjectName(QLatin1String(name));
    memo->setReadOnly(true);
    return memo;
}

// The box's vertical layout reparents `child` into the box, so the box owns it from here on.
QGroupBox* Panel(const QString& caption, QWidget* child) {
    auto* box = new QGroupBox(caption);
    (new QVBoxLayout(box))->addWidget(child);
    return box;
}

// The exchange's texts end lines with CR LF or CR alone; the memo takes LF.
QString Lines(QString text) {
    // The order matters. CR LF pairs are turned into LF first, so "a\r\nb" becomes "a\nb" and not
    // "a\n\nb"; only then are lone CRs turned into LF. One trailing LF is chopped, so "x\r\n"
    // shows as "x" with no empty last line; a second trailing LF would stay.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    if (text.endsWith(u'\n')) text.chop(1);
    return text;
}

}  // namespace

// Qt::Window makes this a window of its own even when it has a parent. The button only calls
// close(), so the same object stays and can be filled and shown again by ShowMessage.
TUserInfoForm::TUserInfoForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("UserInfo_Form"));
    info_ = Memo("UserInfo_TeMemo");
    funCodes_ = Memo("FunCodes_TeMemo");
    auto* ok = new QPushButton(QStringLiteral("确 定"));
    ok->setObjectName(QStringLiteral("TeButton1"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel(QStringLiteral("用户信息"), info_));
    layout->addWidget(Panel(QStringLiteral("功能码列表"), funCodes_));
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
}

// Every call overwrites both texts. show, raise and activateWindow bring the window to the front
// whether it was hidden or already open.
void TUserInfoForm::ShowMessage(QByteArrayView msg) {
    const TUserInfoText text = FormatUserInfo(msg);
    info_->setPlainText(Lines(text.Info));
    funCodes_->setPlainText(Lines(text.FunCodes));
    show();
    raise();
    activateWindow();
}

}  // namespace console
