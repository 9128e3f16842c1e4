# The same math tests, cross-built: both builds must compute the same floats.
file(GLOB shared_math_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/math/*.cpp)
target_sources(${t} PRIVATE ${shared_math_tests})
