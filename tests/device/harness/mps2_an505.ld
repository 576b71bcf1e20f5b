/* The pure-logic test image on QEMU's mps2-an505 board (a Cortex-M33), run in the secure state:
 * code and read-only data in the secure alias of the 4 MiB SSRAM1 (where the core finds its
 * vector table at reset), data, bss and the stack in the secure alias of the 2 MiB SSRAM2. */
MEMORY
{
    CODE (rx) : ORIGIN = 0x10000000, LENGTH = 4M
    RAM (rwx) : ORIGIN = 0x38000000, LENGTH = 2M
}

ENTRY(logic_reset_handler)

SECTIONS
{
    .vectors : { KEEP(*(.logic_vectors)) } > CODE

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __logic_cases_start = .;
        KEEP(*(.logic_cases))
        __logic_cases_end = .;
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > CODE

    .ARM.exidx : { *(.ARM.exidx*) } > CODE

    .data :
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > CODE
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
