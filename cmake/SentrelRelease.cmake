# Release archive for the update mirror: the installed program (sentrel,
# lib/..., data/...) packed with paths relative to the installation directory,
# as the self-update unpacks it over an installation. The target
# sentrel_release_archive writes into <build>/release:
#   sentrel-<version>-<build number>-linux.tar.gz   the archive
#   release.json                                      its version, build number, file name
#                                                     and whether it is a test build
#   stage/                                            the installed tree that was packed
# scripts/release-manifest.cmake then writes the mirror's manifest for it.

# A packaged build is updated by the package manager, never from an archive.
if(SENTREL_SYSTEM_INSTALL)
  return()
endif()

set(SENTREL_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(SENTREL_RELEASE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_release_archive.cmake)

if(NOT SENTREL_BUILD_NUMBER MATCHES "^[0-9]+$")
  message(WARNING "SENTREL_BUILD_NUMBER is not a whole number: no release archive target")
  return()
endif()
if(NOT SENTREL_VERSION MATCHES "^[A-Za-z0-9._+~-]+$")
  message(WARNING "SENTREL_VERSION holds other characters than A-Z a-z 0-9 . _ + ~ -: "
                  "no release archive target")
  return()
endif()

set(SENTREL_RELEASE_ARCHIVE
    ${SENTREL_RELEASE_DIR}/sentrel-${SENTREL_VERSION}-${SENTREL_BUILD_NUMBER}-linux.tar.gz)
set(release_inputs sentrel sentrel_engine sentrel_app ${ASSET_FILES}
                   ${CMAKE_SOURCE_DIR}/app/services/updater.sh
                   ${CMAKE_SOURCE_DIR}/config.example.jsonc ${SENTREL_RELEASE_SCRIPT})
foreach(plugin ${SENTREL_PLUGINS})
  list(APPEND release_inputs sentrel_${plugin}_plugin)
endforeach()

add_custom_command(
  OUTPUT ${SENTREL_RELEASE_ARCHIVE} ${SENTREL_RELEASE_DIR}/release.json
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUT_DIR=${SENTREL_RELEASE_DIR}
          -DVERSION=${SENTREL_VERSION} -DBUILD_NUMBER=${SENTREL_BUILD_NUMBER}
          -DTEST_BUILD=${SENTREL_TESTS} -P ${SENTREL_RELEASE_SCRIPT}
  DEPENDS ${release_inputs}
  COMMENT "Packing release archive of build ${SENTREL_BUILD_NUMBER}"
  VERBATIM)
add_custom_target(sentrel_release_archive
                  DEPENDS ${SENTREL_RELEASE_ARCHIVE} ${SENTREL_RELEASE_DIR}/release.json)

# The self-update test installs this build and updates it to the next one: the
# same objects with the build record of number + 1, packed the same way, with
# the test's scripted run added (it is never in an installed tree).
if(SENTREL_TESTS AND TARGET sentrel_gui_tests)
  math(EXPR SENTREL_NEXT_BUILD_NUMBER "${SENTREL_BUILD_NUMBER} + 1")
  set(next_dir ${CMAKE_BINARY_DIR}/release-next)
  function(sentrel_write_next_build_info)
    set(SENTREL_BUILD_NUMBER ${SENTREL_NEXT_BUILD_NUMBER})
    configure_file(${CMAKE_SOURCE_DIR}/app/build_info.h.in
                   ${next_dir}/generated/sentrel/build_info.h @ONLY)
  endfunction()
  sentrel_write_next_build_info()

  add_library(sentrel_app_next SHARED EXCLUDE_FROM_ALL
              ${CMAKE_SOURCE_DIR}/app/platform/package_info.cc)
  target_include_directories(sentrel_app_next BEFORE PRIVATE ${next_dir}/generated)
  target_link_libraries(sentrel_app_next PRIVATE sentrel_app_objects)
  set_target_properties(sentrel_app_next PROPERTIES OUTPUT_NAME sentrel_app INSTALL_RPATH "$ORIGIN"
                        LIBRARY_OUTPUT_DIRECTORY ${next_dir}/lib)

  set(next_archive
      ${next_dir}/release/sentrel-${SENTREL_VERSION}-${SENTREL_NEXT_BUILD_NUMBER}-linux.tar.gz)
  add_custom_command(
    OUTPUT ${next_archive} ${next_dir}/release/release.json
    COMMAND ${CMAKE_COMMAND} -DFROM_STAGE=${SENTREL_RELEASE_DIR}/stage
            -DAPP_LIBRARY=$<TARGET_FILE:sentrel_app_next>
            -DEXTRA_LIBRARY=$<TARGET_FILE:sentrel_update_self_test> -DOUT_DIR=${next_dir}/release
            -DVERSION=${SENTREL_VERSION} -DBUILD_NUMBER=${SENTREL_NEXT_BUILD_NUMBER}
            -DTEST_BUILD=ON -P ${SENTREL_RELEASE_SCRIPT}
    DEPENDS ${SENTREL_RELEASE_ARCHIVE} sentrel_app_next sentrel_update_self_test
            ${SENTREL_RELEASE_SCRIPT}
    COMMENT "Packing release archive of build ${SENTREL_NEXT_BUILD_NUMBER} for the tests"
    VERBATIM)
  add_custom_target(sentrel_release_next_archive
                    DEPENDS ${next_archive} ${next_dir}/release/release.json)
  add_dependencies(sentrel_release_next_archive sentrel_release_archive)

  add_dependencies(sentrel_gui_tests sentrel_release_next_archive)
  target_compile_definitions(sentrel_gui_tests PRIVATE
                             SENTREL_RELEASE_ARCHIVE="${SENTREL_RELEASE_ARCHIVE}"
                             SENTREL_NEXT_RELEASE_DIR="${next_dir}/release"
                             SENTREL_NEXT_BUILD_NUMBER=${SENTREL_NEXT_BUILD_NUMBER}
                             SENTREL_CMAKE_COMMAND="${CMAKE_COMMAND}")
endif()
