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

# The bench's plain SDL2 programs, built the same way: the peers the web figures are set beside
# (tools/web/bench.sh). plain_sdl_message finds the picture and the face the site ships in its
# files.data, as the programs do.
include(bench/peers.cmake)
foreach(peer IN LISTS PEERS)
  target_link_options(${peer} PRIVATE -sASYNCIFY -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1)
endforeach()
if(TARGET plain_sdl_message)
  target_compile_definitions(plain_sdl_message PRIVATE PEER_FONT="fonts/message-kit-gothic.ttf")
  # The static FreeType inflates with zlib.
  target_link_libraries(plain_sdl_message PRIVATE ZLIB::ZLIB)
  target_link_options(plain_sdl_message PRIVATE -sFORCE_FILESYSTEM=1)
endif()
