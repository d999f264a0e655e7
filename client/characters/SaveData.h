// A character's folder: the ID file and the transfer history.
//
// Every registered character has the folder <program folder><name>.chara\ with
//   .qorrc       the login ID, the current and the previous world server, one a line;
//   .qorrc.bak   the ID file as it was before the last write;
//   Trans.log    line 0 the ID again (an emergency copy, with a note to keep it secret),
//                then one record per land, newest first:
//                «yyyy/mm/dd hh:nn:ss » + land and area, each filled with blanks to 32
//                bytes (longer ones whole) + the server's text form + " " + the event.
// Both files are lines ended by CR LF, code page 932.
//
// The login ID is a credential: the character folder is made private to its owner (0700),
// the ID file, its backup and the history (which repeats the ID) are 0600, every file is
// replaced atomically (a failed write leaves the previous version whole), and no text made
// here for a log or a message ever holds the ID.
//
// The object takes no lock of its own: the caller holds the character's
// classLockObject<classSaveData> key around every call and every read of its fields.
#pragma once

#include "client/characters/CharacterBase.h"
#include "client/characters/IpPort.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Qor {

// The lines of a text as a string list reads them: CR, LF or CR LF end a line; a line break
// at the very end starts no further line.
std::vector<std::string> SplitTextLines(std::string_view text);
// The lines, each followed by CR LF.
std::string JoinTextLines(const std::vector<std::string>& lines);

class classSaveData : public classCharacterBase {
public:
    // Event texts of the history.
    static const std::string EventCreated;    // "キャラクター作成"
    static const std::string EventLoggedIn;   // "ログイン中"
    static const std::string EventLoggedOut;  // "ログアウト"
    static const std::string EventTransfer;   // "世界移動"

    // Builds the paths from the program folder and the flags' name and, when the name is
    // not empty, loads the ID file and the newest location. An empty name leaves every path
    // empty, so that nothing is ever written for a nameless character.
    explicit classSaveData(classCommonData* common);
    ~classSaveData() override;

    // Reads the ID file and then the newest location. False, with nothing changed, when the
    // file is missing or holds fewer than two lines, and when it cannot be read; in that
    // last case `failure` (when given) receives a text for the character's log that names
    // the file (never the ID), so that a connection thread can report it and end cleanly.
    // Never throws.
    bool Load(std::string* failure = nullptr);
    // Writes the ID file (after keeping the previous one as .qorrc.bak). False when the
    // character has no folder or the file cannot be written; the previous file is then
    // left whole.
    bool Save();
    // The folder and files of a newly created character: the ID file with `id` and the
    // server (no previous server) and the history's creation record. True when both were
    // written.
    bool Create(const std::string& id, const std::string& host, int port);
    // The previous server := the current one; the current one := (host, port); then Save.
    bool SetServer(const std::string& host, int port);
    // Adds a record of `event` to the history (see the file comment); true without touching
    // the file when SaveData/TransportLogCount is 0 or less, or when the record would tell
    // what the last one this object wrote told (the same land, area, server and event).
    bool AppendTransLog(const std::string& event);
    // AppendTransLog in two steps, for a run of records: NoteTransLog puts the record into
    // the history held in memory (read from the file at the first record after a write),
    // FlushTransLog writes that history once, atomically. The connection notes every land
    // change of a received batch and writes at the end of the batch, so a world that
    // changes the land on every line costs one write per batch, and the file still ends
    // with a record per change of land. AppendTransLog notes and writes at once.
    bool NoteTransLog(const std::string& event);
    bool FlushTransLog();
    // lastLand and lastArea from the newest record; "???" when the history gives none.
    void ReadLastLocation();

    // The land and area of a history's newest record (line 1): the 31 bytes from byte 21 and
    // from byte 53, as they stand (fewer when the line ends sooner). False without a line 1.
    static bool NewestLocation(const std::vector<std::string>& lines, std::string& land,
                               std::string& area);

    std::string charFolder;        // program folder + name + ".chara\"
    std::string screenshotFolder;  // charFolder + "ScreenShot\"
    std::string idFile;            // charFolder + ".qorrc"
    std::string id;                // the login ID; empty until loaded or created
    TIpPort server[2];             // [0] the current world server, [1] the previous one
    std::string transLog;          // charFolder + "Trans.log"
    std::string lastLand;          // land and area of the newest history record
    std::string lastArea;

private:
    void BuildPaths();
    // What the last record noted by this object told; empty before the first.
    std::string lastTold_;
    // The history with the records noted since the last write; none when all is written.
    std::optional<std::vector<std::string>> pending_;
    std::string IdLine() const;
    std::string Record(const std::string& land, const std::string& area,
                       const std::string& event) const;
};

} // namespace Qor
