# Writes IN's bytes as a C++ array into OUT, with serve::OpenApiDocument() returning them.
file(READ ${IN} _hex HEX)
string(LENGTH "${_hex}" _length)
math(EXPR _size "${_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
file(WRITE ${OUT} "#include <string_view>\n\nnamespace serve {\n\nnamespace {\nconst char kDocument[] = {${_bytes}'\\0'};\n}  // namespace\n\nstd::string_view OpenApiDocument() { return {kDocument, ${_size}}; }\n\n}  // namespace serve\n")
