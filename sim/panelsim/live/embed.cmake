# Writes the live view's page files into a C++ source as byte arrays, so
# that panelsim serves them from memory and needs no files beside it.
#   cmake -DDIR=<folder of the files> -DOUT=<source to write> -P embed.cmake
set(files "/|index.html|text/html\; charset=utf-8"
          "/live.js|live.js|text/javascript\; charset=utf-8"
          "/live.css|live.css|text/css\; charset=utf-8")
set(arrays "")
set(table "")
set(n 0)
foreach(entry ${files})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 name)
  list(GET parts 2 type)
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "static const unsigned char file_${n}[] = {${bytes}};\n")
  string(APPEND table "    {\"${path}\", \"${type}\", file_${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Made by sim/panelsim/live/embed.cmake from the files in sim/panelsim/live.\n"
     "#include \"panelsim_live_page.h\"\n\n${arrays}\n"
     "const LivePageFile live_page_files[LIVE_PAGE_FILES] = {\n${table}};\n")
# Unchanged output keeps its time, so nothing that includes it is rebuilt.
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
