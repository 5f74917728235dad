/*
 * Tests SecretStore, which seals strings with a key kept in a file. The first Seal creates the key
 * file with mode 0600 and returns marked text that differs on every call. Open accepts sealed text
 * from any store on the same key file. Unmarked text and empty strings pass through both calls
 * unchanged. A wrong key, bad base64 or altered bytes make Open fail, and the error text does not
 * contain the secret. Open alone never creates a key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/SecretStore.h"

using namespace platform;

namespace {

mode_t Mode(const QString& p) {
    struct stat st {};
    ::stat(QFile::encodeName(p).constData(), &st);
    return st.st_mode & 0777;
}

TEST(SecretStore, SealsAndOpensWithOwnerOnlyKeyFile) {
    QTemporaryDir dir;
    const QString keyFile = dir.filePath("secret.key");
    SecretStore store(keyFile);
    const QString plain = QString::fromUtf8("qelup密码");
    const auto sealed = store.Seal(plain);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(SecretStore::IsSealed(*sealed));
    EXPECT_FALSE(sealed->contains("qelup"));
    EXPECT_NE(*store.Seal(plain), *sealed);  // a fresh nonce every time
    EXPECT_EQ(Mode(keyFile), 0600u);

    // Another store on the same key file (the next start) opens it.
    SecretStore later(keyFile);
    EXPECT_EQ(later.Open(*sealed), plain);
}

TEST(SecretStore, LegacyPlainAndEmptyValues) {
    QTemporaryDir dir;
    SecretStore store(dir.filePath("secret.key"));
    EXPECT_EQ(store.Open("plain-old"), QString("plain-old"));
    // Sealing an empty string gives an empty string rather than a failure, and opening one gives
    // an empty string too.
    EXPECT_EQ(store.Seal(QString()), QString());
    EXPECT_EQ(store.Open(QString()), QString());
    // Opening alone never creates a key.
    EXPECT_FALSE(QFile::exists(dir.filePath("secret.key")));
}

TEST(SecretStore, WrongKeyOrDamagedTextFailsWithoutTheValue) {
    QTemporaryDir a, b;
    SecretStore one(a.filePath("secret.key"));
    SecretStore two(b.filePath("secret.key"));
    const QString sealed = *one.Seal("s3cret");
    ASSERT_TRUE(two.Seal("x"));  // gives store two its own key
    QString error;
    EXPECT_FALSE(two.Open(sealed, &error));
    EXPECT_FALSE(error.contains("s3cret"));
    EXPECT_FALSE(one.Open(QString(SecretStore::kMarker) + "AAAA", &error));
    EXPECT_FALSE(one.Open(QString(SecretStore::kMarker) + "!!not base64!!", &error));
    QString tampered = sealed;
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';  // inside the ciphertext, not padding
    EXPECT_FALSE(one.Open(tampered));
}

TEST(SecretStore, WideKeyFileIsNarrowedAndMissingFolderReported) {
    QTemporaryDir dir;
    const QString keyFile = dir.filePath("secret.key");
    const QString sealed = *SecretStore(keyFile).Seal("pw");
    ::chmod(QFile::encodeName(keyFile).constData(), 0644);
    EXPECT_EQ(SecretStore(keyFile).Open(sealed), QString("pw"));
    EXPECT_EQ(Mode(keyFile), 0600u);

    QString error;
    // Sealing has to create the key file, so a missing parent folder makes Seal fail with an error
    // message.
    EXPECT_FALSE(SecretStore(dir.filePath("none/secret.key")).Seal("pw", &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
