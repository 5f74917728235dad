// The user-information window: what the exchange reports about the logged-in phone user.
#pragma once

#include <QByteArrayView>
#include <QWidget>

class QPlainTextEdit;

namespace console {

// Created once; a new message replaces both texts. Main thread only.
class TUserInfoForm : public QWidget {
    Q_OBJECT
  public:
    explicit TUserInfoForm(QWidget* parent = nullptr);

    // Fills both texts from the phone-user information message and brings the window up.
    void ShowMessage(QByteArrayView msg);

  private:
    QPlainTextEdit* info_;
    QPlainTextEdit* funCodes_;
};

}  // namespace console
