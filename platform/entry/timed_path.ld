/* Added to the default link of the program (INSERT keeps the rest as it is).
   A timed transfer after a pause finds the processor's caches and address
   translations cold, and on a virtual machine each page it touches for the
   first time costs close to a microsecond. So the code of the timed path
   (the functions marked hot) starts a page of its own, and the data it reads
   share one page: the kernel's tables and the room where file objects and
   devices are made (".timed_path.platform"), then the drive table, whose
   transfer fields and first rows come first (".timed_path.program"). */
SECTIONS
{
  .text.timed_path : ALIGN(4096)
  {
    /* In the order a read calls them, so that each line follows the last. */
    *:*transfer.cpp.o(.text.hot .text.hot.*)
    *:*rerode.cpp.o(.text.hot .text.hot.*)
    *:*kernel.cpp.o(.text.hot .text.hot.*)
    *:*host_device.cpp.o(.text.hot .text.hot.*)
    *(.text.hot .text.hot.*)
  }
}
INSERT BEFORE .text;

SECTIONS
{
  .data.timed_path : ALIGN(4096) { *(.timed_path.platform) *(.timed_path.program) }
}
INSERT AFTER .data;
