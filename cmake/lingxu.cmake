# Helpers shared by the engine modules, the game, tests and benchmarks.

function(lingxu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(LINGXU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# lingxu_engine_module(name [PUBLIC libs...] [PRIVATE libs...])
# Builds engine/<name>/*.cpp into engine_<name>; a module with no sources yet is an interface target.
function(lingxu_engine_module name)
  cmake_parse_arguments(M "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/${name}/*.cpp)
  set(target engine_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_PUBLIC} PRIVATE ${M_PRIVATE})
    target_compile_definitions(${target} PRIVATE LINGXU_DATA_DIR="${LINGXU_DATA_DIR}")
    lingxu_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_PUBLIC} ${M_PRIVATE})
  endif()
endfunction()

# lingxu_game_module(name [PUBLIC libs...] [PRIVATE libs...])
# Builds scripts/<name>/*.cpp into scripts_<name> as game code (see lingxu_game_layer). Every game
# module reaches the engine.
function(lingxu_game_module name)
  cmake_parse_arguments(M "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/${name}/*.cpp)
  set(target scripts_${name})
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC engine ${M_PUBLIC} PRIVATE ${M_PRIVATE})
  # The folders above core link in a cycle; the linker walks it often enough to find every symbol.
  set_target_properties(${target} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
  lingxu_warnings(${target})
  lingxu_game_layer(${target})
endfunction()

# lingxu_test(NAME SOURCES... LIBS libs... [GL])
# A GoogleTest executable registered with CTest. GL tests run on Mesa's software renderer
# through SDL's offscreen (EGL) video driver, so no display is needed.
function(lingxu_test name)
  cmake_parse_arguments(T "GL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE LINGXU_DATA_DIR="${LINGXU_DATA_DIR}"
    LINGXU_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}" LINGXU_BINARY_DIR="${CMAKE_BINARY_DIR}"
    LINGXU_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  lingxu_warnings(${name})
  set(env "LINGXU_DATA=${LINGXU_DATA_DIR}")
  set(labels cpu)
  if(T_GL)
    list(APPEND env "SDL_VIDEODRIVER=offscreen" "LIBGL_ALWAYS_SOFTWARE=1")
    set(labels gl)
  endif()
  # Label "gl" marks the suites that draw on the software renderer: `ctest -L gl` or `-LE gl`.
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "${env}" LABELS ${labels} DISCOVERY_TIMEOUT 60)
endfunction()

# lingxu_bench(NAME SOURCES... LIBS libs...): a Google Benchmark executable (not run by ctest).
function(lingxu_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE LINGXU_DATA_DIR="${LINGXU_DATA_DIR}")
endfunction()

# lingxu_game_layer(target): compiles a target's sources as game code, which may include the engine
# but no third-party platform header (scripts/layer_guard.h stops the build on one).
function(lingxu_game_layer target)
  target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/scripts/layer_guard.h)
endfunction()
