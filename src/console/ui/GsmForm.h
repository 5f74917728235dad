// The SMS window "短信通": recipient, text, reply number and company, with the character budget.
#pragma once

#include <QWidget>

#include "console/SmsSession.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace core {
struct THostParam;
}  // namespace core

namespace console {

// Created once and shown again; its fields keep their values between showings. The session reads
// the current fields when the exchange gives the go-ahead, so the window must outlive the session's
// use of it. Main thread only.
class TGsmForm : public QWidget {
    Q_OBJECT
  public:
    // `sms` and `settings` must outlive the window.
    TGsmForm(TSmsSession& sms, core::THostParam& settings, QWidget* parent = nullptr);
    ~TGsmForm() override;

    // Opens the window for `mobile` (the contact book's "发送短信").
    void ShowFor(const QString& mobile);
    TSmsFields Fields() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void UpdateBudget();
    void Send();

    TSmsSession& sms_;
    core::THostParam& settings_;
    QLineEdit* dest_;
    QPlainTextEdit* body_;
    QLineEdit* replyNo_;
    QLineEdit* company_;
    QLabel* budget_;
};

}  // namespace console
