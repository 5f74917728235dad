// The recording engine takes its folder, counter, time standard and login from the settings.
#include <gtest/gtest.h>

#include "recording/RecordingSettings.h"

TEST(RecordingSettings, ParametersComeFromTheSettingsAndTheCounterIsSaved) {
    THostParam hp;
    hp.DBDir = "/srv/rec/Database/";
    hp.VoiceFileCount = 7;
    TUiSettings ui;
    ui.RadioGroup_TimeSelect = 1;
    ui.Edit_RecordIP = "127.0.0.2";
    ui.Edit_Username = "rec";
    ui.MaskEdit_Password = "pw";
    int saves = 0;
    auto p = RecordCtrlParamsFrom(hp, ui, [&] {
        ++saves;
        return true;
    });
    EXPECT_EQ(p.voiceFileRoot, "/srv/rec/Database/voiceFile");
    EXPECT_EQ(p.timeStandard, 1);
    EXPECT_EQ(p.voiceFileCount, 7);
    EXPECT_TRUE(p.saveVoiceFileCount(8));
    EXPECT_EQ(hp.VoiceFileCount, 8);
    EXPECT_EQ(saves, 1);

    const auto l = RecordLinkParamsFrom(ui);
    EXPECT_EQ(l.hostIP, "127.0.0.2");
    EXPECT_EQ(l.portText, "5003");  // the port field's own value at every start
    EXPECT_EQ(l.userName, "rec");
    EXPECT_EQ(l.pulseMs, 25000);
    EXPECT_EQ(l.autoLoginMs, 15000);
}
