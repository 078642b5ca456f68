# Writes the update mirror's manifest for the release archive that the
# sentrel_release_archive target made.
#
#   cmake -DRELEASE_DIR=build/release \
#         -DBASE_URL=https://mirror.example.net/secure-repo/sentrel/stable \
#         [-DOUTPUT=<file>] [-DTEST_MIRROR=ON] -P scripts/release-manifest.cmake
#
# BASE_URL is where the archive will be published (HTTPS only); the manifest
# names <BASE_URL>/<archive file> and the archive's SHA-256 and size.
# OUTPUT defaults to <RELEASE_DIR>/manifest.json. A build made with the tests
# carries their seams and is published only to a test mirror (TEST_MIRROR=ON).
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED RELEASE_DIR OR NOT DEFINED BASE_URL)
  message(FATAL_ERROR "usage: cmake -DRELEASE_DIR=<dir> -DBASE_URL=https://... "
                      "[-DOUTPUT=<file>] -P release-manifest.cmake")
endif()
# The URL goes into the manifest as it is: refuse what would need escaping.
if(NOT BASE_URL MATCHES "^https://[^\"\\\\ \t\r\n]+$")
  message(FATAL_ERROR "release-manifest: BASE_URL must be an https:// address without "
                      "blanks, quotes or backslashes")
endif()
string(REGEX REPLACE "/+$" "" base "${BASE_URL}")
if(NOT EXISTS ${RELEASE_DIR}/release.json)
  message(FATAL_ERROR "release-manifest: ${RELEASE_DIR}/release.json is missing; "
                      "build the sentrel_release_archive target first")
endif()
file(READ ${RELEASE_DIR}/release.json info)
string(JSON version GET "${info}" version)
string(JSON build GET "${info}" buildNumber)
string(JSON archive GET "${info}" archive)
string(JSON test_build ERROR_VARIABLE no_flag GET "${info}" testBuild)
if(NOT no_flag AND test_build AND NOT TEST_MIRROR)
  message(FATAL_ERROR "release-manifest: ${RELEASE_DIR} holds a build made with the tests; "
                      "configure the release with -DSENTREL_TESTS=OFF")
endif()
if(NOT EXISTS ${RELEASE_DIR}/${archive})
  message(FATAL_ERROR "release-manifest: ${RELEASE_DIR}/${archive} is missing")
endif()
if(NOT DEFINED OUTPUT OR OUTPUT STREQUAL "")
  set(OUTPUT ${RELEASE_DIR}/manifest.json)
endif()

set(manifest "{}")
string(JSON manifest SET "${manifest}" version "\"${version}\"")
string(JSON manifest SET "${manifest}" buildNumber "${build}")
string(JSON manifest SET "${manifest}" channel "\"stable\"")
string(JSON manifest SET "${manifest}" artifacts "{}")
string(JSON manifest SET "${manifest}" artifacts linux "\"${base}/${archive}\"")
# Read by newer programs only; "artifacts" keeps the form older ones read.
file(SHA256 ${RELEASE_DIR}/${archive} sha256)
file(SIZE ${RELEASE_DIR}/${archive} size)
string(JSON manifest SET "${manifest}" checksums "{}")
string(JSON manifest SET "${manifest}" checksums linux
       "{\"sha256\": \"${sha256}\", \"size\": ${size}}")
file(WRITE ${OUTPUT} "${manifest}\n")
message(STATUS "Manifest for build ${build}: ${OUTPUT}")
