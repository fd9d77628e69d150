/* The names of the program's types (its C++ type information: some 800 KiB of mangled names, most of them for
   lambdas held in std::function and shared_ptr) are read only when a dynamic_cast or a catch compares two types.
   Among the rest of the read-only data they held every block of it the kernel maps around what start-up reads;
   after it, they are mapped only where they are read. */
SECTIONS
{
  .rodata.type_names : { *(.rodata._ZTS*) }
}
INSERT AFTER .rodata;
