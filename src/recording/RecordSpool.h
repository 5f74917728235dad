// The spool of calls whose rows could not be stored yet: a small file beside the settings that
// keeps them, in order, until the database takes them.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

#include "platform/VerifiedCopy.h"
#include "recording/RecordStoreDb.h"

namespace recording {

// The lines of a spool file that could not be read.
struct TSpoolDamage {
    // Lines that are no step, anywhere but at the very end: each was a step, now lost.
    int corruptLines = 0;
    // The file ends in a line without its newline that is no step: the trace of a write cut by
    // a crash or power cut (every write ends its lines with a newline).
    bool tornEnd = false;
    bool Any() const { return corruptLines > 0 || tornEnd; }
};

// One file, "ini/record_spool.jsonl" by default: one JSON object per line and per step.
// Thread contract: one thread at a time (the store's thread).
class TRecordSpool {
  public:
    // `files`: the file-system calls of the writes (an unset member: the real call); an append
    // uses its Sync, a write anew its Write, Sync and Rename.
    explicit TRecordSpool(QString path, platform::TCopyFileSystem files = {})
        : path_(std::move(path)), files_(std::move(files)) {}
    const QString& Path() const { return path_; }

    // The steps the file holds, in order. A missing file holds none; a line that cannot be read
    // is skipped and told in `damage`. `error`: set when the file is there but cannot be read (its
    // steps are then not loaded).
    std::vector<TRecordOp> Load(TSpoolDamage* damage = nullptr, QString* error = nullptr) const;
    // Replaces the file's content with `ops` (written to a temporary file, synced, renamed); an
    // empty list removes the file. Returns the error, empty on success (then the file holds
    // them; on an error it holds what it held before).
    [[nodiscard]] QString Save(const std::vector<TRecordOp>& ops) const;
    // Adds `ops` at the end of the file (each with the reason it was set aside when `reasons`
    // names one, in step with `ops`) and syncs it. Returns the error, empty on success; on an
    // error the file holds what it held before.
    [[nodiscard]] QString Append(const std::vector<TRecordOp>& ops,
                                 const QStringList& reasons) const;

    // Removes the lines of the steps whose rowKey is in `rowKeys`, keeping every other line as
    // it is; `removed` tells how many went. Returns the error, empty on success (on an error the
    // file holds what it held before).
    [[nodiscard]] QString Remove(const QSet<QString>& rowKeys, int* removed) const;

  private:
    QString path_;
    platform::TCopyFileSystem files_;
};

}  // namespace recording
