// Checks that a text is an IPv4 address written out in full.
#include "platform/Ipv4Text.h"

#include <arpa/inet.h>

namespace platform {

bool IsIPv4Address(const QString& text) {
    in_addr a{};
    // inet_pton takes exactly four decimal parts of 0-255: no shortened or octal forms.
    return ::inet_pton(AF_INET, text.trimmed().toLatin1().constData(), &a) == 1;
}

}  // namespace platform
