# Packs an installed build into a release archive (cmake -P; run by the
# sentrel_release_archive target).
#   -DBUILD_DIR=<build tree>      installs it into <OUT_DIR>/stage, or
#   -DFROM_STAGE=<installed tree> starts from a copy of it
#   -DAPP_LIBRARY=<file>          optional: replaces lib/libsentrel_app.so
#   -DEXTRA_LIBRARY=<file>        optional: added to lib/ (test archives only)
#   -DOUT_DIR=<dir> -DVERSION=<text> -DBUILD_NUMBER=<whole number>
#   -DTEST_BUILD=ON|OFF           whether the build carries the test seams
# Writes <OUT_DIR>/sentrel-<VERSION>-<BUILD_NUMBER>-linux.tar.gz (entries
# sentrel, lib/..., data/...) and <OUT_DIR>/release.json.
cmake_minimum_required(VERSION 3.25)

foreach(var OUT_DIR VERSION BUILD_NUMBER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_release_archive: ${var} is required")
  endif()
endforeach()
if(NOT BUILD_NUMBER MATCHES "^[0-9]+$")
  message(FATAL_ERROR "make_release_archive: BUILD_NUMBER must be a whole number")
endif()
if(NOT VERSION MATCHES "^[A-Za-z0-9._+~-]+$")
  message(FATAL_ERROR "make_release_archive: VERSION may hold only A-Z a-z 0-9 . _ + ~ -")
endif()

set(stage ${OUT_DIR}/stage)
set(name sentrel-${VERSION}-${BUILD_NUMBER}-linux.tar.gz)
file(REMOVE_RECURSE ${stage})
file(GLOB old_archives ${OUT_DIR}/sentrel-*-linux.tar.gz)
if(old_archives)
  file(REMOVE ${old_archives})
endif()
file(MAKE_DIRECTORY ${stage})

if(DEFINED FROM_STAGE AND NOT FROM_STAGE STREQUAL "")
  file(COPY ${FROM_STAGE}/ DESTINATION ${stage})
elseif(DEFINED BUILD_DIR AND NOT BUILD_DIR STREQUAL "")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage}
                  OUTPUT_QUIET RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "make_release_archive: installing ${BUILD_DIR} failed")
  endif()
else()
  message(FATAL_ERROR "make_release_archive: BUILD_DIR or FROM_STAGE is required")
endif()
if(DEFINED APP_LIBRARY AND NOT APP_LIBRARY STREQUAL "")
  file(COPY_FILE ${APP_LIBRARY} ${stage}/lib/libsentrel_app.so)
endif()
if(DEFINED EXTRA_LIBRARY AND NOT EXTRA_LIBRARY STREQUAL "")
  file(COPY ${EXTRA_LIBRARY} DESTINATION ${stage}/lib)
endif()
foreach(entry sentrel lib data)
  if(NOT EXISTS ${stage}/${entry})
    message(FATAL_ERROR "make_release_archive: the installed tree has no ${entry}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUT_DIR}/${name} -- sentrel lib data
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "make_release_archive: packing ${name} failed")
endif()
if(TEST_BUILD)
  set(test_build true)
else()
  set(test_build false)
endif()
file(WRITE ${OUT_DIR}/release.json
     "{\n  \"version\": \"${VERSION}\",\n  \"buildNumber\": ${BUILD_NUMBER},\n"
     "  \"archive\": \"${name}\",\n  \"testBuild\": ${test_build}\n}\n")
message(STATUS "Release archive: ${OUT_DIR}/${name}")
