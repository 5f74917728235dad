// The decisions behind the main window: title, close question and save, account gate, exception
// line.
#include "core/MainShell.h"

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

namespace core {

QString MakeMainTitle(const QString& productName, const QString& version) {
    // One pattern for both: the product, " Ver:" and its version; a product without a version is
    // named alone.
    if (productName.isEmpty()) return QStringLiteral("PBX录音系统 Ver:3.1.0 单机版");
    if (version.trimmed().isEmpty()) return productName;
    return QStringLiteral("%1 Ver:%2").arg(productName, version);
}

TMainShell::TMainShell(THostParam& param, TUiSettings& ui, platform::IPrompter& prompter,
                       platform::ILogSink& log, const platform::IClock& clock,
                       std::function<void()> save)
    : param_(param),
      ui_(ui),
      prompter_(prompter),
      log_(log),
      clock_(clock),
      save_(std::move(save)) {}

void TMainShell::SettingsLoaded() {
    // The recording link's port edit starts at its layout value at every start; [host] Port is
    // the console link's and is not shown here. Tests and installations on another port use the
    // --pbx-port option.
    ui_.Edit_RecordPort = TUiSettings().Edit_RecordPort;
}

QString TMainShell::MainTitle() const { return MakeMainTitle(param_.ProductName, param_.Version); }

bool TMainShell::CloseQuery() {
    if (quitWithoutAsking_ == 1) return true;
    // Without a display nobody can answer: a close request then ends the program.
    return prompter_.Ask(QString::fromUtf8(kAppTitle), QStringLiteral("确定要退出吗？"),
                         platform::BoxIcon::Information, platform::BoxButtons::YesNo,
                         platform::BoxAnswer::Yes) == platform::BoxAnswer::Yes;
}

void TMainShell::Close() {
    param_.HostIP = ui_.Edit_RecordIP;
    param_.HostPort = ui_.Edit_RecordPort;
    param_.RecordUserName = ui_.Edit_Username;
    param_.RecordPassword = ui_.MaskEdit_Password;
    param_.TimeStandard = ui_.RadioGroup_TimeSelect;
    if (save_) save_();
}

bool TMainShell::MayManageAccounts(int userId) {
    if (userId == 1) return true;
    prompter_.Warn(QString::fromUtf8(kAppTitle), QStringLiteral("对不起,您不具备帐户管理权限!"));
    return false;
}

void TMainShell::AppExceptionLogger(const QString& message) {
    log_.DebugLog(QStringLiteral("%1 ExceptMsg:%2").arg(platform::ToDbText(clock_.Now()), message));
}

}  // namespace core
