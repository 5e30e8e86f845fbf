# cmake -DIN=FILE -DOUT=FILE -P crlf.cmake: OUT is IN with Windows line
# endings, for the documents of the Windows zip.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
