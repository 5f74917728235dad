// The find dialog of the console's notes (contact memo, task description) and the search step on a
// note editor.
#pragma once

#include <QDialog>

#include "console/MemoFind.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace platform {
class IPrompter;
}  // namespace platform

namespace console {

// A modeless find dialog: text, whole word, match case, direction up or down. "查找下一个" runs
// one search step on the note it was opened for. Main thread only; the note and the prompter must
// outlive the dialog.
class TMemoFindDialog final : public QDialog {
    Q_OBJECT
  public:
    TMemoFindDialog(QPlainTextEdit& memo, platform::IPrompter& prompter, QWidget* parent = nullptr);

    // Opens the dialog for the note: a selection becomes the text to find, the caret goes to the
    // note's start, and the dialog stands just above the note.
    void Open();
    QString FindText() const;
    void SetFindText(const QString& text);
    TMemoFindOptions Options() const;
    void SetOptions(const TMemoFindOptions& options);
    // One search step from the note's caret.
    void FindNext();

  private:
    QPlainTextEdit& memo_;
    platform::IPrompter& prompter_;
    QLineEdit* text_;
    QCheckBox* wholeWord_;
    QCheckBox* matchCase_;
    QRadioButton* up_;
    QRadioButton* down_;
};

// One search step on `memo` from its caret: selects the hit and focuses the note, or tells the
// operator "文档搜索完毕!" when there is none (the selection stays).
void MemoFindNext(QPlainTextEdit& memo, const QString& text, const TMemoFindOptions& options,
                  platform::IPrompter& prompter);

}  // namespace console
