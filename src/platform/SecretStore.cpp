// Secret store on libsodium secretbox with a per-installation key file.
#include "platform/SecretStore.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {
// The caller passes errno it saved, since later calls such as close may change errno.
QString ErrnoText(const char* what, const QString& path, int err) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(what), path, QString::fromLocal8Bit(strerror(err)));
}

// Read may return fewer bytes than asked, so it loops; EINTR is retried, while an error or an end
// of file before `n` bytes fails.
bool ReadExactly(int fd, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}
}  // namespace

// The library must be initialised before its random bytes or secretbox calls are used; if that
// fails the process ends here.
SecretStore::SecretStore(QString keyFilePath) : keyFilePath_(std::move(keyFilePath)) {
    if (sodium_init() < 0) qFatal("libsodium cannot be initialised");
}

bool SecretStore::IsSealed(const QString& stored) {
    return stored.startsWith(QLatin1String(kMarker));
}

// The key is cached in key_ after the first success, so the file is read at most once per store;
// callers hold mutex_.
bool SecretStore::LoadKey(bool create, QString* error) {
    if (!key_.isEmpty()) return true;
    const QByteArray path = QFile::encodeName(keyFilePath_);
    // O_NOFOLLOW makes a symbolic link at the key path fail to open instead of being followed.
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Only a missing file leads to creation, and only for Seal; Open passes false, so there a
    // missing key is an error.
    if (fd < 0 && errno == ENOENT && create) {
        // O_EXCL fails with EEXIST if the file appeared since the first open, so an existing key
        // is never overwritten.
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (error) *error = ErrnoText("create", keyFilePath_, errno);
            return false;
        }
        QByteArray fresh(crypto_secretbox_KEYBYTES, '\0');
        randombytes_buf(fresh.data(), size_t(fresh.size()));
        const ssize_t n = ::write(fd, fresh.constData(), size_t(fresh.size()));
        // A short write counts as failure; fsync puts the key on disk before any value sealed with
        // it can be saved.
        const bool ok = n == fresh.size() && ::fsync(fd) == 0;
        const int err = errno;
        ::close(fd);
        if (!ok) {
            ::unlink(path.constData());
            if (error) *error = ErrnoText("write", keyFilePath_, err);
            return false;
        }
        key_ = fresh;
        return true;
    }
    if (fd < 0) {
        if (error) *error = ErrnoText("open", keyFilePath_, errno);
        return false;
    }
    struct stat st {};
    // Clears any group or other bits (077); if fstat fails the mode is left as it is.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    const bool ok =
        ReadExactly(fd, reinterpret_cast<unsigned char*>(key.data()), size_t(key.size()));
    ::close(fd);
    if (!ok) {
        if (error) *error = QStringLiteral("read %1: key file too short").arg(keyFilePath_);
        return false;
    }
    key_ = key;
    return true;
}

// An empty text returns an empty text without touching the key file. Otherwise the layout is nonce
// (24 bytes), then MAC (16) and ciphertext: "abc" gives 24+16+3 = 43 bytes, 60 base64 characters
// after "enc1:".
std::optional<QString> SecretStore::Seal(const QString& plain, QString* error) {
    if (plain.isEmpty()) return QString();
    std::lock_guard lock(mutex_);
    if (!LoadKey(true, error)) return std::nullopt;
    const QByteArray msg = plain.toUtf8();
    QByteArray box(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + msg.size(),
                   '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    // A fresh random nonce per call means sealing the same text twice gives two different stored
    // values.
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(msg.constData()),
                          size_t(msg.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key_.constData()));
    return QLatin1String(kMarker) + QString::fromLatin1(box.toBase64());
}

std::optional<QString> SecretStore::Open(const QString& stored, QString* error) {
    // A value without the marker, including an empty one, is returned unchanged without loading
    // the key.
    if (!IsSealed(stored)) return stored;
    // With AbortOnBase64DecodingErrors, invalid base64 decodes to an empty array, which the size
    // check below rejects as damaged.
    const QByteArray box = QByteArray::fromBase64(stored.mid(qsizetype(strlen(kMarker))).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Checked before the key is loaded, so a damaged value is reported as such even with no key
    // file. Exactly 40 bytes opens to an empty text.
    if (box.size() < overhead) {
        if (error) *error = QStringLiteral("sealed value is damaged");
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (!LoadKey(false, error)) return std::nullopt;
    QByteArray plain(box.size() - overhead, '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    // Decryption checks the MAC first; a wrong key or any changed byte makes it fail, and no plain
    // text is returned.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(box.size()) - crypto_secretbox_NONCEBYTES, nonce,
                                   reinterpret_cast<const unsigned char*>(key_.constData())) != 0) {
        if (error)
            *error =
                QStringLiteral("sealed value does not open with the key in %1").arg(keyFilePath_);
        return std::nullopt;
    }
    return QString::fromUtf8(plain);
}

}  // namespace platform
