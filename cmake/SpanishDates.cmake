# Spanish dates for GTK's own widgets (the calendar of a date field) on a
# system that has no Spanish locale generated: the time category of es_ES,
# compiled here with the system's localedef and embedded in the program,
# which uses it only when the system cannot give it one.

find_program(VELUNE_LOCALEDEF localedef REQUIRED)
set(VELUNE_LOCALE_SOURCE "/usr/share/i18n/locales/es_ES")
if(NOT EXISTS "${VELUNE_LOCALE_SOURCE}")
  message(FATAL_ERROR "no locale source ${VELUNE_LOCALE_SOURCE} (Debian: locales)")
endif()

set(VELUNE_SPANISH_TIME_CPP "${CMAKE_BINARY_DIR}/generated/spanish_time.cpp")
add_custom_command(
  OUTPUT "${VELUNE_SPANISH_TIME_CPP}"
  COMMAND "${CMAKE_COMMAND}" -DLOCALEDEF=${VELUNE_LOCALEDEF} -DWORK=${CMAKE_BINARY_DIR}/locale
          -DOUTPUT=${VELUNE_SPANISH_TIME_CPP} -P "${PROJECT_SOURCE_DIR}/cmake/EmbedSpanishTime.cmake"
  DEPENDS "${VELUNE_LOCALE_SOURCE}" "${PROJECT_SOURCE_DIR}/cmake/EmbedSpanishTime.cmake"
  COMMENT "Compiling and embedding the Spanish time locale"
  VERBATIM)
