// The recording engine's place in the start-up order (slot 9): the call-record store, the voice
// path, the recording-control processing and the recording link, bound to the main window's
// controls, then the voice receiver window that opens the UDP port and starts the WAV writer.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "app/AppContext.h"
#include "app/CoreModules.h"
#include "app/ServiceModules.h"
#include "app/StartupSequence.h"
#include "core/DiagnosticsLog.h"
#include "core/ErrorLog.h"
#include "core/HostParam.h"
#include "core/HostParamFiles.h"
#include "core/MainShell.h"
#include "core/SettingsEditor.h"
#include "core/SysDM.h"
#include "core/ui/MainForm.h"
#include "core/ui/RadioGroup.h"
#include "core/ui/SysSetForm.h"
#include "platform/AppPaths.h"
#include "platform/Ipv4Text.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordLink.h"
#include "recording/RecordStore.h"
#include "recording/RecordingSettings.h"
#include "recording/StorageMonitor.h"
#include "recording/VoiceLossReport.h"
#include "recording/VoicePipeline.h"
#include "recording/ui/UDPMainForm.h"

namespace app {

namespace {

// The boxes of the voice-file counter's save (on the saver's thread, or the main thread at the
// stop) must not stop anything: their text goes to the diagnostics log and the default answer is
// taken; the last one is kept for the operator's storage report. Any thread.
class TLogOnlyPrompter final : public platform::IPrompter {
  public:
    explicit TLogOnlyPrompter(platform::ILogSink& log) : log_(log) {}
    platform::BoxAnswer Ask(const QString& title, const QString& text, platform::BoxIcon,
                            platform::BoxButtons, platform::BoxAnswer defaultAnswer) override {
        log_.DebugLog(QStringLiteral("%1: %2").arg(title, text));
        std::lock_guard lock(mutex_);
        last_ = text;
        return defaultAnswer;
    }
    QString LastText() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

