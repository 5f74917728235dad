// Texts on the exchange's links are bytes in its code page (GBK); these convert them once, at the
// edge, so that the rest of the system works with QString.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace pbx {

QByteArray EncodePbxText(const QString& text);
QString DecodePbxText(QByteArrayView bytes);

}  // namespace pbx
