# Datrova's table, its merge and save, and the list's column measuring (Qt Gui, offscreen).
target_link_libraries(Datrova_bench PRIVATE karvel_datrova_widgets)