  private:
    platform::ILogSink& log_;
    mutable std::mutex mutex_;
    QString last_;  // guarded by mutex_
};

// The main window's recording-link controls drive the link and the processing.
void BindLinkControls(core::TMain_Form& form, recording::TRecordLink& link,
                      recording::TProcessRecordMsg& proc, recording::TUdpVoiceReceiver& receiver,
                      platform::IPrompter& prompter) {
    const core::TRecordLinkControls c = form.LinkControls();
    QToolButton* start = c.TeSpeedButton_StartServer;
    start->setText(link.StartButtonCaption());
    QObject::connect(&link, &recording::TRecordLink::ServiceStateChanged, start,
                     [start](int, const QString& caption) { start->setText(caption); });
    // The link's state beside the start button and in the status bar, at all times.
    form.SetLinkStatus(link.LinkStatusText(), false);
    QObject::connect(&link, &recording::TRecordLink::LinkStatusChanged, &form,
                     [&form](recording::LinkStatus st, const QString& text) {
                         form.SetLinkStatus(text, st != recording::LinkStatus::Up &&
                                                      st != recording::LinkStatus::Stopped);
                     });
    form.SetRecordService([&link] { link.ToggleRecordService(); });

    // The fields are read at the next connect and login. The exchange's address must be an IPv4
    // address (the voice is checked against it too): an empty or malformed one never reaches the
    // link, and leaving the field with one is refused with a box and puts back the one in use.
    auto address = [&link, c] {
        const QString typed = c.Edit_RecordIP->text();
        link.SetPbxAddress(platform::IsIPv4Address(typed) ? typed.trimmed() : link.Params().hostIP,
                           c.Edit_RecordPort->text());
    };
    QObject::connect(c.Edit_RecordIP, &QLineEdit::editingFinished, &link, [&link, c, &prompter] {
        const QString typed = c.Edit_RecordIP->text();
        if (platform::IsIPv4Address(typed)) return;
        c.Edit_RecordIP->setText(link.Params().hostIP);  // before the box takes the focus
        prompter.Error(QString::fromUtf8(core::kAppTitle), core::ExchangeAddressRefusal(typed));
    });
    auto login = [&link, c] {
        link.SetLogin(c.Edit_Username->text(), c.MaskEdit_Password->text());
    };
    QObject::connect(c.Edit_RecordIP, &QLineEdit::textChanged, &link, address);
    QObject::connect(c.Edit_RecordPort, &QLineEdit::textChanged, &link, address);
    QObject::connect(c.Edit_Username, &QLineEdit::textChanged, &link, login);
    QObject::connect(c.MaskEdit_Password, &QLineEdit::textChanged, &link, login);
    if (c.RadioGroup_TimeSelect)
        QObject::connect(c.RadioGroup_TimeSelect, &core::TRadioGroup::ItemIndexChanged, &link,
                         [&proc](int index) { proc.SetTimeStandard(index); });

    QObject::connect(c.Button_Connect, &QPushButton::clicked, &link,
                     &recording::TRecordLink::ConnectToPbx);
    QObject::connect(c.Button_Login, &QPushButton::clicked, &link, &recording::TRecordLink::Login);
    QObject::connect(c.Button8, &QPushButton::clicked, &link, &recording::TRecordLink::CloseLink);
    QObject::connect(c.N18, &QAction::triggered, &link, &recording::TRecordLink::SendKeepAlive);

    // "开启自动获取PBX IP地址": a two-state switch that nothing reads; it may only be switched on
    // while the service is stopped.
    QPushButton* autoIp = c.Button_AutoGetIP;
    QObject::connect(autoIp, &QPushButton::clicked, &link, [autoIp, &link, &prompter] {
        if (autoIp->property("tag").toInt() == 1) {
            autoIp->setText(QStringLiteral("开启自动获取PBX IP地址"));
            autoIp->setProperty("tag", 0);
        } else if (link.ServiceOn()) {
            prompter.Inform(QString::fromUtf8(core::kAppTitle),
                            QStringLiteral("请先停止当前的录音服务！"));
        } else {
            autoIp->setText(QStringLiteral("关闭自动获取PBX IP地址"));
            autoIp->setProperty("tag", 1);
        }
    });

    // The hidden "debugUDP" item and the receiver window's LogFlag switch the same dump.
    form.SetDebugUdpToggle([&receiver] { receiver.ToggleHexLog(); });
}

}  // namespace

void CreateUDPMainForm(TAppContext& ctx) {
    TCoreModules& core = ctx.Modules.Core;
    TServiceModules& s = ctx.Modules.Services;
    if (!core.Main_Form) throw std::runtime_error("the recording engine needs the main window");
    if (!core.Sys_DM) throw std::runtime_error("the recording engine needs the database module");
    core::TMain_Form& form = *core.Main_Form;

    recording::VoicePipelineConfig vc;
    vc.udp.port = s.Ports.Udp;
    s.Voice = std::make_unique<recording::TVoicePipeline>(s.AcceptVoice, ctx.Log, vc);
    // Voice is taken only from the address in the settings record (not the window's field).
    s.Voice->Receiver().SetPbxAddress(ctx.HostParam.HostIP);  // logs a text that is no address

    // The counter is counted at every new voice file and written to the settings file at most
    // once a second (and at every orderly stop), never per call and never on the main thread: a
    // failing save is never shown in a box; it is a storage fault (below).
    auto quiet = std::make_unique<TLogOnlyPrompter>(ctx.Log);
    TLogOnlyPrompter* counterPrompter = quiet.get();
    s.QuietPrompter = std::move(quiet);
    s.CounterFiles =
        std::make_unique<core::THostParamFiles>(ctx.Paths, ctx.Secrets, *s.QuietPrompter, ctx.Log);
    core::THostParamFiles* counterFiles = s.CounterFiles.get();
    s.CounterSave = std::make_unique<recording::TCoalescedSave>([counterFiles, &ctx] {
        const int count = ctx.HostParam.VoiceFileCount;
        return [save = counterFiles->PrepareWrite(ctx.HostParam, ctx.UiSettings), &log = ctx.Log,
                count] {
            const bool ok = save();
            if (!ok) log.DebugLog(QStringLiteral("保存设置失败: VoiceFileCount:%1").arg(count));
            return ok;
        };
    });
    recording::TCoalescedSave* counterSave = s.CounterSave.get();
    // The call-record store, and what the last run left, before recording starts.
    recording::TRecordCtrlParams recordParams = recording::RecordCtrlParamsFrom(
        ctx.HostParam, ctx.UiSettings, [counterSave] { counterSave->Note(); });
    CreateRecordStore(ctx, recordParams.voiceFileRoot);
    // A save that fails is told as the other storage faults are (error log, balloon, status bar),
    // once per spell, and so is the save that succeeds after it. The handler goes before the
    // monitor at the end (TServiceModules::Stop).
    recording::TStorageMonitor* monitor = s.Storage.get();
    counterSave->SetSpellHandler(
        [monitor, counterPrompter, file = ctx.Paths.SysIni()](bool failing) {
            QString why;
            if (failing) {
                why = counterPrompter->LastText();  // the file and the cause
                if (why.isEmpty()) why = file;      // a save that threw: its fault is told too
            }
            monitor->SetSettingsSaveError(why);
        });
    // A voice file that stays unwritable is written to the error log too.
    s.Voice->Writer().SetErrorLog(ctx.Modules.ErrorLog.get());
    s.ProcessRecordMsg = std::make_unique<recording::TProcessRecordMsg>(
        std::move(recordParams), s.Clock, ctx.Log, s.Voice->Recorder(), *s.RecordStore);

    // The link starts from the main window's fields; a port named on the command line replaces
    // the port field's.
    recording::TRecordLinkParams lp = recording::RecordLinkParamsFrom(ctx.UiSettings);
    lp.graceMs = ctx.HostParam.RecordGraceSeconds * 1000;
    QStringList errors;
    recording::ApplyRecordLinkOptions(QCoreApplication::arguments(), lp, &errors);
    for (const QString& e : errors) ctx.Log.DebugLog(QStringLiteral("Bad option: ") + e);
    if (lp.portText != ctx.UiSettings.Edit_RecordPort) {
        ctx.UiSettings.Edit_RecordPort = lp.portText;
        form.LinkControls().Edit_RecordPort->setText(lp.portText);
    }
    s.RecordLink = std::make_unique<recording::TRecordLink>(lp, *s.ProcessRecordMsg, s.AcceptVoice,
                                                            form.Notifier(), ctx.Log);
    BindLinkControls(form, *s.RecordLink, *s.ProcessRecordMsg, s.Voice->Receiver(), ctx.Prompter);
    recording::TStorageMonitor* storage = s.Storage.get();
    s.RecordLink->SetStorageCheck([storage] { return storage->Summary(); });
    // A stop is seen by the link's reader the moment it arrives: the writer then never puts the
    // audio that came after it into the call's file, however late the stop is processed.
    recording::TWaveWriteThread* writer = &s.Voice->Writer();
    s.RecordLink->SetStopPeek([writer](int ch, int64_t ns) { writer->NoteStopArrived(ch, ns); });
    // Nor audio that arrived after what the reader has read so far: a stop not read yet (a late
    // reader) still cuts its call where it arrived.
    s.RecordLink->SetReadHorizon([writer](int64_t ns) { writer->SetReadHorizon(ns); });

    // Loss is never silent: a summary line at most once a minute, a notice until seen.
    core::TDiagnosticsLog* diag = &ctx.Log;
    s.LossReport = std::make_unique<recording::TVoiceLossReport>(
        s.Voice->Receiver(), s.Voice->Writer(), ctx.Log,
        [&form](const QString& text) { form.ShowVoiceLoss(text); },
        [diag] { return diag->Ring().Dropped(); });
    // Voice from another address than the exchange's is dropped, and said so: in the error log
    // (and on stderr) and in the status bar.
    core::TErrorLog* errorLog = ctx.Modules.ErrorLog.get();
    const auto voicePathNotice = [&form, errorLog, diag](const QString& text) {
        diag->DebugLog(text);
        if (errorLog) errorLog->DebugLog(text);
        form.ShowVoiceLoss(text);
    };
    s.LossReport->SetForeignNotice(voicePathNotice);
    // So is no voice at all while calls are recorded (the exchange's voice aimed elsewhere).
    s.LossReport->SetSilenceNotice(voicePathNotice, [&s] {
        return s.UDPMainForm ? s.UDPMainForm->Port->text().toUShort() : s.Ports.Udp;
    });
    auto* lossTimer = new QTimer(s.RecordLink.get());
    recording::TVoiceLossReport* report = s.LossReport.get();
    QObject::connect(lossTimer, &QTimer::timeout, s.RecordLink.get(), [report] {
        report->Tick(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count());
    });
    lossTimer->start(1000);

    // The settings window's PBX page changes the settings record's address: voice is then taken
    // from the new one.
    if (core.sysset_Form) {
        recording::TUdpVoiceReceiver* receiver = &s.Voice->Receiver();
        QObject::connect(core.sysset_Form.get(), &core::Tsysset_Form::PbxApplied,
                         s.RecordLink.get(),
                         [receiver, &ctx] { receiver->SetPbxAddress(ctx.HostParam.HostIP); });
    }

    // The voice receiver window: opens the UDP port, then starts the WAV writer.
    s.UDPMainForm = std::make_unique<recording::TUDPMainForm>(*s.Voice, ctx.Prompter,
                                                              ctx.Paths.AppDir() + "test100.dat");
    form.SetUdpWindow(s.UDPMainForm.get());
    if (!s.UDPMainForm->FormCreate()) ctx.Startup.RequestTerminate();
}

}  // namespace app
