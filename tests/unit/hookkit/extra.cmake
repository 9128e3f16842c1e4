# The differential tests hold our decoder to Zydis, with Capstone as a second opinion.
find_library(KRV_ZYDIS Zydis REQUIRED)
find_library(KRV_ZYCORE Zycore REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KRV_CAPSTONE REQUIRED IMPORTED_TARGET capstone)
target_link_libraries(${t} PRIVATE ${KRV_ZYDIS} ${KRV_ZYCORE} PkgConfig::KRV_CAPSTONE)

# The two sweeps over Wine's DLLs run as their own ctest entries, in parallel with the rest.
set(krv_hookkit_sweeps "DecoderVsZydis.*:RelocationVsZydis.*")
set_tests_properties(${t} PROPERTIES ENVIRONMENT "GTEST_FILTER=-${krv_hookkit_sweeps}")
add_test(NAME ${t}_decoder_vs_zydis COMMAND ${t} --gtest_filter=DecoderVsZydis.*)
add_test(NAME ${t}_relocation_vs_zydis COMMAND ${t} --gtest_filter=RelocationVsZydis.*)
