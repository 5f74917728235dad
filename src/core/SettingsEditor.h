// The decisions behind the settings window: what it shows, what its apply buttons change, and the
// preparation of a new database folder. No widgets here; nothing here saves the settings file
// (changes reach ini/sys.ini at the next save).
#pragma once

#include <QString>
#include <functional>

#include "core/DbConnection.h"
#include "core/HostParam.h"

namespace platform {
class ILogSink;
class IPrompter;
}  // namespace platform

namespace core {

// Main thread only. The record, window values, prompter and log must outlive the editor.
class TSettingsEditor {
  public:
    static constexpr const char* kDbFileName = "Notes_DB.db";

    // `createDatabase` makes a new main database file with its full schema at the given path.
    TSettingsEditor(THostParam& param, TUiSettings& ui, platform::IPrompter& prompter,
                    platform::ILogSink& log,
                    std::function<DbStatus(const QString& dbFile)> createDatabase);
    TSettingsEditor(const TSettingsEditor&) = delete;
    TSettingsEditor& operator=(const TSettingsEditor&) = delete;

    const THostParam& Param() const { return param_; }
    const TUiSettings& Ui() const { return ui_; }

    // Bottom "应 用": when `dbFileText` names an existing file and the port text is a decimal
    // number from 1 to 65535, DBFile := it and RemotePort := the port, and the operator is told
    // that the change acts from the next start; otherwise an error box that names what is wrong,
    // and nothing changes. The database in use
    // and the query service's port stay as they are until the next start. Returns true on change.
    bool Apply(const QString& dbFileText, const QString& portText);
    // "应 用" of the PBX page: the PBX address and the two dialling prefixes, at once. An address
    // that is empty or no IPv4 address (the voice is checked against it) is refused with an error
    // box (ExchangeAddressRefusal) and nothing changes. Returns true on change.
    bool ApplyPbx(const QString& hostIP, const QString& outNo, const QString& ldNo);
    // "应 用" of the ring page: 0 ring on, 1 off.
    void ApplyRing(int ringFlag);
    // The hide-numbers check box: its state is what the next save stores, applied or not.
    void SetHideTelNos(bool hide);

    // "...": prepares `folder` (trailing "/") as a database folder: creates Notes_DB.db with its
    // schema when the folder holds none (an existing file is kept), and the voiceFile subfolder
    // when missing. Returns the database path for the edit; empty when the voiceFile folder could
    // not be made (logged). A database that could not be created is only logged: apply then finds
    // no file and says so.
    QString PrepareDatabaseFolder(const QString& folder);

  private:
    THostParam& param_;
    TUiSettings& ui_;
    platform::IPrompter& prompter_;
    platform::ILogSink& log_;
    std::function<DbStatus(const QString&)> createDatabase_;
};

// The refusal of an exchange address that is empty or no IPv4 address, naming what was typed.
QString ExchangeAddressRefusal(const QString& hostIP);

struct TSysDMOptions;

// Makes a new main database at `dbFile` exactly as the database module makes one at start-up:
// every table, and the built-in account of `options` in Users_Table. `options` is the module's
// set-up in effect; its main file is replaced by `dbFile` and no CRM database is looked for.
DbStatus CreateMainDatabase(const QString& dbFile, TSysDMOptions options, platform::ILogSink& log);

}  // namespace core
