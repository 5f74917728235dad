// Closing the modal windows when the program ends.
#include "platform/ui/ModalWindows.h"

#include <QApplication>
#include <QDialog>

namespace platform {

int CloseModalWindows() {
    int closed = 0;
    // A window that refuses to go cannot hold the loop: each one is asked once.
    QWidget* last = nullptr;
    while (QWidget* w = QApplication::activeModalWidget()) {
        if (w == last) break;
        last = w;
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->done(QDialog::Rejected);
        else
            w->hide();
        ++closed;
    }
    return closed;
}

}  // namespace platform
