# The kit initialises once per process: each installer group runs in a process of its own, and
# the default entry runs only the checks of the built plug-in.
add_dependencies(${t} KRV.CameraMod)
target_compile_definitions(${t} PRIVATE KRV_PLUGIN_PATH="$<TARGET_FILE:KRV.CameraMod>")
set_tests_properties(${t} PROPERTIES ENVIRONMENT "GTEST_FILTER=Dll.*")
foreach(group Disabled InstallA InstallB KitFailed TickRefused)
    add_test(NAME ${t}_${group} COMMAND ${t} --gtest_filter=${group}.*)
endforeach()
