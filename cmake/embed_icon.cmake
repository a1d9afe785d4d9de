# Writes OUT: the default window icon, 32 × 32 RGBA pixels (4,096 bytes), as a byte array.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
if(NOT n EQUAL 8192)
  message(FATAL_ERROR "${IN} must hold 32 x 32 RGBA pixels (4096 bytes)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from icons/32x32.rgba. Do not edit.\nnamespace ardel::generated {\nextern const unsigned char window_icon_rgba[4096] = {${hex}};\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
