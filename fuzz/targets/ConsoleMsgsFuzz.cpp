// Every layout of a message the exchange sends the console, read from one message: the own phone
// state, an extension-list item, the marked replies (wake-up call, service level, service class),
// a control event, the phone-user information, an SMS status; and the message dispatched whole.
//
// Input: one byte (the type the dispatcher sees, from the console's types), then the message
// from its first byte (header included; the header's own type and len are left as given).
// Properties: texts read from a message never hold a NUL (and, as the input is not copied, never
// run past the message).
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "console/ConsoleMsgs.h"
#include "console/ConsoleRig.h"
#include "console/SmsSession.h"
#include "console/UserInfoText.h"
#include "pbx/MsgHead.h"

PBXREC_FUZZ_TARGET(console_msgs) {
    fuzz::EnsureCoreApp();
    static const int16_t kTypes[] = {1, 16, 17, 19, 21, 22, 24, 32, 34, 35, 36};
    fuzz::ByteReader r(data, size);
    const uint8_t pick = r.U8();
    const QByteArray msg = fuzz::RawBytes(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);

    const console::TPhoneStateMsg state = console::ParsePhoneState(msg);
    PBXREC_FUZZ_CHECK(!state.number.contains(QChar(0)) && !state.name.contains(QChar(0)),
                      "a phone-state text with a NUL");
    const console::TExtensionItem item = console::ParseExtensionItem(msg);
    PBXREC_FUZZ_CHECK(!item.number.contains(QChar(0)) && !item.name.contains(QChar(0)),
                      "an extension text with a NUL");
    const console::TMarkedReply marked = console::ParseMarkedReply(msg);
    PBXREC_FUZZ_CHECK(!marked.text.contains(QChar(0)), "a reply text with a NUL");
    (void)console::ParseControlEvent(msg);
    (void)console::FormatUserInfo(msg);

    console::test::ConsoleRig rig;
    rig.LogIn();
    console::TSmsSession sms(rig.sender, rig.state, rig.notifier, rig.prompter);
    sms.OnStatus(msg);

    // The dispatcher, with the header's type replaced so that every handler is reached.
    if (msg.size() >= pbx::kMsgHeadSize) {
        QByteArray typed = msg;
        pbx::WriteU16(typed, 6, static_cast<uint16_t>(kTypes[pick % 11]));
        rig.dispatcher.Dispatch(typed);
    }
}
