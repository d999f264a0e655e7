/*
 * Installs handlers that play either end of a move between servers. The target answers "#reserve
 * ID", and after an accepted reservation "#ch-srv-ok" starts the switch block. The source answers
 * "#trans". Both send the rules' scripted lines first and then the line their verdict picks.
 */
#include "tools/demoworld/Transfer.h"

namespace DemoWorld {

namespace {

void Answer(Session& session, const TransferRules& rules, const char* yes, const char* no)
{
    for (const std::string& line : rules.beforeVerdict)
        session.Send(line);
    switch (rules.verdict) {
    case Verdict::Accept:
        session.Send(yes);
        break;
    case Verdict::Refuse:
        session.Send(no);
        break;
    case Verdict::LogOut:
        session.Send("#x");
        break;
    case Verdict::Silent:
        break;
    }
}

} // namespace

void InstallTransferTarget(Server& server, TransferRules rules)
{
    server.On("#reserve", [rules](Session& s, const std::string& line) {
        SessionState& state = s.State();
        // 9 is the length of "#reserve" plus its blank; a shorter line gives an empty ID.
        const std::string id = line.size() > 9 ? line.substr(9) : std::string();
        const Character* character = s.GetScenario().Find(id);
        // Only an Accept verdict checks the ID and the stage. The other verdicts answer as
        // scripted whatever the ID is.
        if (rules.verdict == Verdict::Accept && (id.empty() || !character || state.stage != Stage::AwaitingOpen)) {
            s.Send("#rsv-no");
            return;
        }
        if (rules.verdict == Verdict::Accept) {
            state.loginId = id;
            state.character = *character;
        }
        Answer(s, rules, "#rsv-ok", "#rsv-no");
    });
    server.On("#ch-srv-ok", [](Session& s, const std::string& line) {
        SessionState& state = s.State();
        if (line == "#ch-srv-ok" && state.stage == Stage::AwaitingOpen && !state.loginId.empty())
            state.stage = Stage::SwitchBlock;  // the switch block that follows logs the character in
    });
}

void InstallTransferSource(Server& server, TransferRules rules)
{
    server.On("#trans", [rules](Session& s, const std::string&) { Answer(s, rules, "#trs-ok", "#trs-no"); });
}

std::string ChangeServerLine(int port, const std::string& host)
{
    std::string line = "#ch-srv " + host;
    // Port 0 leaves the port out: ChangeServerLine(0, "h") gives "#ch-srv h".
    if (port != 0)
        line += " " + std::to_string(port);
    return line;
}

} // namespace DemoWorld
