// Stream reassembly of exchange messages by header length, with resynchronisation on the magic.
#include "pbx/MsgReassembler.h"

#include "pbx/MsgHead.h"
#include "pbx/PbxWire.h"

namespace pbx {

namespace {
const char kMagicBytes[4] = {0x12, 0x19, 0x10, 0x39};

bool MatchesMagic(const QByteArray& work, qsizetype pos, qsizetype n) {
    for (qsizetype i = 0; i < n; ++i) {
        if (work[pos + i] != kMagicBytes[i]) return false;
    }
    return true;
}

// The position of the next magic at or after `from`; else the start of a trailing partial magic
// (1 to 3 bytes that may be completed by the next chunk); else the end.
qsizetype FindNextMagic(const QByteArray& work, qsizetype from) {
    const qsizetype total = work.size();
    const qsizetype found = work.indexOf(QByteArrayView(kMagicBytes, 4), from);
    if (found >= 0) return found;
    for (qsizetype k = 3; k >= 1; --k) {
        const qsizetype p = total - k;
        if (p >= from && MatchesMagic(work, p, k)) return p;
    }
    return total;
}
}  // namespace

qsizetype TMsgReassembler::Wanted() const {
    if (carry_.size() < kMsgHeadSize) return kMsgHeadSize - carry_.size();
    // A carried header always has a valid len (an invalid one is dropped at once).
    const int len = ReadI16(carry_, 10);
    return std::max<qsizetype>(1, len - carry_.size());
}

TReassembly TMsgReassembler::Feed(QByteArrayView chunk) {
    TReassembly out;
    QByteArray work = carry_;
    work.append(chunk);
    carry_.clear();
    const qsizetype total = work.size();
    qsizetype pos = 0;
    while (pos < total) {
        const qsizetype rest = total - pos;
        if (!MatchesMagic(work, pos, std::min<qsizetype>(rest, 4))) {
            const qsizetype next = FindNextMagic(work, pos + 1);
            out.logLines.push_back(QString::asprintf("数据包异常,丢弃%lld字节,重新同步!",
                                                     static_cast<long long>(next - pos)));
            ++out.framingErrors;
            pos = next;
            continue;
        }
        if (rest < kMsgHeadSize) {
            carry_ = work.mid(pos);
            break;
        }
        const int len = ReadI16(QByteArrayView(work).sliced(pos), 10);
        if (len < kMsgHeadSize || len > kMaxMsgSize) {
            out.logLines.push_back(
                QString::asprintf("数据包异常,忽略处理该数据 myMsgHead.len:%d!", len));
            ++out.framingErrors;
            pos = FindNextMagic(work, pos + 1);
            continue;
        }
        if (len > rest) {
            carry_ = work.mid(pos);
            out.logLines.push_back(
                QString::asprintf("发现拆包: myMsgHead.len:%d myDataHeadStart:%lld!", len,
                                  static_cast<long long>(pos)));
            break;
        }
        out.messages.push_back(work.mid(pos, len));
        pos += len;
    }
    return out;
}

}  // namespace pbx
