# Writes IN to OUT with every line ending in carriage return and line feed,
# whatever line ends the checkout gave IN.
#   cmake -DIN=<file> -DOUT=<file> -P crlf.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
