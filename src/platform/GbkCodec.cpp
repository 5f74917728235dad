// GBK codec: Qt's ICU-backed converter, with glibc iconv where Qt has no GBK converter.
#include "platform/GbkCodec.h"

#include <iconv.h>

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// Runs iconv over the whole input; an invalid or unconvertible sequence is replaced by
// `replacement` and skipped by `skipBytes` input bytes.
QByteArray IconvConvert(const char* to, const char* from, const QByteArray& in,
                        const QByteArray& replacement, size_t skipBytes) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    QByteArray out;
    QByteArray inCopy = in;
    char* inPtr = inCopy.data();
    size_t inLeft = size_t(inCopy.size());
    char buf[4096];
    while (inLeft > 0) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf, qsizetype(sizeof buf - outLeft));
        if (r == size_t(-1) && errno != E2BIG) {
            out.append(replacement);
            const size_t skip = std::min(skipBytes, inLeft);
            inPtr += skip;
            inLeft -= skip;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

QString DecodeGbk(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    QStringDecoder decoder("GBK");
    if (decoder.isValid()) return decoder.decode(bytes);
    return QString::fromUtf8(IconvConvert("UTF-8", "GBK", bytes, "\xEF\xBF\xBD", 1));
}

QByteArray EncodeGbk(const QString& text) {
    if (text.isEmpty()) return {};
    QStringEncoder encoder("GBK");
    if (encoder.isValid()) return encoder.encode(text);
    // An unconvertible character is skipped whole: every UTF-8 sequence starts at a lead byte.
    const QByteArray utf8 = text.toUtf8();
    QByteArray result;
    qsizetype start = 0;
    while (start < utf8.size()) {
        qsizetype end = start + 1;
        while (end < utf8.size() && (uchar(utf8[end]) & 0xC0) == 0x80) ++end;
        const QByteArray piece =
            IconvConvert("GBK", "UTF-8", utf8.mid(start, end - start), "?", size_t(end - start));
        result.append(piece.isEmpty() ? QByteArray("?") : piece);
        start = end;
    }
    return result;
}

bool IsUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int more = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= n) return false;  // cut short at the end
        for (int k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += 1 + more;
    }
    return true;
}

QString DecodeUtf8OrGbk(const QByteArray& bytes) {
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF")) body.remove(0, 3);
    if (IsUtf8(body)) return QString::fromUtf8(body);
    return DecodeGbk(body);
}

}  // namespace platform
