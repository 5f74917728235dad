// The phone-class dialog "话机等级设置": shows an extension's service class and sets a new one.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace console {

// Modeless, created once; the status button moves and refills it. Main thread only.
class THintForm : public QWidget {
    Q_OBJECT
  public:
    explicit THintForm(QWidget* parent = nullptr);

    // Shows the dialog for port `port`, extension `number` of service level `level` (0-based): the
    // class line "<level + 1>:" is selected (none when the list has no such line).
    void ShowFor(int port, const QString& number, int level);
    int PortIndex() const { return portIndex_; }

    // The service-class walk replaces the list.
    void ClearClassList();
    void AppendClassLine(const QString& line);
    // Console rights: "应用..." may be barred.
    void SetApplyEnabled(bool enabled);

  signals:
    // "应用...": set the service level of `port` to `level`.
    void LevelRequested(int port, int level);

  private:
    void Apply();

    int portIndex_ = 0;
    QLabel* number_;
    QComboBox* classes_;
    QPushButton* apply_;
};

}  // namespace console
