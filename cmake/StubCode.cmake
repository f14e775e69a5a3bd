# Compile options for the code that goes into the stub, on Windows builds:
# small code without the parts of the C++ runtime it does not use
# (exceptions, RTTI, thread-safe statics, unwind tables). The stub's code
# formats text through formatText (stub/engine/TextFormat.cpp), which uses the C
# runtime's own printf family instead of mingw's.
#
# The 32-bit stub's own layers are also optimised across each other at the
# link (LINK_TIME), which keeps the shipped stub small; their objects carry
# plain code as well, for the Windows test programs linked without. Not
# format/, which the packer links too: the linker takes the C++ library's
# template code twice from a program that mixes both kinds of object. Not the
# 64-bit stub either, whose linker (binutils 2.40) crashes on it.
function(quendra_stub_code target)
  if(WIN32)
    target_compile_options(${target} PRIVATE -Os -ffunction-sections -fno-exceptions -fno-rtti
      -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables)
    if("LINK_TIME" IN_LIST ARGN AND CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_compile_options(${target} PRIVATE -flto -ffat-lto-objects)
    endif()
  endif()
endfunction()
