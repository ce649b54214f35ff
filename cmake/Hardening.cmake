# The hardening Debian builds its own programs with: checked buffer functions,
# stack protection, position-independent code and a read-only relocation table.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
# Checked buffer functions call into the C library past the sanitizer's
# watch, so a sanitized build goes without them.
if(NOT VELUNE_SANITIZE)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
