// Test doubles of the voice path: in-memory voice files (with a full disk and short writes on
// demand) and a log sink that keeps its lines.
#pragma once

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/LogSink.h"
#include "recording/WavFile.h"

using namespace platform;
using namespace recording;

// Open takes the lock and counts every attempt, failed ones too. With createNew the path must be
// absent, otherwise EEXIST. Opening an existing file needs the path present, otherwise ENOENT. On
// success it clears status and returns a File tied to this object. A new file does not appear in
// files_ until it is published, so Exists and Bytes do not see it before that.
class MemVoiceFiles final : public IVoiceFileSystem {
  public:
    std::unique_ptr<IVoiceFile> Open(const QString& path, bool createNew,
                                     IoStatus& status) override {
        std::lock_guard lk(mutex_);
        ++opens_;
        const bool exists = files_.count(path) > 0;
        if (createNew && exists) {
            status = IoStatus::Fail(EEXIST, QStringLiteral("create"), path);
            return nullptr;
        }
        if (!createNew && !exists) {
            status = IoStatus::Fail(ENOENT, QStringLiteral("open"), path);
            return nullptr;
        }
        status = {};
        return std::make_unique<File>(*this, path, createNew);
    }

    // The next `count` writes fail; with `partial` each of them first writes half its bytes.
    void FailWrites(int count, bool partial = false) {
        std::lock_guard lk(mutex_);
        failWrites_ = count;
        partial_ = partial;
    }
    // Returns a copy, empty for an unknown path, so an unpublished file reads as empty here.
    std::vector<uint8_t> Bytes(const QString& path) const {
        std::lock_guard lk(mutex_);
        auto it = files_.find(path);
        return it == files_.end() ? std::vector<uint8_t>{} : it->second;
    }
    bool Exists(const QString& path) const {
        std::lock_guard lk(mutex_);
        return files_.count(path) > 0;
    }
    // Installs or replaces a whole file, e.g. to take a name before the code under test creates
    // it.
    void Put(const QString& path, std::vector<uint8_t> bytes) {
        std::lock_guard lk(mutex_);
        files_[path] = std::move(bytes);
    }
    int Opens() const {
        std::lock_guard lk(mutex_);
        return opens_;
    }

  private:
    // A new file lives in `own_` until it is published under its name.
    class File final : public IVoiceFile {
      public:
        // The File keeps a reference to the MemVoiceFiles that opened it, so that object must
        // outlive every file it hands out.
        File(MemVoiceFiles& fs, QString path, bool isNew)
            : fs_(fs), path_(std::move(path)), unpublished_(isNew) {}
        // Locks the filesystem's mutex, not a per-file one, because a published file's bytes live
        // in files_. Each write made while failures are pending uses up one of them. With partial,
        // a 10-byte write at offset 44 leaves bytes 44..48 written and then fails with ENOSPC,
        // like a short write on a full disk.
        IoStatus WriteAt(int64_t offset, const uint8_t* data, size_t n) override {
            std::lock_guard lk(fs_.mutex_);
            if (fs_.failWrites_ > 0) {
                --fs_.failWrites_;
                if (fs_.partial_) Put(offset, data, n / 2);
                return IoStatus::Fail(ENOSPC, QStringLiteral("write"), path_);
            }
            Put(offset, data, n);
            return {};
        }
        // Grows the file with zeros or cuts it. No injected failure applies here.
        IoStatus Truncate(int64_t length) override {
            std::lock_guard lk(fs_.mutex_);
            Bytes().resize(static_cast<size_t>(length));
            return {};
        }
        // Only the first call acts; later calls succeed without effect. If the name already
        // exists, it fails with EEXIST and the existing file keeps its bytes.
        IoStatus Publish() override {
            std::lock_guard lk(fs_.mutex_);
            if (!unpublished_) return {};
            unpublished_ = false;
            if (fs_.files_.count(path_))
                return IoStatus::Fail(EEXIST, QStringLiteral("create"), path_);
            fs_.files_[path_] = std::move(own_);
            return {};
        }

      private:
        // Before publishing, the private buffer. After it, the named entry, which operator[]
        // creates empty if absent.
        std::vector<uint8_t>& Bytes() { return unpublished_ ? own_ : fs_.files_[path_]; }
        // Grows the buffer to cover offset+n, filling any gap with zeros. For example, 4 bytes at
        // offset 44 into an empty file give 48 bytes, the first 44 of them zero.
        void Put(int64_t offset, const uint8_t* data, size_t n) {
            auto& f = Bytes();
            if (f.size() < static_cast<size_t>(offset) + n)
                f.resize(static_cast<size_t>(offset) + n);
            std::copy(data, data + n, f.begin() + offset);
        }
        MemVoiceFiles& fs_;
        QString path_;
        bool unpublished_;
        std::vector<uint8_t> own_;
    };

    // Mutable so the const readers can lock. It guards every field below and every File's buffer.
    mutable std::mutex mutex_;
    std::map<QString, std::vector<uint8_t>> files_;
    // How many of the coming writes still fail.
    int failWrites_ = 0;
    bool partial_ = false;
    int opens_ = 0;
};

// Collects log lines (any thread).
class VoiceTestLog final : public ILogSink {
  public:
    // Takes the lock because writer threads log too.
    void DebugLog(const QString& line) override {
        std::lock_guard lk(mutex_);
        lines_ << line;
    }
    QStringList Lines() const {
        std::lock_guard lk(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard lk(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    QStringList lines_;
};
