// Builds the recording engine's parameters from the settings record.
#include "recording/RecordingSettings.h"

#include <QDir>

TRecordCtrlParams RecordCtrlParamsFrom(THostParam& hostParam, const TUiSettings& ui,
                                       std::function<bool()> save) {
    TRecordCtrlParams p;
    p.voiceFileRoot = QDir(hostParam.DBDir).filePath(QStringLiteral("voiceFile"));
    p.timeStandard = ui.RadioGroup_TimeSelect;
    p.voiceFileCount = hostParam.VoiceFileCount;
    p.saveVoiceFileCount = [&hostParam, save = std::move(save)](int count) {
        hostParam.VoiceFileCount = count;
        return save ? save() : true;
    };
    return p;
}

TRecordLinkParams RecordLinkParamsFrom(const TUiSettings& ui) {
    TRecordLinkParams p;
    p.hostIP = ui.Edit_RecordIP;
    p.portText = ui.Edit_RecordPort;
    p.userName = ui.Edit_Username;
    p.password = ui.MaskEdit_Password;
    return p;
}
