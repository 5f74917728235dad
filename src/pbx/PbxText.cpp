// GBK conversion of the texts that travel on the exchange's links.
#include "pbx/PbxText.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace pbx {

QByteArray EncodePbxText(const QString& text) {
    QStringEncoder enc("GBK");
    if (!enc.isValid()) return text.toUtf8();
    return enc.encode(text);
}

QString DecodePbxText(QByteArrayView bytes) {
    QStringDecoder dec("GBK");
    if (!dec.isValid()) return QString::fromUtf8(bytes);
    return dec.decode(bytes);
}

}  // namespace pbx
