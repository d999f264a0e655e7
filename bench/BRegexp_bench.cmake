# Single searches call the library's C entries directly, as a plain caller does; long lines are
# also searched by PCRE2 called directly, the measure the library is held to.
target_link_libraries(BRegexp_bench PRIVATE bregexp PkgConfig::PCRE2_16)
