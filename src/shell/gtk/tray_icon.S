/* The tray icon (a 256 x 256 RGBA PNG), embedded as read-only data. */
    .section .rodata.quorvanta_tray_icon, "a"
    .balign 16
    .global quorvanta_tray_icon_begin
    .global quorvanta_tray_icon_end
quorvanta_tray_icon_begin:
    .incbin QUORVANTA_TRAY_ICON
quorvanta_tray_icon_end:
    .byte 0
    .section .note.GNU-stack, "", @progbits
