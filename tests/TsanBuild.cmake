# TsanBuild.cmake: what the ThreadSanitizer builds under tests/*/tsan share, included after their project():
# C++20, ccache, the sanitizer's flags, the packages every one of them links, `root` (the repository), and
#   tsan_executable(<name> LIBS <imported targets...> SOURCES <files relative to the repository...>)
# which makes the test program.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
add_compile_options(-fsanitize=thread -g -O1 -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Wno-tsan)
add_link_options(-fsanitize=thread)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)

function(tsan_executable name)
  cmake_parse_arguments(T "" "" "LIBS;SOURCES" ${ARGN})
  list(TRANSFORM T_SOURCES PREPEND ${root}/)
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${root}/src ${root}/tests)
  target_link_libraries(${name} PRIVATE PkgConfig::SDL2 ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads
                        ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE QV_SOURCE_DIR="${root}")
endfunction()
