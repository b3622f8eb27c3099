# Writes an assembler file that builds the render page into the program:
#   cmake -DPAGE=<page.html> -DOUT=<file.S> -P embed.cmake
# The page's digest is written into the file, so a changed page is never
# taken from the compiler cache (which does not read .incbin files).
file(SHA256 "${PAGE}" _digest)
file(WRITE "${OUT}" "// The math and diagram render page, sha256 ${_digest}.
  .section .rodata
  .globl nadro_render_page
  .hidden nadro_render_page
  .globl nadro_render_page_end
  .hidden nadro_render_page_end
  .balign 16
nadro_render_page:
  .incbin \"${PAGE}\"
nadro_render_page_end:
  .section .note.GNU-stack,\"\",@progbits
")
