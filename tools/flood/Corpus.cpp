/*
 * Generates the flood texts deterministically: a private xorshift generator, seeded by the caller,
 * drives every choice in MakeCorpus, so the same seed and line count give the same bytes.
 * MakeCorpus draws a kind for each line, then that line's content from the same generator, and
 * appends LF. The Japanese words are converted to code page 932 once per call. MakeHostile builds
 * fixed, non-random blocks from the mode name alone, and EndLine gives the closing line without
 * its LF.
 */
#include "tools/flood/Corpus.h"

#include "platform/Cp932.h"

#include <array>
#include <cstdio>
#include <vector>

namespace Flood {

namespace {

// A small generator of our own, so that the corpus is the same with every library.
class TRandom {
public:
    // The multiply wraps modulo 2^32, and the added 1 keeps seed 0 from starting at state 0, which
    // xorshift would never leave.
    explicit TRandom(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    std::uint32_t Next()
    {
        // xorshift32
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Modulo of the next draw; n must not be 0, and each call uses up one draw, so the order of
    // calls fixes the output.
    std::size_t Below(std::size_t n) { return Next() % n; }

private:
    std::uint32_t state_;
};

const std::array<const char*, 12> kSpeakers = {"Alice", "Bob", "Carol", "Dave", "Eve", "Frank",
                                               "Grace", "Heidi", "Ivan", "Judy", "Mallory", "Trent"};
const std::array<const char*, 32> kWords = {
    "the", "market", "is", "busy", "today", "and", "a", "merchant", "sells", "herbs", "near",
    "fountain", "north", "gate", "opens", "at", "dawn", "guards", "watch", "road", "to", "forest",
    "where", "wolves", "hunt", "travellers", "rest", "inn", "bread", "costs", "silver", "coins"};
const std::array<const char*, 4> kColours = {"red", "blue", "green", "yellow"};

// Japanese words in UTF-8; "ソ", "表", "能", "十", "予" have the trail byte 0x5C in code page
// 932, and the half-width kana are single bytes.
const std::array<const char*, 12> kJapanese = {
    "ソフト", "表通り", "能力", "十字路", "予定", "こんにちは", "宝箱", "北の森",
    "ｶﾀｶﾅ", "ﾊﾝｶｸ", "旅人", "銀貨"};

// Speaker, then " >", then each word after a space; two words give, for example, "Eve > road inn".
std::string Speech(TRandom& r, std::size_t words)
{
    std::string line = kSpeakers[r.Below(kSpeakers.size())];
    line += " >";
    for (std::size_t i = 0; i < words; ++i) {
        line += ' ';
        line += kWords[r.Below(kWords.size())];
    }
    return line;
}

std::string Coloured(TRandom& r)
{
    std::string line = kSpeakers[r.Below(kSpeakers.size())];
    line += " >";
    const std::size_t spans = 1 + r.Below(3);
    for (std::size_t i = 0; i < spans; ++i) {
        line += ' ';
        line += kWords[r.Below(kWords.size())];
        switch (r.Below(3)) {
        case 0:
            line += std::string(" /*c=") + kColours[r.Below(kColours.size())] + "*/";
            break;
        case 1:
            line += " /*b*/";
            break;
        default:
            line += " /*s=4*/";
            break;
        }
        line += kWords[r.Below(kWords.size())];
        line += ' ';
        line += kWords[r.Below(kWords.size())];
        line += "/*.*/";
    }
    return line;
}

// The speaker is also taken from the Japanese words; 3 to 8 words follow with no space between
// them.
std::string Japanese(TRandom& r, const std::vector<std::string>& words)
{
    std::string line = words[r.Below(words.size())];
    line += " > ";
    const std::size_t count = 3 + r.Below(6);
    for (std::size_t i = 0; i < count; ++i)
        line += words[r.Below(words.size())];
    return line;
}

// 6 bytes of prefix, 12 decimal digits and 98 hex digits make 116 bytes; cut short, the 60 bytes
// keep the prefix, the digits and 42 hex digits.
std::string MapRow(TRandom& r, bool cutShort)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = "#m57 M";
    for (int i = 0; i < 12; ++i)
        line += static_cast<char>('0' + r.Below(10));
    for (int i = 0; i < 98; ++i)
        line += kHex[r.Below(16)];
    if (cutShort)
        line.resize(60);
    return line;
}

} // namespace

std::string MakeCorpus(std::size_t lines, std::uint32_t seed, CorpusMix* mix, bool shortMapRows)
{
    // A word that does not map to code page 932 throws here, before any line is made and before
    // mix is touched.
    std::vector<std::string> japanese;
    for (const char* w : kJapanese)
        japanese.push_back(Platform::Cp932::FromUtf8OrThrow(w));
    TRandom r(seed);
    CorpusMix counts;
    std::string out;
    out.reserve(lines * 64);
    for (std::size_t n = 0; n < lines; ++n) {
        // 0–59 is speech, 60–79 coloured, 80–94 Japanese and 95–99 a map row; the kind is drawn
        // before the line's content, so changing one line's draws shifts every later line.
        const std::size_t kind = r.Below(100);
        if (kind < 60) {
            out += Speech(r, 4 + r.Below(12));
            ++counts.ascii;
        } else if (kind < 80) {
            out += Coloured(r);
            ++counts.coloured;
        } else if (kind < 95) {
            out += Japanese(r, japanese);
            ++counts.japanese;
        } else {
            out += MapRow(r, shortMapRows);
            ++counts.mapRows;
        }
        out += '\n';
    }
    if (mix)
        *mix = counts;
    return out;
}

std::string MakeHostile(const std::string& mode, std::size_t count, const std::string& pictureBase)
{
    std::string out;
    const auto longLines = [&](const std::string& piece) {
        // Under the connection's own line bound of 1 MiB.
        std::string body;
        while (body.size() + piece.size() < (1u << 20) - 64)
            body += piece;
        for (std::size_t i = 0; i < count; ++i)
            out += "Bob > " + std::to_string(i) + " " + body + "\n";
    };
    if (mode == "long-lines")
        longLines("x");
    else if (mode == "long-amps")
        longLines("&");
    else if (mode == "long-breaks")
        longLines("/*br*/");
    else if (mode == "pictures")
        for (std::size_t i = 0; i < count; ++i)
            out += "Bob > /*img=" + pictureBase + "/p" + std::to_string(i) + ".png width=8 height=8*/\n";
    // A second chain, separate from the one above; an unknown mode matches neither and leaves out
    // empty. With count 0, the list modes still give "#list" and "#end-list".
    if (mode == "medit") {
        for (std::size_t i = 0; i < count; ++i)
            out += "#m-edit\n#.\n";
    } else if (mode == "status") {
        for (std::size_t i = 0; i < count; ++i) {
            // Even i sends a status and odd i a condition: i = 0 gives HP 1000 and MP 500, i = 2
            // gives 998 and 498, and i = 1 gives the flags "-*-----".
            if (i % 2 == 0) {
                // HP and MP move every time, so that every drawing differs.
                const std::size_t hp = 1000 - i % 1000, mp = 500 - i % 500;
                out += "#status:" + std::to_string(hp) + ":1000:" + std::to_string(mp) +
                    ":500:123456:10:20:30:40:50\n";
            } else {
                std::string flags(7, '-');
                flags[i % 7] = '*';
                out += "#cond " + flags + "\n";
            }
        }
    } else if (mode == "list") {
        out += "#list\n";
        for (std::size_t i = 1; i <= count; ++i)
            out += "[" + std::to_string(i) + "] item " + std::to_string(i) + "\n";
        out += "#end-list\n";
    } else if (mode == "list-mib") {
        out += "#list\n";
        for (std::size_t i = 1; i <= count; ++i) {
            std::string item = "[" + std::to_string(i) + "] item " + std::to_string(i) + " ";
            // Pads each item with "x" to exactly 1 MiB before its LF.
            item.resize(1u << 20, 'x');
            out += item + "\n";
        }
        out += "#end-list\n";
    } else if (mode == "short-lists") {
        for (std::size_t i = 0; i < count; ++i)
            out += "#list\n[1] apple  10G\n[2] bread  20G\n[3] cheese 30G\n#end-list\n";
    } else if (mode == "exobj-mib") {
        for (std::size_t i = 0; i < count; ++i) {
            std::string line = "#ex-obj S 32 48 8 " + std::to_string(i);
            // The prefix "#ex-obj S 32 48 8 " is 18 bytes, so the name (the number followed by
            // "n") fills the 1 MiB after it.
            line.resize(18 + (1u << 20), 'n');
            out += line + "\n";
        }
    } else if (mode == "priv") {
        char name[32];
        for (std::size_t i = 0; i < count; ++i) {
            // i = 7 gives the sender "s00007"; from 100000 on, the number takes six digits.
            std::snprintf(name, sizeof name, "s%05zu", i);
            out += std::string("[") + name + "] > hello from " + name + "\n";
        }
    } else if (mode == "priv-tags") {
        out += "[Pal] > hi ";
        char tag[40];
        for (std::size_t i = count; i > 0; --i) {  // names falling
            std::snprintf(tag, sizeof tag, "/*to=n%06zu*/", i);
            out += tag;
        }
        out += "\n";
    } else if (mode == "users") {
        out += "[Pal] > hi\n[Bob] > hi\n";
        char row[40];
        for (std::size_t i = 0; i < count; ++i) {
            // i % 10000 keeps the first number at four digits, so each row is 20 bytes while i
            // stays below 10,000,000.
            std::snprintf(row, sizeof row, "#user %04zu u%07zu\n", i % 10000, i);
            out += row;
        }
        out += "[Pal] > after the rows\n";
    } else if (mode == "priv-one") {
        for (std::size_t i = 0; i < count; ++i) {
            std::string line = "[Pal] > line " + std::to_string(i) + " ";
            // Padded with "p" to 100 bytes, 101 with the LF.
            line.resize(100, 'p');
            out += line + "\n";
        }
    } else if (mode == "priv-pictures") {
        // A private line from each of `count` senders, each naming a picture of its own.
        char line[64];
        for (std::size_t i = 0; i < count; ++i) {
            // Names have two digits for senders 0 to 99 and three from 100 on.
            std::snprintf(line, sizeof line, "[P%02zu] > pic%02zu /*img=", i, i);
            out += line + pictureBase + "/p" + std::to_string(i) + ".x*/\n";
        }
    } else if (mode == "priv-rounds") {
        // 200 senders, `count` rounds of a line of just under 16 KiB from each.
        char head[32];
        for (std::size_t round = 0; round < count; ++round)
            for (int i = 0; i < 200; ++i) {
                std::snprintf(head, sizeof head, "[R%03d] > r%zu ", i, round);
                std::string line = head;
                // 16,320 bytes before the LF; each round sends 200 such lines, one for each sender
                // from R000 to R199.
                line.resize((16u << 10) - 64, 'r');
                out += line + "\n";
            }
    } else if (mode == "list-kb") {
        out += "#list\n";
        for (std::size_t i = 1; i <= count; ++i) {
            std::string item = "[" + std::to_string(i) + "] item " + std::to_string(i) + " ";
            // 1,000 bytes before the LF, padded with "k".
            item.resize(1000, 'k');
            out += item + "\n";
        }
        out += "#end-list\n";
    } else if (mode == "land") {
        for (std::size_t i = 0; i < count; ++i)
            out += i % 2 ? "#ex-notice land=North\n" : "#ex-notice land=South\n";
    }
    return out;
}

std::string EndLine(std::size_t n)
{
    // No LF; the caller adds it.
    return "flood end " + std::to_string(n);
}

} // namespace Flood
