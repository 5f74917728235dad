// The fixed creation order of the program's modules, the start of the service, and the stop of
// every thread at the end.
#include "app/StartupSequence.h"

#include <exception>

namespace app {

namespace {
constexpr std::array<const char*, kStartupSlotCount> kClasses = {
    "TMain_Form",  "Tsysset_Form",    "TSys_DM",           "TLogin_Form",   "TUserInfo_Form",
    "TTasks_Form", "TTaskEdit_Form",  "TGSM_Form",         "TUDPMainForm",  "TMoringCall_Form",
    "THint_Form",  "TAudioPlay_Form", "TForm_RecordLogin", "TForm_Account", "TDataModule_Server",
    "TForm_Log",
};

// Slots are numbered from 1, so Main_Form (1) maps to index 0 and Form_Log (16) to index 15; an
// index outside 0..15 makes the at() calls below throw std::out_of_range.
int Index(StartupSlot slot) { return static_cast<int>(slot) - 1; }
}  // namespace

const char* StartupSlotClass(StartupSlot slot) { return kClasses.at(Index(slot)); }

void TStartupSequence::Fill(StartupSlot slot, std::function<void()> create) {
    slots_.at(Index(slot)) = std::move(create);
}

bool TStartupSequence::IsFilled(StartupSlot slot) const {
    return static_cast<bool>(slots_.at(Index(slot)));
}

void TStartupSequence::OnShutdown(std::function<void()> stop) { stops_.push_back(std::move(stop)); }

void TStartupSequence::CreateAll(const std::function<void(const QString&)>& reportError) {
    for (int i = 0; i < kStartupSlotCount; ++i) {
        // A creation that throws is not appended to created_, so Created() lists only the slots
        // whose creation returned normally.
        if (!slots_[i]) continue;
        const QString name = QString::fromLatin1(kClasses[i]);
        try {
            slots_[i]();
            created_ << name;
        } catch (const std::exception& e) {
            reportError(QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(e.what())));
        } catch (...) {
            reportError(QStringLiteral("%1: unknown exception").arg(name));
        }
    }
}

int TStartupSequence::Run(const std::function<void()>& startRecordService,
                          const std::function<void()>& installExceptionLogger,
                          const std::function<int()>& runLoop) {
    if (startRecordService) startRecordService();
    if (installExceptionLogger) installExceptionLogger();
    // The exit code stays 1 when termination was requested; when there is no loop function it
    // becomes 0.
    int code = 1;
    if (!terminateRequested_) code = runLoop ? runLoop() : 0;
    Shutdown();
    return code;
}

void TStartupSequence::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    // Walking backwards runs the modules' stop before the log's stop, which was registered
    // earlier, so the modules can still log while they join their threads.
    for (auto it = stops_.rbegin(); it != stops_.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
            // One failing stop must not keep the others from joining their threads.
        }
    }
}

}  // namespace app
