# The window's catch-up after a stall is measured against the wall clock: it runs alone, not beside
# the rest of a parallel suite that would take the cores it catches up with.
set_tests_properties(RealtimeHost.StallCostsFramesButNoTickAndNoSync PROPERTIES RUN_SERIAL TRUE)
# So are the window's presents against the display's refreshes.
set_tests_properties(RealtimeHost.PresentsKeepTheRefreshPlan PROPERTIES RUN_SERIAL TRUE)
