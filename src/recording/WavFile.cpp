// A-law WAV voice files: header bytes, the locked append step and the POSIX file access.
#include "recording/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "webserver/VoiceFileLock.h"

namespace {

void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

class PosixVoiceFile final : public IVoiceFile {
public:
    PosixVoiceFile(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    ~PosixVoiceFile() override { ::close(fd_); }

    IoStatus WriteAt(int64_t offset, const uint8_t* data, size_t n) override {
        while (n > 0) {
            const ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
            if (w < 0) {
                if (errno == EINTR) continue;
                return IoStatus::Fail(errno, QStringLiteral("write"), path_);
            }
            if (w == 0) return IoStatus::Fail(ENOSPC, QStringLiteral("write"), path_);
            data += w;
            n -= static_cast<size_t>(w);
            offset += w;
        }
        return {};
    }

    IoStatus Truncate(int64_t length) override {
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
            return IoStatus::Fail(errno, QStringLiteral("truncate"), path_);
        return {};
    }

private:
    int fd_;
    QString path_;
};

}  // namespace

IoStatus IoStatus::Fail(int err, const QString& op, const QString& path) {
    IoStatus s;
    s.err = err;
    s.what = QStringLiteral("%1 %2: %3").arg(op, path, QString::fromLocal8Bit(std::strerror(err)));
    return s;
}

std::unique_ptr<IVoiceFile> PosixVoiceFileSystem::Open(const QString& path, bool createNew,
                                                       IoStatus& status) {
    const QByteArray native = QFile::encodeName(path);
    const int flags = O_WRONLY | O_CLOEXEC | (createNew ? O_CREAT | O_EXCL : 0);
    int fd;
    do {
        fd = ::open(native.constData(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        status = IoStatus::Fail(errno, createNew ? QStringLiteral("create") : QStringLiteral("open"),
                                path);
        return nullptr;
    }
    // Without lock support the append still goes ahead: losing audio would be worse.
    LockVoiceFile(fd, VoiceFileLockMode::Exclusive);
    status = {};
    return std::make_unique<PosixVoiceFile>(fd, path);
}

std::array<uint8_t, kWavHeaderBytes> MakeWavHeader(uint32_t dataBytes, uint32_t sampleRate,
                                                   uint16_t bytesPerSample) {
    std::array<uint8_t, kWavHeaderBytes> h{};
    uint8_t* p = h.data();
    std::memcpy(p, "RIFF", 4);
    PutLe32(p + 4, dataBytes + kWavHeaderBytes - 8);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    PutLe32(p + 16, 16);
    PutLe16(p + 20, kWavFormatALaw);
    PutLe16(p + 22, 1);
    PutLe32(p + 24, sampleRate);
    PutLe32(p + 28, sampleRate * bytesPerSample);
    PutLe16(p + 32, bytesPerSample);
    PutLe16(p + 34, static_cast<uint16_t>(8 * bytesPerSample));
    std::memcpy(p + 36, "data", 4);
    PutLe32(p + 40, dataBytes);
    return h;
}

IoStatus AppendWaveDatas(IVoiceFileSystem& fs, const QString& path, WavFileState& state,
                         const uint8_t* first, size_t firstLen, const uint8_t* second,
                         size_t secondLen) {
    IoStatus st;
    std::unique_ptr<IVoiceFile> file = fs.Open(path, !state.created, st);
    if (!file) return st;
    state.created = true;  // from now on the file is ours, even if this write fails

    const int64_t before = kWavHeaderBytes + state.dataBytes;
    const int64_t newData = state.dataBytes + static_cast<int64_t>(firstLen + secondLen);
    // The audio goes after the audio already counted (not at the end of whatever the file holds),
    // so a retry after a failed write rewrites the same place.
    st = file->WriteAt(before, first, firstLen);
    if (st.Ok() && secondLen > 0) st = file->WriteAt(before + static_cast<int64_t>(firstLen), second, secondLen);
    if (st.Ok()) {
        if (state.dataBytes == 0) {
            const auto header = MakeWavHeader(static_cast<uint32_t>(newData));
            st = file->WriteAt(0, header.data(), header.size());
        } else {
            uint8_t riff[4], data[4];
            PutLe32(riff, static_cast<uint32_t>(newData + kWavHeaderBytes - 8));
            PutLe32(data, static_cast<uint32_t>(newData));
            st = file->WriteAt(4, riff, 4);
            if (st.Ok()) st = file->WriteAt(40, data, 4);
        }
    }
    if (!st.Ok()) {
        // Leave the file as it was before this piece; if even that fails, the next good append
        // overwrites the same bytes and patches the header again.
        file->Truncate(state.dataBytes == 0 ? 0 : before);
        if (state.dataBytes > 0) {
            const auto header = MakeWavHeader(static_cast<uint32_t>(state.dataBytes));
            file->WriteAt(0, header.data(), header.size());
        }
        return st;
    }
    state.dataBytes = newData;
    return st;
}
