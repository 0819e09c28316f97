# The database the program embeds: kelmora-encode-phone enciphers the plain prefixes of
# data/phone.csv with the build's key text, then kelmora-mkdb writes the Jet 4 file from the
# schema and the CSVs. Only committed files go in, so a fresh clone builds it on its own.
#
# Rebuilt when a CSV, the schema or either tool changes; the key text lives in
# build_settings.h, which kelmora-encode-phone includes, so a new key text rebuilds the tool
# and with it the table.
set(KELMORA_DATABASE_FILE ${PROJECT_BINARY_DIR}/resources/kelmora.mdb CACHE INTERNAL "")

set(_data ${CMAKE_CURRENT_SOURCE_DIR})
set(_phone_table ${PROJECT_BINARY_DIR}/data/Phone.csv)
set(KELMORA_PHONE_TABLE_FILE ${_phone_table} CACHE INTERNAL "")
add_custom_command(
  OUTPUT ${_phone_table}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/data
  COMMAND kelmora-encode-phone ${_data}/phone.csv ${_phone_table}
  DEPENDS ${_data}/phone.csv kelmora-encode-phone
  COMMENT "Enciphering the prefixes of data/phone.csv"
  VERBATIM)
add_custom_command(
  OUTPUT ${KELMORA_DATABASE_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resources
  COMMAND kelmora-mkdb --schema ${_data}/kelmora-schema.json --out ${KELMORA_DATABASE_FILE}
          --csv-dir ${_data} --csv Phone=${_phone_table}
  DEPENDS ${_data}/kelmora-schema.json ${_data}/Attribution.csv ${_data}/YouBian.csv
          ${_phone_table} kelmora-mkdb
  COMMENT "Building the attribution database resources/kelmora.mdb"
  VERBATIM)
add_custom_target(kelmora_database ALL DEPENDS ${KELMORA_DATABASE_FILE})
# The program carries its own copy; this one is for jet-sql and other Jet 4 readers.
include(GNUInstallDirs)
install(FILES ${KELMORA_DATABASE_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/kelmora)
