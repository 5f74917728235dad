// Status notices about the operator's own phone and the numbers the operator dials.
#include "console/PhoneNotices.h"

#include "core/LineStates.h"
#include "pbx/PbxWire.h"

namespace console {

std::optional<TPhoneNotice> PhoneStateNotice(uint8_t state, const QString& number) {
    using PS = pbx::PhoneState;
    // The raw byte is cast to the enum. A value that no case names falls out of the switch and,
    // like Idle, gives nullopt.
    switch (static_cast<PS>(state)) {
        case PS::OutOfService:
            // Flag 1 marks states that need the operator's attention: out of service, ringing,
            // call-back ringing and hurry-up.
            return TPhoneNotice{QStringLiteral("话机维护忙!"), 1};
        case PS::Ringing:
            return TPhoneNotice{QStringLiteral("来电:%1").arg(number), 1};
        case PS::CallBackRinging:
            return TPhoneNotice{QStringLiteral("回叫振铃:%1").arg(number), 1};
        case PS::Dialing:
            return TPhoneNotice{QStringLiteral("已摘机,请拨号"), 0};
        case PS::Calling:
            return TPhoneNotice{QStringLiteral("正在呼叫 %1,等待对方接听").arg(number), 0};
        case PS::HurryHangup:
            return TPhoneNotice{QStringLiteral("请挂机!"), 1};
        case PS::Connected:
            // This goes through ConnectedNotice, so a blank party number gives "无号码！".
            return ConnectedNotice(number);
        case PS::Idle:
            break;
    }
    return std::nullopt;
}

TPhoneNotice ConnectedNotice(const QString& number) {
    // Blank means empty or only whitespace. A non-blank number is shown as given, without
    // trimming.
    if (number.trimmed().isEmpty()) return {QStringLiteral("无号码！"), 0};
    return {QStringLiteral("正在与 %1 通话").arg(number), 0};
}

TPhoneNotice DialingNotice(const QString& digits) {
    return {QStringLiteral("正在拨号 %1").arg(digits), 0};
}

TPhoneNotice DivertNotice(const QString& digits) {
    return {QStringLiteral("转移至 %1").arg(digits), 0};
}

TPhoneNotice WaitingForHandsetNotice(const QString& digits, int seconds) {
    // The seconds fill %1 and the digits fill %2, so the order of the arg calls must match the
    // placeholders.
    return {QStringLiteral("请在%1秒内摘机,摘机后自动拨打 %2").arg(seconds).arg(digits), 0};
}

TPhoneNotice NotDialledNotice(const QString& number, TDialRefusal why, int seconds, int state) {
    QString reason;
    // Each refusal has a fixed reason. `seconds` is read only for NoHandset and `state` only for
    // StateChanged, where ExtStateName turns it into text.
    switch (why) {
        case TDialRefusal::NoDigits:
            reason = QStringLiteral("号码中没有可拨的数字,请输入 0-9、* 或 #");
            break;
        case TDialRefusal::TooLong:
            reason = QStringLiteral("号码超过23位,请检查号码");
            break;
        case TDialRefusal::NoSession:
            reason = QStringLiteral("分机未登录,请先登录再拨号");
            break;
        case TDialRefusal::Ringing:
            reason = QStringLiteral("话机正在振铃,请先接听或等来电结束后再拨号");
            break;
        case TDialRefusal::InCall:
            reason = QStringLiteral("话机正在通话,请挂机后再拨号");
            break;
        case TDialRefusal::NotHungUp:
            reason = QStringLiteral("话机未挂机,请挂机后再拨号");
            break;
        case TDialRefusal::PhoneBusy:
            reason = QStringLiteral("话机忙,请挂机后再拨号");
            break;
        case TDialRefusal::NoHandset:
            reason = QStringLiteral("%1秒内未摘机,请摘机后重新拨号").arg(seconds);
            break;
        case TDialRefusal::StateChanged:
            reason =
                QStringLiteral("等待摘机时话机变为%1,请重新拨号").arg(core::ExtStateName(state));
            break;
    }
    // The number is trimmed before it is shown. For example, "  8001 " with TooLong gives "8001
    // 未拨出:号码超过23位,请检查号码", and a blank number gives the "号码未拨出:" prefix instead.
    const QString shown = number.trimmed();
    return {(shown.isEmpty() ? QStringLiteral("号码未拨出:") : shown + QStringLiteral(" 未拨出:")) +
                reason,
            1};
}

std::optional<TDialRefusal> RefusalForState(uint8_t state) {
    using PS = pbx::PhoneState;
    switch (static_cast<PS>(state)) {
        case PS::OutOfService:
        case PS::Idle:
        case PS::Dialing:
            // Out of service counts as able to dial, because the phone is in that state right
            // after the login.
            return std::nullopt;
        case PS::Ringing:
        case PS::CallBackRinging:
            return TDialRefusal::Ringing;
        case PS::Calling:
        case PS::Connected:
            return TDialRefusal::InCall;
        case PS::HurryHangup:
            return TDialRefusal::NotHungUp;
    }
    // A byte that no case names falls out of the switch and is refused as PhoneBusy.
    return TDialRefusal::PhoneBusy;
}

}  // namespace console
