// The calls the tests have the simulated exchange announce: one per channel, so that a row or a
// file tells by its numbers which channel it came from.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include "fakepbx/FakePbx.h"

namespace testsupport {

// The start time the exchange gives a call unless a test needs the real clock.
inline QDateTime DefaultCallTime() { return QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15)); }

// A call on channel `ch` between extension 8000+ch and 6120 (file prefix 1), in direction
// `ioFlag`, started at `at`.
inline fakepbx::FakeCall ChannelCall(int ch, int ioFlag = 0,
                                     const QDateTime& at = DefaultCallTime()) {
    fakepbx::FakeCall c;
    c.channel = ch;
    c.filePrefixNo = 1;
    c.ioFlag = ioFlag;
    c.telNo1 = QByteArray::number(8000 + ch);
    c.telNo2 = "6120";
    c.At(at);
    return c;
}

}  // namespace testsupport
