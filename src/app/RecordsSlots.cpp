// Call-record management's place in the start-up order: the playback window (slot 12) and the
// record query page on the main window's search tab, grid and toolbar.
#include <QMediaDevices>
#include <QToolBar>
#include <QToolButton>

#include "app/AppContext.h"
#include "app/CoreModules.h"
#include "core/DiagnosticsLog.h"
#include "core/HostParam.h"
#include "core/SysDM.h"
#include "core/ui/MainForm.h"
#include "platform/Clock.h"
#include "records/ui/AudioPlayForm.h"
#include "records/ui/RecordQueryPage.h"

void CreateAudioPlayForm(TAppContext& ctx) {
    TCoreModules& core = ctx.Core;
    core.AudioPlay_Form = std::make_unique<TAudioPlay_Form>(QMediaDevices::defaultAudioOutput());
    TMain_Form* form = core.Main_Form.get();
    if (!form || !core.Sys_DM || !core.Sys_DM->MainConnection().IsOpen()) return;
    // Playback and deletion use the voice-file folder of the database this run started with.
    TRecordQueryDeps deps;
    deps.db = core.Sys_DM->MainConnection().Db();
    deps.hideNumbers = ctx.HostParam.HideTelNos_Flag;
    deps.voiceRoot = core.Sys_DM->DBDir() + QLatin1String(TSys_DM::kVoiceFolder);
    deps.prompter = &ctx.Prompter;
    deps.log = &ctx.Log;
    deps.player = core.AudioPlay_Form.get();
    auto* deleteButton = form->RecordToolBar()->findChild<QToolButton*>(QStringLiteral("ToolButton1"));
    core.RecordQuery = std::make_unique<TRecordQueryPage>(deps, form->SearchPage(),
                                                          form->RecordGrid(), deleteButton);
    TRecordQueryPage* page = core.RecordQuery.get();
    const IClock& clock = ctx.Clock;
    form->SetOnFirstShow([page, &clock] { page->ApplyFirstShowDefaults(clock.Now()); });
}
