# The churn test initialises the kit in a process of its own, with a time limit: a hang is the
# fault it looks for.
set_tests_properties(${t} PROPERTIES ENVIRONMENT "GTEST_FILTER=-ThreadChurn.*")
add_test(NAME ${t}_thread_churn COMMAND ${t} --gtest_filter=ThreadChurn.*)
set_tests_properties(${t}_thread_churn PROPERTIES TIMEOUT 60)
