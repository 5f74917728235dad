// Cuts the byte stream of an exchange link into whole messages by the 12-byte header's len,
// carrying a partial message to the next chunk and resynchronising on the magic after garbage.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

namespace pbx {

struct TReassembly {
    std::vector<QByteArray> messages;  // whole messages, in stream order
    std::vector<QString> logLines;     // framing errors and split notices, in the order met
    int framingErrors = 0;
};

// Not thread-safe; one instance per link, used by the thread that processes the link's chunks.
//
// Rules: every message starts with the magic 12 19 10 39 and is exactly its header's len bytes.
// A len below 12 or above 10,240, or bytes that do not start with the magic, are a framing error:
// the bytes are dropped up to the next magic in the stream (which may come in a later chunk). A
// message cut at the end of a chunk is carried (at most 10,239 bytes) and completed by the next.
class TMsgReassembler {
  public:
    TReassembly Feed(QByteArrayView chunk);
    // Drops the carried bytes: called when the link comes up again, so that a partial message of
    // the old connection is never joined to the new one.
    void Reset() { carry_.clear(); }
    qsizetype CarryLen() const { return carry_.size(); }
    // How many more bytes complete the carried header or message: a reader that never reads more
    // than this takes no byte of a later message together with the one it completes.
    qsizetype Wanted() const;

  private:
    QByteArray carry_;
};

}  // namespace pbx
