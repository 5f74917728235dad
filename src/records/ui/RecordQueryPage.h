// The "录音查询" page: search controls, the record grid on its model, playback by double-click and
// deletion of the selected records.
#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <memory>

#include "records/CallRecordDeleter.h"
#include "records/RecordListModel.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimeEdit;
class QToolButton;
class QWidget;

namespace platform {
class IPrompter;
class ILogSink;
}  // namespace platform

namespace records {

class TAudioPlay_Form;

// What the page works with. Everything referenced must outlive the page.
struct TRecordQueryDeps {
    QSqlDatabase db;           // the main database connection (main thread)
    bool hideNumbers = false;  // settings: HideTelNos_Flag, fixed for the run
    QString voiceRoot;         // the voice-file folder the program started with
    platform::IPrompter* prompter = nullptr;
    platform::ILogSink* log = nullptr;
    TAudioPlay_Form* player = nullptr;       // the playback window, created hidden at start-up
    platform::ILogSink* errorLog = nullptr;  // where a search that fails is also told (optional)
};

// Fills the main window's parts: the search controls go into `searchPage` (the tab "录音查询",
// which must be empty), `grid` (DBGridEh_Record) gets the list model and its columns, and
// `deleteButton` (ToolButton1 "删除记录") deletes the selected rows. The page does not own these
// widgets. Main thread only.
class TRecordQueryPage final : public QObject {
    Q_OBJECT
  public:
    TRecordQueryPage(const TRecordQueryDeps& deps, QWidget* searchPage, QTableView* grid,
                     QToolButton* deleteButton, QObject* parent = nullptr);
    ~TRecordQueryPage() override;

    // The first showing of the main window: yesterday 00:00:01 to today 23:59:59, then a search.
    // The caller runs it once.
    void ApplyFirstShowDefaults(const QDateTime& now);

    // "搜索": runs the search with the conditions as the tick boxes stand.
    void Button_SearchClick();
    // Double-click on the grid: plays the current row.
    void DBGridEh_RecordDblClick();
    // "删除记录": deletes the selected rows with their voice files after one confirmation.
    void ToolButton1Click();

    // Calls were stored since the list was read: the list is read again with its search, so
    // that it shows them, unless the operator works in it (rows selected, scrolled away from the
    // newest, a search under way): then the count says that new calls came and "搜索" shows them.
    void NewRecordsStored();

    // The conditions as the controls stand.
    TRecordSearchCriteria Criteria() const;
    TRecordListModel& Model() { return model_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildSearchControls(QWidget* page);
    void SetUpGrid();
    // Label_Found: how many rows the search found, as far as the list has read them, that the
    // list is searching, or that a read error cut it short.
    void ShowFoundCount();

    TRecordQueryDeps deps_;
    QTableView* grid_;
    TRecordListModel model_;
    TCallRecordDeleter deleter_;
    QDateEdit* DateTimePicker_StartDate_ = nullptr;
    QTimeEdit* DateTimePicker_StartTime_ = nullptr;
    QCheckBox* CheckBox_StartTime_ = nullptr;
    QDateEdit* DateTimePicker_EndDate_ = nullptr;
    QTimeEdit* DateTimePicker_EndTime_ = nullptr;
    QCheckBox* CheckBox_StopTime_ = nullptr;
    QLineEdit* Edit_Caller_ = nullptr;
    QCheckBox* CheckBox_Caller_ = nullptr;
    QLineEdit* Edit_Called_ = nullptr;
    QCheckBox* CheckBox_Called_ = nullptr;
    QLabel* Label_Found_ = nullptr;
    QPushButton* Button_Search_ = nullptr;
    bool newRecords_ = false;  // stored since the list was read, not shown yet
};

}  // namespace records
