# The macro server on a Qt event loop with the companions' sender, and the whole client
# against the demo world.
target_link_libraries(MacroServer_bench PRIVATE karvel_mainwindow_widgets karvel_skingen karvel_demoworld)
