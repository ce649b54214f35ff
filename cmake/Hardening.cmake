# The hardening Debian builds its own programs with: checked buffer functions,
# stack protection, position-independent code and a read-only relocation table.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
