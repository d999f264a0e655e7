// What a demo world says: its characters, the land they log in to, the greeting, the
// switches it refuses and fixed answers to commands. Texts are code page 932.
//
// A scenario file is UTF-8 text, one directive a line (converted to code page 932 once):
//
//   ; a comment (so is a line that starts with '#', and an empty line)
//   line-end lf | crlf | cr          the end of every line the server sends (default lf)
//   guest NAME|LAND|AREA             who an unknown ID logs in as (only while no character
//                                    is listed)
//   character ID|NAME|LAND|AREA      a registered character; once one is listed, other IDs
//                                    are refused
//   welcome TEXT                     a line sent after the log-in (repeat for more; the
//                                    first one replaces the default greeting)
//   refuse-switch LINE               a switch line that is not echoed
//   reply COMMAND|TEXT               a line sent when a line with that command arrives
//                                    (repeat for more lines; replaces the built-in answer)
//   speech on | off                  echo text lines as the character's speech (default on)
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace DemoWorld {

struct Character {
    std::string id;  // the login ID; empty for the guest
    std::string name;
    std::string land;
    std::string area;
};

struct Scenario {
    std::string lineEnd = "\n";
    Character guest;
    std::vector<Character> characters;
    std::vector<std::string> welcome;
    std::set<std::string> refusedSwitches;
    std::map<std::string, std::vector<std::string>> replies;
    bool speech = true;

    // The character that logs in with this ID: the listed one, the guest when none is
    // listed, nullptr when the ID is refused.
    const Character* Find(const std::string& id) const;

    // A guest of the demo land with a greeting in coloured markup.
    static Scenario Default();
    // Default() changed by the directives of the text (UTF-8). Throws Exception naming the
    // line for an unknown directive, a malformed one, or text that code page 932 lacks.
    static Scenario Parse(std::string_view utf8);
    static Scenario Load(const std::string& path);
};

} // namespace DemoWorld
