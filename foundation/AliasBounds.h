// The picture alias files ("chara\*.ali") as the client reads them and the updater puts them
// in place: one bound both keep.
#pragma once

// The largest alias file the client reads and the updater installs (bytes); a larger one is
// left out whole.
inline constexpr unsigned long long MaxAliasFileBytes = 4ull << 20;
