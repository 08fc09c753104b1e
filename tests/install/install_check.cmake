# cmake -DBUILD_DIR=... -DPREFIX=... -DICON_SIZES=16;24;... -P install_check.cmake
function(fail)
  message(FATAL_ERROR "install check: ${ARGN}")
endfunction()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT (rc EQUAL 0))
  fail("cmake --install failed: ${err}")
endif()

set(expected bin/lingxu bin/lingxu-cloud bin/lingxu-pack share/applications/lingxu.desktop
    share/lingxu/shaders/xianxia_pbr_stylized.glsl share/lingxu/assets/textures
    share/doc/lingxu/README.md lib/systemd/system/lingxu-cloud.service)
foreach(s ${ICON_SIZES})
  list(APPEND expected share/icons/hicolor/${s}x${s}/apps/lingxu.png)
endforeach()
foreach(f ${expected})
  if(NOT EXISTS ${PREFIX}/${f})
    fail("${f} was not installed")
  endif()
endforeach()
file(READ ${PREFIX}/share/applications/lingxu.desktop desktop)
if(NOT (desktop MATCHES "\nExec=lingxu\n"))
  fail("the desktop entry does not start lingxu")
endif()
if(NOT (desktop MATCHES "\nIcon=lingxu\n"))
  fail("the desktop entry does not name the icon")
endif()

# From a folder of its own, with nothing pointing at the source tree: the game must find its data
# beside itself, say so, and run.
set(elsewhere ${PREFIX}/elsewhere)
file(MAKE_DIRECTORY ${elsewhere})
set(clean_env ${CMAKE_COMMAND} -E env --unset=LINGXU_DATA --unset=LINGXU_SERVER_URL)
execute_process(COMMAND ${clean_env} ${PREFIX}/bin/lingxu --version WORKING_DIRECTORY ${elsewhere}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT (rc EQUAL 0))
  fail("lingxu --version failed: ${err}")
endif()
if(NOT (out MATCHES "\ndata ${PREFIX}/share/lingxu\n"))
  fail("the installed game does not use its own data:\n${out}")
endif()

execute_process(COMMAND ${clean_env} ${PREFIX}/bin/lingxu --headless --seconds 2 --user-data ${PREFIX}/user
                        --dump-state ${elsewhere}/state.json
                WORKING_DIRECTORY ${elsewhere} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT (rc EQUAL 0))
  fail("the installed game failed (${rc}):\n${err}")
endif()
if(NOT (err MATCHES "data folder '${PREFIX}/share/lingxu'"))
  fail("the installed game read other data:\n${err}")
endif()
if(err MATCHES "\\[ERROR\\]")
  fail("the installed game logged errors:\n${err}")
endif()
file(READ ${elsewhere}/state.json state)
string(JSON frames GET "${state}" frames)
if(NOT (frames EQUAL 120))
  fail("2 headless seconds gave ${frames} frames")
endif()

execute_process(COMMAND ${PREFIX}/bin/lingxu-pack --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT (rc EQUAL 0))
  fail("the installed lingxu-pack --help failed")
endif()
execute_process(COMMAND ${PREFIX}/bin/lingxu-cloud --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT (rc EQUAL 0))
  fail("the installed lingxu-cloud --help failed")
endif()

file(REMOVE_RECURSE ${PREFIX})
