# The programs as WebAssembly for a page (included by CMakeLists.txt when Emscripten builds):
# each links to NAME.js and NAME.wasm. The page gives the canvas, and its files.js (made by
# tools/web/build.sh) the file system: Pic/boxd3.jpg, and the face in fonts/.
foreach(program IN LISTS PROGRAMS)
  target_link_options(
    ${program} PRIVATE
    # The frame's loop sleeps between ticks; Asyncify gives the browser control meanwhile.
    -sASYNCIFY
    # The program's return reaches the page through exit (kit/web/process.cpp).
    -Wl,--wrap=__original_main -sEXIT_RUNTIME=1
    -sALLOW_MEMORY_GROWTH=1
    # The file system is filled by files.js, and the page reads Log.txt from it.
    -sFORCE_FILESYSTEM=1 -sEXPORTED_RUNTIME_METHODS=FS)
endforeach()

# The bench's plain SDL2 program, built the same way: the peer the web figures are set beside
# (tools/web/bench.sh).
add_executable(plain_sdl bench/plain_sdl.cpp)
target_link_libraries(plain_sdl PRIVATE SDL2::SDL2)
target_link_options(plain_sdl PRIVATE -sASYNCIFY -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1)
