// Gives a control its component name, which tests and the rest of the program find it by.
#pragma once

#include <QString>

namespace records {

template <typename W>
W* Named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace records
