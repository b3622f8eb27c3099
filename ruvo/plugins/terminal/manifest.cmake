# Writes the plug-in's native-library manifest with the SHA-256 of the built
# libghostty-vt: cmake -DLIB=<file> -DOUT=<file> -P manifest.cmake
file(SHA256 "${LIB}" _sum)
set(_json "{\"libraries\":[{\"name\":\"libghostty-vt\",\"source\":\"compat/ghostty-vt\",\"files\":{\"linux-amd64\":{\"name\":\"libghostty-vt.so\",\"url\":\"\",\"sha256\":\"${_sum}\"}}}]}")
file(WRITE "${OUT}.tmp" "R\"json(${_json})json\"\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
