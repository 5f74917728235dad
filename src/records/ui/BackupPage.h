// The page "备份管理" of the main window: the automatic backup's switch, time, age, mode and
// backup database, bound to the settings' window values.
#pragma once

#include <QObject>
#include <functional>

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QWidget;

namespace core {
struct TUiSettings;
class TRadioGroup;
}  // namespace core

namespace platform {
class ILogSink;
class IPrompter;
}  // namespace platform

namespace records {

// Builds its controls into `page` (the main window's backup page, which owns them). Every change
// goes into `ui` at once, so the automatic backup reads it at its next tick and the next settings
// save stores it; a backup database typed into Edit_BackupDB goes there once it is checked.
// Main thread only; `ui` and `log` must outlive the page.
class TBackupPage final : public QObject {
    Q_OBJECT
  public:
    // `browseForFolder` is the main window's folder dialog: the chosen folder with a trailing "/",
    // empty when cancelled. `mainDbFile` is the main database in use: a backup folder that
    // overlaps it or its voiceFile folder is refused with a warning through `prompter`.
    TBackupPage(QWidget* page, core::TUiSettings& ui, std::function<QString()> browseForFolder,
                QString mainDbFile, platform::IPrompter& prompter, platform::ILogSink& log);

    // Shows the values of `ui` (after a settings load).
    void LoadControls();

    // "...": asks for a folder, prepares it as a backup folder and puts its database into
    // Edit_BackupDB. A folder that is, or lies inside, the main database's folder or its voiceFile
    // folder is refused with a warning and the edit stays. The next backup pass uses the new one.
    void Button1Click();

    // Edit_BackupDB's editing finished: a path that differs from the one in use is checked at once
    // (CheckBackupDbFile); a refused one is named in a warning and the edit shows the path in use
    // again; an accepted one is used by the next backup pass.
    void BackupDBEdited();

    core::TRadioGroup* RadioGroup_BakeupFlag() const { return flag_; }
    QTimeEdit* DateTimePicker_BakeupTime() const { return time_; }
    QSpinBox* SpinEdit_BakeupDays() const { return days_; }
    core::TRadioGroup* RadioGroup_BakeupMode() const { return mode_; }
    QLineEdit* Edit_BackupDB() const { return dbFile_; }
    QPushButton* Button1() const { return browse_; }

  private:
    // Puts a path into Edit_BackupDB showing its beginning (a long one is not shown by its tail
    // only), whole in the tooltip.
    void ShowBackupPath(const QString& path);

    core::TUiSettings& ui_;
    std::function<QString()> browseForFolder_;
    const QString mainDbFile_;
    platform::IPrompter& prompter_;
    platform::ILogSink& log_;
    core::TRadioGroup* flag_ = nullptr;
    QTimeEdit* time_ = nullptr;
    QSpinBox* days_ = nullptr;
    core::TRadioGroup* mode_ = nullptr;
    QLineEdit* dbFile_ = nullptr;
    QPushButton* browse_ = nullptr;
    bool checking_ = false;  // BackupDBEdited runs (its warning box may end the editing again)
};

}  // namespace records
