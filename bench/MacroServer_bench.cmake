# The macro server on a Qt event loop, with the companions' sender.
target_link_libraries(MacroServer_bench PRIVATE karvel_mainwindow_widgets)
