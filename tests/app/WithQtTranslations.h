// Qt's own texts (box buttons, the folder dialog) in Chinese for one test, as the program has them.
#pragma once

#include <QCoreApplication>
#include <QTranslator>

#include "AppTestApp.h"
#include "platform/ui/QtTranslations.h"

class WithQtTranslations {
  public:
    WithQtTranslations() : t_(platform::InstallQtTranslations(App())) {}
    ~WithQtTranslations() {
        if (!t_) return;
        QCoreApplication::removeTranslator(t_);
        delete t_;
    }
    WithQtTranslations(const WithQtTranslations&) = delete;
    WithQtTranslations& operator=(const WithQtTranslations&) = delete;
    bool Loaded() const { return t_ != nullptr; }

  private:
    QTranslator* t_;
};
