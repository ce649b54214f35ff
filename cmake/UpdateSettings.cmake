# Where updates come from and the key that signs them, compiled into the
# program. Checked here so a wrong value fails the build, not the user.
set(VELUNE_UPDATE_ENDPOINT "https://updates.morvanemagazine.com/velune/latest.json"
    CACHE STRING "Address of the update manifest (HTTPS, path /velune/latest.json)")
# Base64 of the minisign public-key file (comment line and key line). Only
# the public half of this key pair was kept.
set(VELUNE_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUM0REQwMkYxMjlBOEZDMQpSV1RCajVvU0w5Qk43RUFISStLazRmdHlrYlJGbWVNQnlEOHFjVHdPWmxicHJjY0VzQVNGZnJyaQo="
    CACHE STRING "Base64 of the minisign public-key file that signs updates")

if(NOT VELUNE_UPDATE_ENDPOINT MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/velune/latest\\.json$")
  message(FATAL_ERROR "VELUNE_UPDATE_ENDPOINT must be an HTTPS address ending in /velune/latest.json, "
                      "not '${VELUNE_UPDATE_ENDPOINT}'")
endif()
string(LENGTH "${VELUNE_UPDATE_PUBKEY}" _velune_pubkey_length)
if(NOT _velune_pubkey_length EQUAL 152 OR NOT VELUNE_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VELUNE_UPDATE_PUBKEY must be the 152-character Base64 of a minisign public-key file")
endif()
