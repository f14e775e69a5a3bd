/* Added to the linker's own script for the stub: the stub is built without
   exceptions and with its own entry, so nothing reads the DWARF unwind
   tables that zlib's and the runtime's objects bring; they are dropped. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame) *(.eh_frame$*) }
}
INSERT BEFORE .text;
