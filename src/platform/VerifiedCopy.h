// Files that must never be lost, written beside their destination, flushed to disk and renamed
// into place: copies (read back before anyone may rely on them) and contents written anew.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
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

// The file-system calls of a verified copy that a full or failing disk makes fail, each with the
// contract of the call it stands for (a result below 0 with errno set is a failure). An unset
// member is the real call; tests set one to inject a fault (ENOSPC on a write, EIO on a flush).
struct TCopyFileSystem {
    std::function<long(int fd, const char* data, size_t n)> Write;  // write(2)
    std::function<int(int fd)> Sync;  // fsync(2): a new folder's parent, the copy, its folder
    std::function<int(const char* from, const char* to)> Rename;  // rename(2)
    TReadBackHook BeforeReadBack;
};

// Why a verified copy failed: Error names the step, the file and the reason ("write
// /b/voiceFile/20260101/x.wav.part: No space left on device"); Cause is the step and the reason
// alone ("write: No space left on device"), the same for every file that fails the same way.
struct TCopyError {
    QString Error;
    QString Cause;
    bool Ok() const { return Error.isEmpty(); }
};

// The folders from `dir` upwards that do not exist yet, innermost first: empty when `dir` exists.
QStringList MissingFolders(const QString& dir);

// Flushes each folder of `made` (folders just made, as MissingFolders listed them before) into its
// parent through `fs.Sync`, so that a power cut cannot take a new folder, and the copies later put
// into it, away. On a failure ("flush folder of <folder>: reason") the folders of `made` are
// removed again while they are empty, so that the next try makes them and flushes them anew. Any
// thread.
TCopyError FlushNewFolders(const QStringList& made, const TCopyFileSystem& fs = {});

// Copies `from` to `to` (whose folder must exist): the bytes go to `to` + ".part", which is
// flushed to disk and renamed over `to`, and the folder is flushed; then `to` is read back and
// must hold exactly the bytes read from `from` (size and SHA-256). Returns an empty error on
// success; a failed copy leaves no ".part" file behind, and a copy that could not be flushed or
// read back different is removed. Refuses when `from` and `to` are the same file. Any thread.
TCopyError CopyFileVerified(const QString& from, const QString& to, const TCopyFileSystem& fs = {});

// Replaces the content of `path` with `bytes`: written to `path` + ".part", flushed to disk and
// renamed over `path` (the folder is not flushed). Returns the error, naming the step and the file
// ("rename to /x/ini/record_spool.jsonl: Input/output error"), empty on success; on an error the
// file under `path` is as it was and no ".part" file is left. Any thread, one writer per path.
QString ReplaceFileContent(const QString& path, const QByteArray& bytes,
                           const TCopyFileSystem& fs = {});

}  // namespace platform
