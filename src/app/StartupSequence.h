// The fixed order in which the program creates its sixteen windows and data modules, then starts
// the recording service, installs the exception logger and runs the event loop; and the orderly
// stop of every thread that the creations started.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

namespace app {

// Slots of the creation order; each module is created completely before the next.
enum class StartupSlot {
    Main_Form = 1,      // TMain_Form: main window; reads the settings first
    sysset_Form,        // Tsysset_Form: settings window; second settings load
    Sys_DM,             // TSys_DM: database module
    Login_Form,         // TLogin_Form: console phone-user login
    UserInfo_Form,      // TUserInfo_Form: console phone-user information
    Tasks_Form,         // TTasks_Form: task list
    TaskEdit_Form,      // TTaskEdit_Form: task editor
    GSM_Form,           // TGSM_Form: SMS window
    UDPMainForm,        // TUDPMainForm: voice receiver (UDP port, channel rings, WAV writer)
    MoringCall_Form,    // TMoringCall_Form: wake-up call window
    Hint_Form,          // THint_Form: phone-class window
    AudioPlay_Form,     // TAudioPlay_Form: playback window
    Form_RecordLogin,   // TForm_RecordLogin: operator login window
    Form_Account,       // TForm_Account: account window
    DataModule_Server,  // TDataModule_Server: client query service
    Form_Log,           // TForm_Log: log window and log writer thread
};
inline constexpr int kStartupSlotCount = 16;

// Class name of a slot ("TMain_Form" ...).
const char* StartupSlotClass(StartupSlot slot);

// Main thread only.
class TStartupSequence {
  public:
    // Puts the creation of one module into its slot; a slot left empty is skipped at start-up.
    void Fill(StartupSlot slot, std::function<void()> create);
    bool IsFilled(StartupSlot slot) const;

    // Registers a stop for the end: the program registers the log's, then its modules' stop
    // (TProgramModules::Stop, which joins every thread the creations started). Stops run in
    // the reverse order of registration.
    void OnShutdown(std::function<void()> stop);

    // Step 4: runs every filled slot in order. An exception in one creation is passed to
    // `reportError` ("<class>: <message>") and start-up goes on with the next slot.
    void CreateAll(const std::function<void(const QString&)>& reportError);
    // Class names of the slots created so far, in order.
    const QStringList& Created() const { return created_; }

    // A creation that cannot go on (the voice receiver without its UDP port) asks the program to
    // end: the remaining slots are still created, and the event loop is then not entered.
    void RequestTerminate() { terminateRequested_ = true; }
    bool TerminateRequested() const { return terminateRequested_; }

    // Steps 5 to 7 after CreateAll: `startRecordService`, then `installExceptionLogger`, then
    // `runLoop` (returns its exit code). When termination was requested the service is still
    // started, but the loop is not entered and the exit code is 1. Always ends with Shutdown().
    int Run(const std::function<void()>& startRecordService,
            const std::function<void()>& installExceptionLogger,
            const std::function<int()>& runLoop);

    // Stops every registered thread, last registered first. Runs once; later calls do nothing.
    void Shutdown();

  private:
    std::array<std::function<void()>, kStartupSlotCount> slots_;
    std::vector<std::function<void()>> stops_;
    QStringList created_;
    bool terminateRequested_ = false;
    bool shutDown_ = false;
};

}  // namespace app
