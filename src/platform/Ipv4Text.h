// The exchange's address as the operator types it: four decimal numbers from 0 to 255 with dots.
#pragma once

#include <QString>

namespace platform {

// True when `text` (spaces around it aside) is an IPv4 address in dotted decimal form
// ("192.168.1.100"); empty text, a name, a shortened form ("192.168.1") or a number above 255 is
// not. Any thread.
bool IsIPv4Address(const QString& text);

}  // namespace platform
