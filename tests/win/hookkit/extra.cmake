# The churn test initialises the kit in a process of its own, with a time limit: a hang is the
# fault it looks for. So do the holds that meet trouble (the loader lock held, a thread we may
# not open, our holder suspended by another freezer, the hold lock held) and the slow freezer
# that stops our holder at its suspension.
set_tests_properties(${t} PROPERTIES ENVIRONMENT "GTEST_FILTER=-ThreadChurn.*:HoldTrouble.*:SlowFreezer.*")
add_test(NAME ${t}_thread_churn COMMAND ${t} --gtest_filter=ThreadChurn.*)
# Bounded by design (a few seconds alone; each enable gives up within a few seconds), so the limit
# only needs to tell a hang from a loaded machine.
set_tests_properties(${t}_thread_churn PROPERTIES TIMEOUT 150)
add_test(NAME ${t}_hold_trouble COMMAND ${t} --gtest_filter=HoldTrouble.*)
set_tests_properties(${t}_hold_trouble PROPERTIES TIMEOUT 150)
add_test(NAME ${t}_slow_freezer COMMAND ${t} --gtest_filter=SlowFreezer.*)
set_tests_properties(${t}_slow_freezer PROPERTIES TIMEOUT 150)
