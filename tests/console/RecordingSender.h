// Test double of the console link's sender: a settable session and a record of every message.
#pragma once

#include <QByteArray>
#include <QList>

#include "console/ConsoleSender.h"

class RecordingSender final : public console::IConsoleSender {
public:
    int16_t session = 7;
    QList<QByteArray> sent;

    int16_t SessionId() const override { return session; }
    void SendPacket(QByteArrayView message) override { sent.append(message.toByteArray()); }
};
