// The task assistant: the list window "事务助理" with the operator's tasks coloured by deadline,
// and the edit window "事务编辑窗口" for one task.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "console/TaskStore.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace platform {
class IClock;
class ILogSink;
class IPrompter;
}  // namespace platform

namespace console {

class TMemoFindDialog;

// The edit window of one task. Save hands the task to the list's saver, which stores it; the
// window closes when that succeeds. Main thread only; prompter and clock must outlive it.
class TTaskEditForm final : public QDialog {
    Q_OBJECT
  public:
    // Stores a task (new: insert, else update) and shows it in the list; false when it failed.
    using Saver = std::function<bool(TTaskType& task, bool isNew)>;

    TTaskEditForm(Saver saver, platform::IPrompter& prompter, const platform::IClock& clock,
                  QWidget* parent = nullptr);

    // Shows the task in the controls; `isNew` chooses between adding and rewriting on save.
    void TaskToForm(const TTaskType& task, bool isNew);
    // The stored task with the controls' values laid over it.
    TTaskType FormToTask() const;
    bool IsNew() const { return isNew_; }

    void MarkFinished();
    void MarkOpen();
    void Save();
    void OpenFind();

    QLineEdit* TitleEdit() const { return title_; }
    QLineEdit* ContactEdit() const { return contact_; }
    QPlainTextEdit* ContextMemo() const { return context_; }
    QDateTimeEdit* CreateTimeEdit() const { return created_; }
    QDateTimeEdit* LastTimeEdit() const { return deadline_; }
    QLabel* FinishLabel() const { return finishLabel_; }
    TMemoFindDialog* FindDialog() const { return find_; }

  signals:
    // "查找此对象": look the related contact up in the contact book by part of its name.
    void ContactLookupRequested(const QString& name);

  private:
    Saver saver_;
    platform::IPrompter& prompter_;
    const platform::IClock& clock_;
    TTaskType task_;
    bool isNew_ = true;
    QLineEdit* title_;
    QLineEdit* contact_;
    QDateTimeEdit* created_;
    QDateTimeEdit* deadline_;
    QLabel* finishLabel_;
    QPlainTextEdit* context_;
    TMemoFindDialog* find_;
};

// The list window: one row per stored task (read from the table when the window is made), open
// tasks shaded by their deadline against today's date (looked at again each minute, so the shades
// move on at midnight), a balloon with the description, filters for open and finished tasks.
// A database fault is told in a box and its details go to the log. Main thread only; store,
// prompter, clock and log must outlive it.
class TTasksForm final : public QWidget {
    Q_OBJECT
  public:
    enum Column {
        kTitle = 0,
        kDeadline = 1,
        kStatus = 2,
        kID = 3,
        kFinish = 4,
        kCreate = 5,
        kContact = 7,
        kContext = 8,
        kColumnCount = 10
    };
    enum class Filter { All, Open, Finished };

    TTasksForm(TTaskStore& store, platform::IPrompter& prompter, const platform::IClock& clock,
               platform::ILogSink& log, QWidget* parent = nullptr);
    ~TTasksForm() override;

    // "新增事务": a new task (created and due now) in the edit window, modally.
    void NewTask();
    // Opens the current row's task in the edit window, non-modally and on top.
    void OpenCurrentTask();
    // "删除事务": asks and deletes the task of the selected row; nothing when no shown row is
    // selected.
    void DeleteCurrentTask();
    void SetFilter(Filter f);
    // Stores the task and shows it: a new task gets its ID and a row, an edited one its row
    // rewritten; then the list is sorted by deadline. False (after telling the operator) when the
    // database refused.
    bool SaveTask(TTaskType& task, bool isNew);
    // Rebuilds the rows (shades follow today's date).
    void Rebuild();
    // Rebuilds the rows when the date has changed since the last rebuild.
    void CheckDay();

    const std::vector<TTaskType>& Tasks() const { return tasks_; }
    QTableWidget* Grid() const { return grid_; }
    TTaskEditForm* EditForm() const { return edit_.get(); }

  protected:
    void showEvent(QShowEvent* event) override;
    // Each showing: columns at the width of their content, the window as wide as the list.
    void FitToList();

  private:
    // Tells the operator that `what` failed; the database's own words go to the log.
    void ReportDbFault(const QString& what, const QString& error);

    TTaskStore& store_;
    platform::IPrompter& prompter_;
    const platform::IClock& clock_;
    platform::ILogSink& log_;
    std::vector<TTaskType> tasks_;  // in the order shown (sorted by deadline after each save)
    Filter filter_ = Filter::All;
    QDate shadedDay_;  // the date the shades were last worked out for
    QTableWidget* grid_;
    // A window of its own, not a child: the list is disabled while the editor is shown, and a
    // disabled parent would disable the editor too.
    std::unique_ptr<TTaskEditForm> edit_;
};

}  // namespace console
