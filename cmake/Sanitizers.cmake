# AddressSanitizer and UndefinedBehaviorSanitizer for everything built here
# (the host, its tests and the tools), when asked. The first fault of either
# kind ends the program with its report; frame pointers keep the stacks whole.
option(VELUNE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VELUNE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
