# The exit drain runs once per process (the writer's state is the plug-in's one): each of its
# cases has a process of its own, and the default entry runs the rest.
set_tests_properties(${t} PROPERTIES ENVIRONMENT "GTEST_FILTER=-ExitDrain*")
add_test(NAME ${t}_exit_drain COMMAND ${t} --gtest_filter=ExitDrain.*)
add_test(NAME ${t}_exit_drain_slow_disk COMMAND ${t} --gtest_filter=ExitDrainSlowDisk.*)
