# The native build's Windows parts. One configure of the native tree builds
# the two mingw-w64 trees as external projects: i686 (the shipped stub) and
# x86_64 (the 64-bit stub, the Windows packer and the Wine test programs).
# With QUENDRA_WINDOWS_TREES off, the trees named here must already be built
# (the sanitizer tree of tools/test.sh reuses those of the main build).
#
# Whatever the packer looks for relative to itself is staged in
# <build>/share/quendra, the same layout as an installed <prefix>/share/quendra:
# the packer in <build>/packer finds it at ../share/quendra, as the installed
# one does from <prefix>/bin. Nothing of the build tree is compiled into it.
include(ExternalProject)

option(QUENDRA_WINDOWS_TREES "Build the i686 and x86_64 trees as part of this build" ON)
set(QUENDRA_I686_TREE "${CMAKE_BINARY_DIR}/i686" CACHE PATH "The i686 (shipped stub) build tree")
set(QUENDRA_X86_64_TREE "${CMAKE_BINARY_DIR}/x86_64" CACHE PATH "The x86_64 build tree")

set(QUENDRA_STUB_I686 "${QUENDRA_I686_TREE}/quendra-stub.exe")
set(QUENDRA_STUB_X86_64 "${QUENDRA_X86_64_TREE}/quendra-stub.exe")
set(QUENDRA_PACK_X86_64 "${QUENDRA_X86_64_TREE}/packer/quendra-pack.exe")
set(QUENDRA_WINE_TOOLS "${QUENDRA_X86_64_TREE}/tests/wine")
set(QUENDRA_WINE_DRIVER "${QUENDRA_X86_64_TREE}/wine/driver/quendra-wine-driver.exe")
# The native packer, which the Windows trees' end-to-end tests pack with.
set(QUENDRA_NATIVE_PACK "${CMAKE_BINARY_DIR}/packer/quendra-pack")

set(windows_tree_targets "")
if(QUENDRA_WINDOWS_TREES)
  # What the Windows trees build from: a tree is built again when one of
  # these changes, and only then.
  file(GLOB_RECURSE windows_tree_sources CONFIGURE_DEPENDS LIST_DIRECTORIES false
    ${PROJECT_SOURCE_DIR}/stub/* ${PROJECT_SOURCE_DIR}/format/* ${PROJECT_SOURCE_DIR}/packer/*
    ${PROJECT_SOURCE_DIR}/winapi/* ${PROJECT_SOURCE_DIR}/wine/driver/* ${PROJECT_SOURCE_DIR}/tests/wine/*
    ${PROJECT_SOURCE_DIR}/cmake/*)
  list(APPEND windows_tree_sources ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${PROJECT_SOURCE_DIR}/tests/CMakeLists.txt
    ${PROJECT_SOURCE_DIR}/wine/CMakeLists.txt)
  set(byproducts_x86_64 ${QUENDRA_STUB_X86_64} ${QUENDRA_WINE_DRIVER})
  set(byproducts_i686 ${QUENDRA_STUB_I686})
  foreach(arch x86_64 i686)
    string(TOUPPER ${arch} ARCH)
    set(arguments
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-${arch}.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DQUENDRA_TESTS=${QUENDRA_TESTS}
      -DQUENDRA_NATIVE_PACK=${QUENDRA_NATIVE_PACK}
      -DQUENDRA_STUB_FACTS=${QUENDRA_STUB_FACTS})
    if(arch STREQUAL "i686")
      list(APPEND arguments -DQUENDRA_WINE_TOOLS_DIR=${QUENDRA_WINE_TOOLS} -DQUENDRA_WINE_DRIVER=${QUENDRA_WINE_DRIVER})
    endif()
    ExternalProject_Add(windows_${arch}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${QUENDRA_${ARCH}_TREE}
      CMAKE_ARGS ${arguments}
      BUILD_ALWAYS OFF
      BUILD_BYPRODUCTS ${byproducts_${arch}}
      INSTALL_COMMAND ""
      USES_TERMINAL_BUILD ON)
    ExternalProject_Add_StepDependencies(windows_${arch} build ${windows_tree_sources})
    list(APPEND windows_tree_targets windows_${arch})
  endforeach()
endif()

# What smoke runs, laid out as in the source tree: smoke.py and the Wine
# harness it shares with the end-to-end tests; beside them the stub's facts
# that the native build prints (stub/resources/CMakeLists.txt).
set(QUENDRA_SMOKE_FILES
  wine/smoke.py
  wine/quendra_wine/__init__.py
  wine/quendra_wine/session.py
  wine/quendra_wine/relay.py
  wine/quendra_wine/facts.py)

set(QUENDRA_SHARE "${CMAKE_BINARY_DIR}/share/quendra")
set(stage_inputs ${QUENDRA_STUB_I686} ${QUENDRA_STUB_X86_64} ${QUENDRA_WINE_DRIVER})
set(stage_commands
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUENDRA_STUB_I686} ${QUENDRA_SHARE}/quendra-stub.exe
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUENDRA_STUB_X86_64} ${QUENDRA_SHARE}/quendra-stub-x86_64.exe
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUENDRA_WINE_DRIVER} ${QUENDRA_SHARE}/quendra-wine-driver.exe)
foreach(file ${QUENDRA_SMOKE_FILES})
  get_filename_component(folder ${file} DIRECTORY)
  list(APPEND stage_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENDRA_SHARE}/${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/${file} ${QUENDRA_SHARE}/${file})
  list(APPEND stage_inputs ${PROJECT_SOURCE_DIR}/${file})
endforeach()
# Staged again when one of them changes; a missing stub or driver fails the
# build here, naming the file.
set(stage_stamp ${CMAKE_BINARY_DIR}/quendra_share.stamp)
add_custom_command(OUTPUT ${stage_stamp} ${stage_commands}
  COMMAND ${CMAKE_COMMAND} -E touch ${stage_stamp}
  DEPENDS ${stage_inputs} ${windows_tree_targets} VERBATIM
  COMMENT "Staging the stubs, the Wine driver and smoke's harness in share/quendra")
add_custom_target(quendra_share ALL DEPENDS ${stage_stamp})
add_dependencies(quendra_share quendra_stub_facts)

# Install and cpack stop before they install anything when a staged file is
# missing: never a package without its stubs.
install(CODE "
  foreach(file quendra-stub.exe quendra-stub-x86_64.exe quendra-wine-driver.exe wine/stub-facts.txt ${QUENDRA_SMOKE_FILES})
    if(NOT EXISTS \"${QUENDRA_SHARE}/\${file}\")
      message(FATAL_ERROR \"missing ${QUENDRA_SHARE}/\${file}: build the whole tree first (cmake --build)\")
    endif()
  endforeach()")
