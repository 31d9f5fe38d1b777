# Writes IN as a NUL-terminated char array named SYMBOL into OUT.
file(READ ${IN} HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BODY "${HEX}")
file(WRITE ${OUT} "extern \"C\" __attribute__((visibility(\"default\"))) const char ${SYMBOL}[] = {${BODY}0x00};\n")
