// The settings window: the database file (and a new database folder), number masking and the
// query-service port; the PBX and ring pages are hidden but keep working. Its decisions live in
// TSettingsEditor.
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace core {

class TSettingsEditor;

// Main thread only. The editor must outlive the window.
class Tsysset_Form : public QDialog {
    Q_OBJECT
  public:
    // `browseForFolder` is the main window's folder dialog (folder with a trailing "/", empty
    // when cancelled). The controls are filled from the editor's settings at once.
    Tsysset_Form(TSettingsEditor& editor, std::function<QString()> browseForFolder,
                 QWidget* parent = nullptr);

    // The database file shown in the edit (the database module puts the file in effect here).
    void SetDBFileText(const QString& path);
    // Tests replace the file dialog of the hidden file button.
    void SetFileChooser(std::function<QString()> chooser) { fileChooser_ = std::move(chooser); }

  signals:
    // The PBX page's values were applied to the settings record (its "应 用" button).
    void PbxApplied();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* BuildPbxPage();
    QWidget* BuildDbPage();
    QWidget* BuildRingPage();
    QWidget* BuildOtherPage();
    void OnApply();
    void OnNewDatabaseFolder();
    void OnChooseFile();
    void ShowPbxValues();

    TSettingsEditor& editor_;
    std::function<QString()> browseForFolder_;
    std::function<QString()> fileChooser_;

    QTabWidget* PageControl1_ = nullptr;
    QLineEdit* HostIP_LMDEdit_ = nullptr;
    QLineEdit* OutNo_LMDEdit_ = nullptr;
    QLineEdit* LDNo_LMDEdit_ = nullptr;
    QLineEdit* DBFile_TeEdit_ = nullptr;
    QComboBox* RingFlag_TeSComboBox_ = nullptr;
    QCheckBox* CheckBox_HideTelNos_Flag_ = nullptr;
    QLineEdit* Edit_RecordRemotePort_ = nullptr;
};

}  // namespace core
