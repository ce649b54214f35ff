# The embedded interface: every file under ui/ plus the fonts and the
# sanitizer that the page carries from npm, compiled into one table.

set(VELUNE_NODE_MODULES "${PROJECT_SOURCE_DIR}/node_modules")
if(NOT EXISTS "${VELUNE_NODE_MODULES}/dompurify/dist/purify.min.js")
  message(FATAL_ERROR "node_modules is missing: run 'npm ci' in ${PROJECT_SOURCE_DIR} first "
                      "(the README's commands do it).")
endif()

file(GLOB_RECURSE VELUNE_UI_FILES CONFIGURE_DEPENDS
     LIST_DIRECTORIES false RELATIVE "${PROJECT_SOURCE_DIR}/ui" "${PROJECT_SOURCE_DIR}/ui/*")
list(SORT VELUNE_UI_FILES)

# Settings of the build that the page shows: the maker's name and
# addresses, and the folder of the audio tracks. Written into the index page
# and the legal documents where they say @NAME@.
set(VELUNE_CREATOR "Escuela Morvane" CACHE STRING "Name shown as the creator on the settings screen")
set(VELUNE_MAKER_URL "https://morvanemagazine.com/" CACHE STRING "The maker's web site")
set(VELUNE_SCHOOL_URL "https://escuelamorvane.com/" CACHE STRING "The web site of the maker's school")
set(VELUNE_STRIPE_URL "https://donate.stripe.com/morvane-velune" CACHE STRING "The donation page on Stripe")
set(VELUNE_PAYPAL_URL "https://www.paypal.com/donate/?hosted_button_id=VELUNE" CACHE STRING "The donation page on PayPal")
set(VELUNE_AUDIO_BASE "https://audio.morvanemagazine.com/velune/" CACHE STRING "Folder of the audio tracks, ending in /")
set(VELUNE_CONTACT "velune@morvanemagazine.com" CACHE STRING "E-mail address where users reach the publisher")
# It goes into markup as it is: a plain address only.
if(NOT VELUNE_CONTACT MATCHES "^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]+$")
  message(FATAL_ERROR "VELUNE_CONTACT must be a plain e-mail address, not '${VELUNE_CONTACT}'")
endif()
# The page's policy allows media from exactly this folder, so it must be
# one an address can name.
if(NOT VELUNE_AUDIO_BASE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/([A-Za-z0-9._~!$&()+=:@%-]+/)*$")
  message(FATAL_ERROR "VELUNE_AUDIO_BASE must be an https folder address ending in /, not '${VELUNE_AUDIO_BASE}'")
endif()
string(REGEX REPLACE "^https?://([^/]+).*$" "\\1" VELUNE_MAKER_SITE "${VELUNE_MAKER_URL}")
set(_configured_ui index.html privacidad.html condiciones.html)
foreach(rel IN LISTS _configured_ui)
  configure_file("${PROJECT_SOURCE_DIR}/ui/${rel}" "${CMAKE_BINARY_DIR}/ui/${rel}" @ONLY)
endforeach()

set(_manifest "")
set(VELUNE_EMBEDDED_SOURCES "")
foreach(rel IN LISTS VELUNE_UI_FILES)
  set(_path "${PROJECT_SOURCE_DIR}/ui/${rel}")
  if(rel IN_LIST _configured_ui)
    set(_path "${CMAKE_BINARY_DIR}/ui/${rel}")
  endif()
  string(APPEND _manifest "/${rel}\t${_path}\n")
  list(APPEND VELUNE_EMBEDDED_SOURCES "${_path}")
endforeach()

function(velune_embed key path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "missing ${path}")
  endif()
  set(_manifest "${_manifest}${key}\t${path}\n" PARENT_SCOPE)
  set(VELUNE_EMBEDDED_SOURCES ${VELUNE_EMBEDDED_SOURCES} "${path}" PARENT_SCOPE)
endfunction()

# Fonts: the Latin and Latin Extended subsets cover Spanish and every name a
# user is likely to type in a Latin script.
set(_faces
  "cormorant-garamond/500-normal" "cormorant-garamond/600-normal" "cormorant-garamond/500-italic"
  "spectral/400-normal" "spectral/500-normal" "spectral/400-italic"
  "inter/400-normal" "inter/500-normal" "inter/600-normal")
foreach(face IN LISTS _faces)
  string(REPLACE "/" ";" parts "${face}")
  list(GET parts 0 family)
  list(GET parts 1 style)
  foreach(subset latin latin-ext)
    set(name "${family}-${subset}-${style}")
    velune_embed("/fonts/${name}.woff2" "${VELUNE_NODE_MODULES}/@fontsource/${family}/files/${name}.woff2")
  endforeach()
endforeach()
foreach(family cormorant-garamond spectral inter)
  velune_embed("/fonts/LICENSE-${family}.txt" "${VELUNE_NODE_MODULES}/@fontsource/${family}/LICENSE")
endforeach()
velune_embed("/vendor/purify.min.js" "${VELUNE_NODE_MODULES}/dompurify/dist/purify.min.js")
velune_embed("/vendor/LICENSE-dompurify.txt" "${VELUNE_NODE_MODULES}/dompurify/LICENSE")
# The application image; no page refers to it.
velune_embed("/icon-512.png" "${PROJECT_SOURCE_DIR}/host/resources/icon-512.png")

set(VELUNE_UI_MANIFEST "${CMAKE_BINARY_DIR}/embedded_ui.manifest")
file(CONFIGURE OUTPUT "${VELUNE_UI_MANIFEST}" CONTENT "${_manifest}")

add_executable(embed_assets tools/embed_assets.cpp)
target_include_directories(embed_assets PRIVATE host)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLIENC velune_warnings)

# The scripts' test hooks (between "// automation-only {" and "// automation-only }") are
# embedded only in an automation build; see tools/embed_assets.cpp.
function(velune_embed_table output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
    COMMAND embed_assets ${ARGN} "${VELUNE_UI_MANIFEST}" "${output}"
    DEPENDS embed_assets "${VELUNE_UI_MANIFEST}" ${VELUNE_EMBEDDED_SOURCES}
    COMMENT "Compressing the embedded interface"
    VERBATIM)
endfunction()
set(VELUNE_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/assets_table.cpp")
if(VELUNE_AUTOMATION)
  velune_embed_table("${VELUNE_ASSETS_CPP}")
else()
  velune_embed_table("${VELUNE_ASSETS_CPP}" --release)
endif()

add_executable(embed_icon tools/embed_icon.cpp)
target_link_libraries(embed_icon PRIVATE PkgConfig::GDKPIXBUF velune_warnings)
set(VELUNE_ICON_PNG "${PROJECT_SOURCE_DIR}/host/resources/icon-32.png")
set(VELUNE_ICON_CPP "${CMAKE_BINARY_DIR}/generated/window_icon.cpp")
add_custom_command(
  OUTPUT "${VELUNE_ICON_CPP}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND embed_icon "${VELUNE_ICON_PNG}" 32 "${VELUNE_ICON_CPP}"
  DEPENDS embed_icon "${VELUNE_ICON_PNG}"
  COMMENT "Embedding the window icon"
  VERBATIM)
