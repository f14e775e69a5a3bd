# Compile options for the code that goes into the stub, on Windows builds:
# small code without the parts of the C++ runtime it does not use
# (exceptions, RTTI, thread-safe statics, unwind tables). The stub's code
# formats text through formatText (stub/engine/TextFormat.cpp), which uses the C
# runtime's own printf family instead of mingw's.
function(quendra_stub_code target)
  if(WIN32)
    target_compile_options(${target} PRIVATE -Os -ffunction-sections -fno-exceptions -fno-rtti
      -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endif()
endfunction()
