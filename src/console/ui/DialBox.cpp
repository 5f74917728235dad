// The dial box, its history and the incoming-call display-style menu.
#include "console/ui/DialBox.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/CallControl.h"
#include "core/HostParam.h"

namespace console {

// `dial` may be empty; Dial checks it before calling, and the history is still updated.
TDialBox::TDialBox(core::THostParam& settings, std::function<void(const QString&)> dial,
                   QWidget* parent)
    : QWidget(parent), settings_(settings), dial_(std::move(dial)) {
    setObjectName(QStringLiteral("DialBox"));
    box_ = new QComboBox(this);
    box_->setObjectName(QStringLiteral("dial_TeSComboBox"));
    box_->setEditable(true);
    // NoInsert keeps the combo box from adding typed text to its list on its own; only Dial adds
    // entries.
    box_->setInsertPolicy(QComboBox::NoInsert);
    box_->setMinimumContentsLength(12);
    // A key typed by the operator goes to the focused widget, the combo box, which hands it to
    // its line edit directly (past the line edit's filters): Enter is caught on both.
    box_->installEventFilter(this);
    box_->lineEdit()->installEventFilter(this);
    auto* dialButton = new QPushButton(QStringLiteral("拨号"), this);
    dialButton->setObjectName(QStringLiteral("dial_TeButton"));
    auto* now = new QToolButton(this);
    now->setObjectName(QStringLiteral("tefxSpeedButton1"));
    now->setText(QStringLiteral("呼叫"));
    now->setToolTip(QStringLiteral("立即呼叫"));
    connect(dialButton, &QPushButton::clicked, this, &TDialBox::Dial);
    connect(now, &QToolButton::clicked, this, &TDialBox::Dial);

    auto* style = new QToolButton(this);
    style->setObjectName(QStringLiteral("IncomStyle_Button"));
    style->setText(QStringLiteral("来电显示"));
    style->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(style);
    menu->setObjectName(QStringLiteral("IncomStyle_PopupMenu"));
    direct_ = menu->addAction(QStringLiteral("直接显示"));
    direct_->setObjectName(QStringLiteral("N16"));
    balloon_ = menu->addAction(QStringLiteral("泡泡显示"));
    balloon_->setObjectName(QStringLiteral("N17"));
    for (QAction* a : {direct_, balloon_}) a->setCheckable(true);
    // Triggering a checkable action flips only its own check state; the two actions are not
    // grouped, so SetIncomStyle sets both explicitly to keep exactly one checked.
    connect(direct_, &QAction::triggered, this, [this] { SetIncomStyle(0); });
    connect(balloon_, &QAction::triggered, this, [this] { SetIncomStyle(1); });
    style->setMenu(menu);
    // The menu shows the style in effect.
    direct_->setChecked(settings_.IncomStyle != 1);
    balloon_->setChecked(settings_.IncomStyle == 1);

    auto* row = new QHBoxLayout;
    row->addWidget(dialButton);
    row->addWidget(now);
    row->addWidget(style);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box_);
    layout->addLayout(row);
}

QString TDialBox::Text() const { return box_->currentText(); }

// An empty target returns early and is neither dialled nor recorded. The history is copied out of
// the combo items and passed to PushDialHistory. Only when that changes the list's length is the
// number put at the top of the combo, and the edit text is restored because inserting an item can
// replace it.
void TDialBox::Dial() {
    const QString number = DialBoxTarget(box_->currentText(), box_->lineEdit()->selectedText());
    if (number.isEmpty()) return;
    if (dial_) dial_(number);
    QStringList history;
    for (int i = 0; i < box_->count(); ++i) history << box_->itemText(i);
    PushDialHistory(history, number);
    if (history.size() != box_->count()) {
        const QString text = box_->currentText();
        box_->insertItem(0, number);
        box_->setCurrentText(text);
    }
}

// The style is written into the shared settings, and both menu checks are reset from it. Only 0 or
// 1 checks an item.
void TDialBox::SetIncomStyle(int style) {
    settings_.IncomStyle = style;
    direct_->setChecked(style == 0);
    balloon_->setChecked(style == 1);
}

// Return or Enter on the combo box or its line edit dials and is consumed, so neither widget
// handles the key further. Every other event goes to the default handling.
bool TDialBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == box_ || watched == box_->lineEdit())) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Dial();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace console
