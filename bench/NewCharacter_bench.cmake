# The new-character wizard's window (offscreen) and its world page from the loopback web fixture.
target_link_libraries(NewCharacter_bench PRIVATE karvel_newcharacter_widgets karvel_webfixture)
