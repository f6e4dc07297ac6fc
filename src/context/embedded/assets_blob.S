/* The packed page (see scripts/pack-assets.mjs), embedded as read-only data. */
    .section .rodata.quorvanta_assets, "a"
    .balign 16
    .global quorvanta_assets_begin
    .global quorvanta_assets_end
quorvanta_assets_begin:
    .incbin QUORVANTA_ASSETS_BIN
quorvanta_assets_end:
    .byte 0
    .section .note.GNU-stack, "", @progbits
