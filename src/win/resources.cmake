# The Windows program's resources: the application manifest, the version
# information and the icon drawn from the page's logo. Included by the root
# CMakeLists.txt on Windows; a program target takes them with
# orvanta_windows_resources(<target>).

enable_language(RC)
find_program(ORVANTA_RSVG_CONVERT rsvg-convert NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(ORVANTA_MAGICK convert NO_CMAKE_FIND_ROOT_PATH REQUIRED)

set(win_dir ${CMAKE_CURRENT_LIST_DIR})
set(win_out ${PROJECT_BINARY_DIR}/generated/win)
set(ORVANTA_ICON_FILE ${win_out}/launcher.ico)
set(ORVANTA_MANIFEST_FILE ${win_out}/launcher.manifest)
# Versions with fewer than three parts count the missing ones as 0.
set(ORVANTA_VERSION_PATCH 0)
if(NOT PROJECT_VERSION_PATCH STREQUAL "")
  set(ORVANTA_VERSION_PATCH ${PROJECT_VERSION_PATCH})
endif()
set(ORVANTA_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${ORVANTA_VERSION_PATCH}.0")

configure_file(${win_dir}/launcher.manifest ${ORVANTA_MANIFEST_FILE} @ONLY)
configure_file(${win_dir}/resources.rc.in ${win_out}/resources.rc @ONLY)

set(page ${win_dir}/../../frontend/dist/index.html)
add_custom_command(OUTPUT ${ORVANTA_ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -DOUTPUT=${ORVANTA_ICON_FILE}
          -DRSVG=${ORVANTA_RSVG_CONVERT} -DMAGICK=${ORVANTA_MAGICK}
          -P ${win_dir}/make_icon.cmake
  DEPENDS ${page} ${win_dir}/make_icon.cmake
  COMMENT "Drawing the launcher's icon from the page's logo")
# windres reads the icon and the manifest while it compiles the script.
set_source_files_properties(${win_out}/resources.rc PROPERTIES
  OBJECT_DEPENDS "${ORVANTA_ICON_FILE};${ORVANTA_MANIFEST_FILE}")
add_library(orvanta_windows_resources OBJECT ${win_out}/resources.rc)

# The tests read the built program with MinGW's binutils and try its
# installer under wine, so they run with or without the other tests.
enable_testing()

function(orvanta_windows_resources target)
  target_link_libraries(${target} PRIVATE orvanta_windows_resources)
  set(scripts ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../scripts)
  add_test(NAME ${target}_resources
    COMMAND ${scripts}/check-windows-exe $<TARGET_FILE:${target}> ${PROJECT_VERSION})
  set_tests_properties(${target}_resources PROPERTIES
    ENVIRONMENT "WINDRES=${CMAKE_RC_COMPILER};OBJDUMP=${CMAKE_OBJDUMP}")
  # Once the target's file name is final (at the end of its folder).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL orvanta_windows_package_test [[${target}]])")
endfunction()

# The installer ships OrvantaLauncher.exe, with WebView2Loader.dll beside it.
function(orvanta_windows_package_test target)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(name STREQUAL "OrvantaLauncher")
    add_test(NAME windows_package
      COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../scripts/test-windows-package
              ${PROJECT_BINARY_DIR} $<TARGET_FILE_DIR:${target}>)
    set_tests_properties(windows_package PROPERTIES TIMEOUT 300)
  endif()
endfunction()
