// The wake-up dialog: shows and changes one extension's wake-up call (off, or on at a date and
// time).
#pragma once

#include <QDate>
#include <QDialog>

class QComboBox;
class QDateEdit;
class QLabel;
class QSpinBox;

namespace console {

// Created once and reused; fields that no reply refills keep their last values. Main thread only.
class TMoringCallForm : public QDialog {
    Q_OBJECT
  public:
    explicit TMoringCallForm(QWidget* parent = nullptr);

    // Prepares the dialog for the extension `number` (caption "叫醒设置-<number>").
    void SetExtension(const QString& number);
    // The exchange's reply: date, hour and minute texts, switch item (0 "关", 1 "开").
    void Fill(const QDate& date, const QString& hour, const QString& minute, int switchItem);

  signals:
    // "确 定" with the switch on: set the wake-up call at this date and time.
    void SetRequested(const QDate& date, int hour, int minute);
    // "确 定" with the switch off: cancel the wake-up call.
    void CancelRequested();

  private:
    void Apply();

    QLabel* number_;
    QComboBox* flag_;
    QDateEdit* date_;
    QSpinBox* hour_;
    QSpinBox* minute_;
};

}  // namespace console
