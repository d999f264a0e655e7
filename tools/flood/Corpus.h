// The flood corpus: lines of world text as a busy town sends them, made from a fixed seed so
// that every run sends the same bytes.
//
// The mix, line by line: 60 % plain ASCII speech, 20 % speech with colour, bold and size
// markup, 15 % Japanese speech in code page 932 (with characters whose trail byte is 0x5C,
// such as "ソ" and "表", and half-width kana), 5 % "#m57 M" map rows of 116 bytes. Every
// line ends with LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Flood {

struct CorpusMix {
    std::size_t ascii = 0, coloured = 0, japanese = 0, mapRows = 0;
};

// `lines` lines of the corpus, each ended by LF; `mix` (when given) counts the kinds. With
// `shortMapRows` every map row is cut to 60 bytes, short of the 116 of a grid record: a world
// that sends broken records among its text.
std::string MakeCorpus(std::size_t lines, std::uint32_t seed = 13, CorpusMix* mix = nullptr,
                       bool shortMapRows = false);

// The hostile floods: a block of `count` records of one kind, each line ended by LF.
//   "medit"   `count` pairs of "#m-edit" and "#." (the editor opened and closed again)
//   "status"  `count` lines, "#status" with changing values and "#cond " with changing
//             flags in turn
//   "list"    "#list", `count` items "[n] item n" numbered from 1, "#end-list"
//   "priv"    `count` one-line private messages "[sNNNNN] > ...", each from a new sender
//   "priv-tags"  one private line with `count` "/*to=" tags, the names falling
//   "users"   private lines from two senders (two windows), `count` "#user" rows nobody
//             asked for (20 bytes each), then a private line
//   "priv-one"   `count` private lines of 100 bytes from one sender
//   "land"    `count` "#ex-notice land=" lines alternating two lands
//   "list-mib"     one list of `count` items of 1 MiB each
//   "short-lists"  `count` lists of three short items, one after the other
//   "exobj-mib"    `count` "#ex-obj S 32 48 8" figure sizes, each for a name of 1 MiB
//   "long-lines", "long-amps", "long-breaks"
//             `count` speech lines of just under 1 MiB of "x", of "&" or of "/*br*/"
//   "pictures" `count` speech lines, each naming the picture `pictureBase` + "/pN.png" (N from 0)
//             shown 8 x 8 pixels, so that every one of them is in view
//   "priv-pictures" a private line from each of `count` senders, each naming a picture
//             `pictureBase` + "/pN.x" at its own size
//   "priv-rounds"   200 senders, `count` rounds of a private line of just under 16 KiB each
//   "list-kb"  one list of `count` items of 1,000 bytes each
// Empty for a name that is none of these.
std::string MakeHostile(const std::string& mode, std::size_t count, const std::string& pictureBase = {});

// The line that ends a flood: "flood end <n>" (the client shows it like any speech).
std::string EndLine(std::size_t n);

} // namespace Flood
