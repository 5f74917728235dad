// Passwords that must be sent to the exchange in clear, kept encrypted in the settings files.
#pragma once

#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>

namespace platform {

// Encrypts and decrypts short secrets with a key kept in a file readable only by its owner.
//
// A sealed value is the marker "enc1:" followed by base64 of nonce + secretbox ciphertext. A value
// without the marker is a plain value written by an older install: Open returns it unchanged, and
// the next save seals it. The key file (32 random bytes) is created on the first Seal, with mode
// 0600; a key file found with wider permissions is narrowed to 0600.
//
// Thread-safe.
class SecretStore {
  public:
    static constexpr const char* kMarker = "enc1:";

    explicit SecretStore(QString keyFilePath);

    // The sealed form of `plain`; an empty text stays empty. Empty optional (and `error` filled)
    // when the key file cannot be read or created.
    std::optional<QString> Seal(const QString& plain, QString* error = nullptr);
    // The plain text of a stored value. Legacy plain values are returned as they are. Empty
    // optional (and `error` filled) when a sealed value cannot be opened (no key, wrong key,
    // damaged text). The error never contains the value.
    std::optional<QString> Open(const QString& stored, QString* error = nullptr);

    static bool IsSealed(const QString& stored);

  private:
    // Loads the key, creating it when `create` and none exists. Guarded by mutex_.
    bool LoadKey(bool create, QString* error);

    const QString keyFilePath_;
    std::mutex mutex_;
    QByteArray key_;  // guarded by mutex_; empty until loaded
};

}  // namespace platform
