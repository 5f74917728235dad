// The state record of the console link (the own phone, the session, the SMS in progress), kept on
// the main thread, with the copy taken after most received messages.
#pragma once

#include <QString>
#include <cstdint>

#include "pbx/PbxWire.h"

namespace console {

struct TNetPhoneSysParam {
    uint8_t Connected = 0;   // 1 after the connection was made, 0 after a disconnection
    uint8_t LoggedIn = 0;    // 1 after the login reply "1000"; 0 after "1001", "1002", a log-off
    uint8_t PulseSeen = 0;   // a heartbeat or an accepted login since the watchdog's last tick
    int16_t ID = -1;         // session ID of the login reply; -1: no session
    QString OwnTelNo;        // number of the extension that logged in
    QString PeerTelNo;       // other party's number, from the latest own-phone-state message
    QString PeerInfo;        // other party's name, from the same message
    QString Password;        // password the extension logged in with (memory only, never logged)
    uint8_t PhoneState = 0;  // own phone state, pbx::PhoneState
    QString PendingDial;     // digits waiting for the handset to go off hook
    int16_t SmsID = 0;       // SMS session number given by the exchange
    int16_t SmsBusy = 0;     // 1 while an SMS is being sent
    QString SmsDest;         // recipient number of the SMS being sent
    uint8_t StateFlag = 0;   // flag byte of the latest own-phone-state message
};

}  // namespace console
