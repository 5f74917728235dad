// Copies of files that must never be lost: written beside their destination, flushed to disk,
// renamed into place and read back before anyone may rely on them.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace platform {

// Size and SHA-256 of a file's content.
struct TFileDigest {
    qint64 Size = -1;
    QByteArray Sha256;
    bool operator==(const TFileDigest&) const = default;
};

// Reads the whole file; empty with the reason in `error` when it cannot be read.
std::optional<TFileDigest> DigestFile(const QString& path, QString* error = nullptr);

// True when both paths exist and name the same file (the same device and inode, so links and
// different spellings of one path count as the same).
bool SameFile(const QString& a, const QString& b);

// Called with the destination after it is written and flushed and before it is read back; tests
// use it to stand in for a disk that returns other bytes than it was given.
using TReadBackHook = std::function<void(const QString& destination)>;

// Copies `from` to `to` (whose folder must exist): the bytes go to `to` + ".part", which is
// flushed to disk and renamed over `to`, and the folder is flushed; then `to` is read back and
// must hold exactly the bytes read from `from` (size and SHA-256). Returns an empty text on
// success, else the reason; a failed copy leaves no ".part" file behind, and a copy that read back
// different is removed. Refuses when `from` and `to` are the same file. Any thread.
QString CopyFileVerified(const QString& from, const QString& to,
                         const TReadBackHook& beforeReadBack = {});

}  // namespace platform
