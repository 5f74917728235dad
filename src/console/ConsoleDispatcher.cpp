// Reassembly and dispatch of the console link's messages; login replies and the own phone state.
#include "console/ConsoleDispatcher.h"

#include <algorithm>
#include <exception>

#include "console/ConsoleMsgs.h"
#include "console/PhoneNotices.h"
#include "pbx/LoginMsg.h"
#include "pbx/MsgHead.h"

namespace console {

TConsoleDispatcher::TConsoleDispatcher(TNetPhoneSysParam& state, IConsoleView& view,
                                       platform::INotifier& notifier, platform::ILogSink& log,
                                       TCallControl& calls, TPortManager& ports,
                                       IConRecordSink& records, const core::THostParam& host)
    : state_(state),
      prev_(state),
      view_(view),
      notifier_(notifier),
      log_(log),
      calls_(calls),
      ports_(ports),
      records_(records),
      host_(host) {}

void TConsoleDispatcher::Reassemble(QByteArrayView chunk) {
    // A chunk over the size limit is dropped whole, before the reassembler sees it.
    if (chunk.size() > pbx::kMaxChunkSize) return;
    pbx::TReassembly r = reassembler_.Feed(chunk);
    // Framing notices first: a split notice is always the chunk's last event, and a framing
    // error's line only has to appear beside the messages of its chunk.
    for (const QString& line : r.logLines) log_.DebugLog(line);
    for (QByteArray& msg : r.messages) {
        const auto head = pbx::TMsgHead::Read(msg);
        if (head && head->TypeCode == static_cast<int16_t>(pbx::MsgType::Heartbeat))
            state_.PulseSeen = 1;  // liveness now; the message itself still waits its turn
        waiting_.push_back(std::move(msg));
    }
    // If Reassemble is entered again during a Dispatch, the new messages are only queued; the
    // outer loop drains them afterwards, in arrival order.
    if (busy_) return;
    busy_ = true;
    while (!waiting_.empty()) {
        // The message is taken out of the queue before dispatching, so a nested call that appends
        // to waiting_ does not touch it.
        const QByteArray next = std::move(waiting_.front());
        waiting_.pop_front();
        try {
            Dispatch(next);
        } catch (const std::exception& e) {
            // One failing message never costs the messages after it.
            log_.DebugLog(QStringLiteral("报文处理异常: %1").arg(QString::fromLocal8Bit(e.what())));
        }
    }
    busy_ = false;
}

void TConsoleDispatcher::Dispatch(QByteArrayView msg) {
    const auto head = pbx::TMsgHead::Read(msg);
    if (!head) return;
    const int length = static_cast<int>(msg.size());
    // Messages shorter than a header or longer than the console maximum are ignored without a log
    // line.
    if (length < pbx::kMsgHeadSize || length > pbx::kConsoleMaxMsgSize) return;
    // Zero-filled 1024-byte buffer: offsets a parser reads past the message's own length read as
    // zero bytes.
    QByteArray copy(1024, '\0');
    std::copy(msg.begin(), msg.end(), copy.begin());
    log_.DebugLog(
        QString::asprintf("报文:类型:%d 会话:%d 长度:%d ", head->TypeCode, head->ID, length));

    // Port-manager messages leave prev_ alone. So prev_ holds the state as it stood after the last
    // other message, which is what OnNetPhoneStateChange compares the new phone state against.
    bool keepCopy = true;
    switch (static_cast<pbx::MsgType>(head->TypeCode)) {
        case pbx::MsgType::Heartbeat:
            state_.PulseSeen = 1;
            break;
        case pbx::MsgType::Login:
            OnLoginReply(copy, head->ID);
            break;
        case pbx::MsgType::PhoneState:
            OnPhoneState(copy);
            break;
        case pbx::MsgType::UserInfo:
            // The login and phone-state handlers get the whole padded buffer; user info and SMS
            // get only the message's own bytes.
            view_.OnUserInfo(copy.left(length));
            break;
        case pbx::MsgType::Sms:
            view_.OnSmsStatus(copy.left(length));
            break;
        case pbx::MsgType::ServiceLevel:
            ports_.OnServiceLevelReply(QByteArrayView(copy).first(length));
            keepCopy = false;
            break;
        case pbx::MsgType::Control:
            ports_.OnEvent(QByteArrayView(copy).first(length));
            keepCopy = false;
            break;
        case pbx::MsgType::ExtensionList:
            ports_.OnExtensionListItem(QByteArrayView(copy).first(length));
            keepCopy = false;
            break;
        case pbx::MsgType::WakeupCall:
            ports_.OnWakeupCallReply(QByteArrayView(copy).first(length));
            keepCopy = false;
            break;
        case pbx::MsgType::ServiceClass:
            ports_.OnServiceClassItem(QByteArrayView(copy).first(length));
            keepCopy = false;
            break;
        default:
            break;
    }
    if (keepCopy) prev_ = state_;
}

void TConsoleDispatcher::OnLoginReply(QByteArrayView msg, int16_t id) {
    // A status that matches none of the four known values changes nothing.
    const QByteArray status = pbx::ReadLoginStatus(msg);
    const QString info = QStringLiteral("信息提示");
    if (status == pbx::kLoginAccepted) {
        state_.LoggedIn = 1;
        // The session ID is taken from the reply's header.
        state_.ID = id;
        const QString text = QStringLiteral("%1 登录成功").arg(loginTelNo_);
        view_.ShowPhoneStatus(text, 0);
        log_.DebugLog(text);
        notifier_.Balloon(info, text, platform::BoxIcon::Information);
        view_.SetMainCaptionSuffix(QStringLiteral(" ->>本机号码:%1").arg(loginTelNo_));
        // The number and password set by SetLoginTexts are kept in the state only when the login
        // is accepted.
        state_.OwnTelNo = loginTelNo_;
        state_.Password = loginPassword_;
        view_.ReloadCallLog();
        // The pulse is marked as seen before onLoginAccepted_ starts the pulse watch (TConsole
        // wires it to StartPulseWatch), so the watch begins from a fresh pulse.
        state_.PulseSeen = 1;
        if (onLoginAccepted_) onLoginAccepted_();
        calls_.SendNetPhoneKey(pbx::kKeyLoginDone);
        view_.CloseLoginWindow();
        view_.LoadPanelsAndRefresh();
    } else if (status == pbx::kLoginUnknownUser) {
        const QString text = QStringLiteral("用户不存在!");
        state_.LoggedIn = 0;
        view_.SetLoginCaption(text);
        notifier_.Balloon(info, text, platform::BoxIcon::Warning);
        view_.ShowPhoneStatus(text, 1);
        view_.CloseLoginWindow();
    } else if (status == pbx::kLoginWrongPassword) {
        const QString text = QStringLiteral("密码错误!");
        state_.LoggedIn = 0;
        view_.SetLoginInfo(text);
        notifier_.Balloon(info, text, platform::BoxIcon::Warning);
        view_.ShowPhoneStatus(text, 1);
        view_.CloseLoginWindow();
    } else if (status == pbx::kLoginAlreadyIn) {
        const QString text = QStringLiteral("用户已登录!");
        view_.ShowPhoneStatus(text, 1);
        view_.SetLoginInfo(text);
        notifier_.Balloon(info, text, platform::BoxIcon::Warning);
        view_.CloseLoginWindow();
    }
}

void TConsoleDispatcher::OnPhoneState(QByteArrayView msg) {
    const TPhoneStateMsg m = ParsePhoneState(msg);
    // The state record is updated before the notices, so the handlers below read the new state and
    // peer.
    state_.PhoneState = m.state;
    state_.PeerTelNo = m.number;
    state_.PeerInfo = m.name;
    const bool blank = m.number.trimmed().isEmpty();
    const auto ps = static_cast<pbx::PhoneState>(m.state);
    // Digits that wait for the handset are dropped by a state that is neither off hook nor on
    // hook; the operator reads that beside the new state's notice, which must stay in view too
    // (an incoming call).
    std::optional<TPhoneNotice> notice = PhoneStateNotice(m.state, m.number);
    // Dialing means off hook, and OnNetPhoneStateChange dials the waiting digits. Any other state
    // may drop them. The two notices are joined with two spaces and take the higher flag: a
    // ringing notice plus a dropped-dial notice show side by side.
    if (ps != pbx::PhoneState::Dialing) {
        if (const auto dropped = calls_.DropPendingDial(m.state))
            notice = notice ? TPhoneNotice{notice->text + QStringLiteral("  ") + dropped->text,
                                           std::max(notice->flag, dropped->flag)}
                            : dropped;
    }
    if (notice) view_.ShowPhoneStatus(notice->text, notice->flag);
    switch (ps) {
        case pbx::PhoneState::Ringing: {
            QString text;
            if (!blank) {
                view_.LocateMaininfo(QStringLiteral("Phone1"), m.number);
                // QChar(13), a carriage return, ends the number's line in the balloon text.
                text = QStringLiteral("号码:%1").arg(m.number) + QChar(13);
            } else {
                const QString none = QStringLiteral("(无)");
                text = CallerLines(none, none, none);
            }
            // IncomStyle 1 shows only a balloon, titled with the trunk's panel name when there is
            // one; any other style brings the main window up.
            if (host_.IncomStyle == 1) {
                const auto trunk = view_.TrunkPanelName(m.port);
                const QString title = trunk ? QStringLiteral("外线来电![%1]").arg(*trunk)
                                            : QStringLiteral("最新来电！");
                notifier_.Balloon(title, text, platform::BoxIcon::Information);
            } else {
                BringUpCaller();
            }
            break;
        }
        case pbx::PhoneState::CallBackRinging:
            if (!blank) view_.LocateMaininfo(QStringLiteral("Phone1"), m.number);
            break;
        default:
            break;
    }
    OnNetPhoneStateChange(m);
}

void TConsoleDispatcher::OnNetPhoneStateChange(const TPhoneStateMsg& m) {
    state_.PhoneState = m.state;
    state_.StateFlag = m.flag;
    // With the state now Dialing, DialPending's NetPhoneDial sends the waiting digits at once.
    if (static_cast<pbx::PhoneState>(m.state) == pbx::PhoneState::Dialing) calls_.DialPending();
    view_.ApplyConsoleRights(m.rights);

    using PS = pbx::PhoneState;
    // Call-log rows come from the change between prev_ and this message. Ringing→Idle is a missed
    // call and Dialing→Connected depends on StateFlag. Where the call ends in Idle, the number
    // comes from prev_, since the new message may carry none.
    const auto before = static_cast<PS>(prev_.PhoneState);
    const auto now = static_cast<PS>(m.state);
    if (before == PS::Ringing && now == PS::Idle) {
        records_.AddConRecord(prev_.PeerTelNo, ConRecordState::Missed);
    } else if (before == PS::Ringing && now == PS::Connected) {
        records_.AddConRecord(state_.PeerTelNo, ConRecordState::Answered);
    } else if (before == PS::Dialing && now == PS::Connected) {
        records_.AddConRecord(state_.PeerTelNo, state_.StateFlag != 0 ? ConRecordState::Dialled
                                                                      : ConRecordState::Answered);
    } else if (before == PS::Calling && now == PS::Connected) {
        records_.AddConRecord(state_.PeerTelNo, ConRecordState::Dialled);
    } else if (before == PS::Calling && now == PS::Idle) {
        records_.AddConRecord(prev_.PeerTelNo, ConRecordState::Dialled);
    }
}

void TConsoleDispatcher::BringUpCaller() {
    view_.ShowMainWindow();
    // The caller page opens only if the phone is still ringing when the window comes up.
    if (static_cast<pbx::PhoneState>(state_.PhoneState) == pbx::PhoneState::Ringing) {
        view_.LocateMaininfo(QStringLiteral("Phone1"), state_.PeerTelNo);
        view_.ShowCallerPage();
    }
}

}  // namespace console
