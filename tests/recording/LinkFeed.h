// Hands the exchange's bytes to the recording-control processing the way the recording link does:
// the link's message reader cuts them into messages (TLinkMessageReader, as the reader thread
// reads the socket), a framing notice goes to the log and each message to ProcessMessage (as
// TRecordLink::DrainSocket does on the main thread). The messages go on without their arrival
// time (0: unknown, so a start or stop takes all the audio its channel's ring holds): the tests
// that feed this way push their audio without arrival marks; ArrivalOrderTest covers the times.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/LogSink.h"
#include "recording/ArrivalClock.h"
#include "recording/LinkSocket.h"
#include "recording/ProcessRecordMsg.h"

namespace recording {

class LinkFeed {
  public:
    // `log` receives the framing notices and the clock's lines; must outlive the feed.
    explicit LinkFeed(platform::ILogSink& log) : log_(log), clock_(log) {}

    // `bytes` reach the machine as one segment and are read at once.
    void Feed(TProcessRecordMsg& proc, QByteArrayView bytes) {
        qsizetype offset = 0;
        const TLinkMessageReader::ReadFn read = [&](char* buf, size_t max, int64_t* wallNs) {
            *wallNs = 0;  // no kernel stamp: the time of the read
            const qsizetype n =
                std::min<qsizetype>(static_cast<qsizetype>(max), bytes.size() - offset);
            if (n <= 0) {
                errno = EAGAIN;
                return ssize_t{-1};
            }
            std::memcpy(buf, bytes.data() + offset, static_cast<size_t>(n));
            offset += n;
            return static_cast<ssize_t>(n);
        };
        std::vector<TLinkItem> items;
        reader_.ReadAvailable(read, clock_, &items);
        for (const TLinkItem& item : items) {
            if (item.message.isEmpty())
                log_.DebugLog(item.logLine);
            else
                proc.ProcessMessage(item.message);
        }
    }

  private:
    platform::ILogSink& log_;
    TArrivalClock clock_;
    TLinkMessageReader reader_;  // one per connection: a message cut across feeds is completed
};

}  // namespace recording
