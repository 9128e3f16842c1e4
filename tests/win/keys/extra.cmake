# The key thread starts once per process and reads CompareFile's name once: each INI has a
# process of its own.
set_tests_properties(${t} PROPERTIES ENVIRONMENT "GTEST_FILTER=CompareFile.*")
add_test(NAME ${t}_device COMMAND ${t} --gtest_filter=CompareDevice.*)
set_tests_properties(${t} ${t}_device PROPERTIES TIMEOUT 60)
