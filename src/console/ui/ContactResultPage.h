// The console's result page ("查询结果"): the rows of the last contact search, walked through
// with the toolbar, and the current row deleted on request.
#pragma once

#include <QWidget>

#include "console/ContactBook.h"

class QTableWidget;
class QToolButton;
class QComboBox;

namespace console {

// Shows the result set's rows and marks the current one. Main thread only; book and result set
// must outlive the page.
class TContactResultPage final : public QWidget {
    Q_OBJECT
  public:
    TContactResultPage(TContactBook& book, TContactResultSet& results, QWidget* parent = nullptr);

    // Refills the table from the result set (after a search or a save).
    void Refresh();
    void First();
    void Prior();
    void Next();
    void Last();
    // Asks and deletes the current row ("删除记录").
    void DeleteCurrent();

    QTableWidget* Table() const { return table_; }

    // "编辑" (or a double-click on a row): the current row goes to the contact page.
    void EditCurrent();

  signals:
    // The deleted row was the contact page's contact: the page must be emptied.
    void CurrentContactDeleted();
    // The operator wants to edit this contact on the contact page.
    void EditRequested(const TMaininfoRecord& contact);

  private:
    void ShowCurrent();

    TContactBook& book_;
    TContactResultSet& results_;
    QTableWidget* table_;
};

// The quick-search box ("快速查询"): group, name and extension entries, each searching as it is
// typed and with its "查 找" button. Main thread only; the book must outlive the box.
class TContactQuickSearch final : public QWidget {
    Q_OBJECT
  public:
    explicit TContactQuickSearch(TContactBook& book, QWidget* parent = nullptr);

    // Replaces the group list by `names`, keeping the entry's text.
    void SetGroupNames(const QStringList& names);
    // Writes `group` into the group entry and searches it.
    void SearchGroup(const QString& group);

    QComboBox* GroupEntry() const { return group_; }
    QComboBox* NameEntry() const { return name_; }
    QComboBox* BranchTelEntry() const { return branchTel_; }

  signals:
    void ResultsChanged();

  private:
    TContactBook& book_;
    QComboBox* group_;
    QComboBox* name_;
    QComboBox* branchTel_;
};

}  // namespace console
