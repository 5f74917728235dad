// Searches the console's note editors through a small find dialog.
#include "console/ui/MemoFindDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>

#include "platform/Prompter.h"

namespace console {

void MemoFindNext(QPlainTextEdit& memo, const QString& text, const TMemoFindOptions& options,
                  platform::IPrompter& prompter) {
    const QTextCursor caret = memo.textCursor();
    const QStringList lines = memo.toPlainText().split(QLatin1Char('\n'));
    const auto hit =
        MemoFindStep(lines, caret.blockNumber(), caret.positionInBlock(), text, options);
    if (!hit) {
        // A single Yes button turns the question into a notice, and its answer is ignored.
        prompter.Ask(QString(), MemoFindDoneText(), platform::BoxIcon::Information,
                     platform::BoxButtons::Yes, platform::BoxAnswer::Yes);
        return;
    }
    const int start = memo.document()->findBlockByNumber(hit->Line).position() + hit->Column;
    QTextCursor c(memo.document());
    c.setPosition(start);
    c.setPosition(start + hit->Length, QTextCursor::KeepAnchor);
    memo.setTextCursor(c);
    memo.setFocus();
}

TMemoFindDialog::TMemoFindDialog(QPlainTextEdit& memo, platform::IPrompter& prompter,
                                 QWidget* parent)
    : QDialog(parent), memo_(memo), prompter_(prompter) {
    // "取消" only hides the dialog, so the find text and options stay for the next Open.
    setWindowTitle(QStringLiteral("查找"));
    setModal(false);
    text_ = new QLineEdit(this);
    wholeWord_ = new QCheckBox(QStringLiteral("全字匹配"), this);
    matchCase_ = new QCheckBox(QStringLiteral("区分大小写"), this);
    up_ = new QRadioButton(QStringLiteral("向上"), this);
    down_ = new QRadioButton(QStringLiteral("向下"), this);
    down_->setChecked(true);
    auto* next = new QPushButton(QStringLiteral("查找下一个"), this);
    next->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("取消"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("查找内容:"), this), 0, 0);
    grid->addWidget(text_, 0, 1, 1, 2);
    grid->addWidget(next, 0, 3);
    grid->addWidget(wholeWord_, 1, 0, 1, 2);
    grid->addWidget(up_, 1, 2);
    grid->addWidget(close, 1, 3);
    grid->addWidget(matchCase_, 2, 0, 1, 2);
    grid->addWidget(down_, 2, 2);
    connect(next, &QPushButton::clicked, this, &TMemoFindDialog::FindNext);
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

// The selection is read before setPosition(0), because moving the caret drops the selection. The
// caret at 0 makes the first step start at the top of the note.
void TMemoFindDialog::Open() {
    QTextCursor c = memo_.textCursor();
    if (c.hasSelection()) SetFindText(c.selectedText());
    c.setPosition(0);
    memo_.setTextCursor(c);
    show();
    const QPoint topLeft = memo_.mapToGlobal(QPoint(0, 0));
    // The dialog is moved after show(), so frameGeometry includes the window frame and the
    // dialog's bottom edge meets the note's top.
    move(topLeft.x(), topLeft.y() - frameGeometry().height());
    raise();
}

QString TMemoFindDialog::FindText() const { return text_->text(); }
void TMemoFindDialog::SetFindText(const QString& text) { text_->setText(text); }

TMemoFindOptions TMemoFindDialog::Options() const {
    // The values follow the field order of TMemoFindOptions (Down, MatchCase, WholeWord), because
    // the struct is built by brace initialisation.
    return {down_->isChecked(), matchCase_->isChecked(), wholeWord_->isChecked()};
}

void TMemoFindDialog::SetOptions(const TMemoFindOptions& o) {
    down_->setChecked(o.Down);
    up_->setChecked(!o.Down);
    matchCase_->setChecked(o.MatchCase);
    wholeWord_->setChecked(o.WholeWord);
}

void TMemoFindDialog::FindNext() { MemoFindNext(memo_, FindText(), Options(), prompter_); }

}  // namespace console
