#include "tools/demoworld/NewCharacterDialog.h"

#include <map>
#include <memory>
#include <mutex>

namespace DemoWorld {

const char* const NamePrompt = "DM > Please enter your name (within 31 letters):";
const char* const PasswordPrompt = "DM > Please enter your password (within 6 letters):";
const char* const MailPrompt = "DM > Plese enter your E-Mail address:";
const char* const ConfirmPrompt = "DM > OK ? [y/n]";

namespace {

enum class Step { Name, Password, Mail, Confirm, Created };

struct Dialogue {
    Step step = Step::Name;
    // The client's state on the server, which keeps it for as long as the server lives.
    SessionState* state = nullptr;
    std::string name;
    Character start;  // where a created character starts
};

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The dialogues of one server's clients. Every call comes from the server's thread while it
// holds its lock; the mutex keeps the map whole all the same.
class Desk {
public:
    Desk(Server& server, NewCharacterRules rules) : server_(server), rules_(std::move(rules)) {}

    void Open(Session& s, const std::string& line)
    {
        SessionState& state = s.State();
        if (state.stage != Stage::AwaitingOpen)
            return;
        const std::string id = line.size() > 5 ? line.substr(6) : std::string();
        if (id == "newuser") {
            {
                std::lock_guard lock(mutex_);
                const Character& guest = s.GetScenario().guest;
                dialogues_[s.Id()] = Dialogue{Step::Name, &state, "",
                                              Character{"", "", rules_.land.empty() ? guest.land : rules_.land,
                                                        rules_.area.empty() ? guest.area : rules_.area}};
            }
            s.Send(NamePrompt + rules_.promptTail);
            return;
        }
        // Any other ID as the built-in handler takes it.
        s.LogInAs(id);
    }

    // Every line a client sends passes here before its handler runs.
    void Heard(const TraceEvent& event)
    {
        if (event.kind != TraceEvent::Kind::Received || event.text.empty() || event.text[0] == '#')
            return;
        std::vector<std::string> replies;
        {
            std::lock_guard lock(mutex_);
            const auto found = dialogues_.find(event.client);
            if (found == dialogues_.end())
                return;
            Dialogue& d = found->second;
            switch (d.step) {
            case Step::Name:
                d.name = event.text;
                d.step = Step::Password;
                replies.push_back(PasswordPrompt + rules_.promptTail);
                break;
            case Step::Password:
                d.step = Step::Mail;
                replies.push_back(MailPrompt + rules_.promptTail);
                break;
            case Step::Mail:
                d.step = Step::Confirm;
                replies.push_back(ConfirmPrompt + rules_.promptTail);
                break;
            case Step::Confirm:
                if (event.text == "n") {
                    d.step = Step::Name;
                    replies.push_back(NamePrompt + rules_.promptTail);
                } else if (event.text != "y") {
                    replies.push_back(ConfirmPrompt + rules_.promptTail);
                } else if (rules_.handOutId) {
                    // The character exists: the switch block that follows logs it in, through
                    // whichever handler ends switch blocks on this server.
                    d.step = Step::Created;
                    d.state->loginId = Trimmed(rules_.id);
                    d.state->character = Character{d.state->loginId, d.name, d.start.land, d.start.area};
                    d.state->stage = Stage::SwitchBlock;
                    replies = rules_.beforeId;
                    replies.push_back("#set-user-id " + rules_.id);
                    replies.insert(replies.end(), rules_.afterId.begin(), rules_.afterId.end());
                }
                break;
            case Step::Created:
                break;
            }
        }
        for (const std::string& reply : replies)
            server_.Send(event.client, reply);
    }

private:
    Server& server_;
    const NewCharacterRules rules_;
    std::mutex mutex_;
    std::map<int, Dialogue> dialogues_;
};

} // namespace

void InstallNewCharacterDialog(Server& server, NewCharacterRules rules,
                               std::function<void(const TraceEvent&)> nextTrace)
{
    auto desk = std::make_shared<Desk>(server, std::move(rules));
    server.On("#open", [desk](Session& s, const std::string& line) { desk->Open(s, line); });
    server.SetTrace([desk, next = std::move(nextTrace)](const TraceEvent& event) {
        desk->Heard(event);
        if (next)
            next(event);
    });
}

} // namespace DemoWorld
