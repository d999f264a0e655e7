# Single searches call the library's C entries directly, as a plain caller does.
target_link_libraries(BRegexp_bench PRIVATE bregexp)
